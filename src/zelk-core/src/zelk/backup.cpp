#include "zelk/backup.h"

#include <algorithm>
#include <system_error>

#include "app_hold.h"
#include "apps_start.h"
#include "envfile.h"
#include "files.h"
#include "platform.h"
#include "restore_mark.h"
#include "tar_check.h"
#include "text.h"
#include "whole_or_absent.h"
#include "zelk/commands.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

std::string two_digits(unsigned value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

std::string four_digits(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return text;
}

/// The app's settings file, copied into the working folder when there is one, under a name
/// made there just now. The copy holds the app's passwords: it is the user's alone on Linux
/// and macOS. Gives whether there was one to copy; the failure is the system's.
std::expected<bool, Failure> copy_settings(const fs::path& home, const Recipe& recipe, const HeldFolder& folder) {
  const fs::path settings = settings_path(home, recipe.id);
  std::error_code error;
  const fs::file_status status = fs::status(settings, error);
  if (status.type() == fs::file_type::not_found) return false;
  auto bytes = read_file(settings);
  if (!bytes) return std::unexpected(Failure{bytes.error()});
  auto file = folder.create_file(path_from_utf8(backup_settings_name));
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(*bytes); !written) return std::unexpected(written.error());
  if (auto synced = file->sync(); !synced) return std::unexpected(synced.error());
  return true;
}

/// How many names a backup tries for its folders before it gives up; the first is taken only
/// by earlier backups of the same minute.
constexpr int name_attempts = 100;

/// A disk with less room than this, after a failed write into it, is taken as full.
constexpr std::uintmax_t full_disk_room = 1024 * 1024;

/// "<stem>" for the first try, then "<stem>-2", "<stem>-3", ...
std::string numbered(std::string_view stem, int attempt) {
  std::string name(stem);
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name;
}

/// A new folder beside the final one, ".<stem>.incomplete" or the next free of its numbered
/// names: never one found there, which someone else may own. Its name begins with a dot and
/// says "incomplete", so a backup cut off by a power cut is never taken for a whole one. It is
/// held open: every copy goes into it through the hold.
std::expected<HeldFolder, Failure> make_working_folder(const fs::path& base, std::string_view stem) {
  Failure last;
  for (int attempt = 1; attempt <= name_attempts; ++attempt) {
    fs::path candidate = base / path_from_utf8(numbered("." + std::string(stem) + ".incomplete", attempt));
    auto made = HeldFolder::make(candidate);
    if (made) return std::move(*made);
    if (made.error().kind != FailureKind::Taken) return std::unexpected(made.error());
    last = made.error();
  }
  return std::unexpected(last);
}

/// Whether the name is one this program gives the working folder of a backup of the app:
/// ".<id>-<YYYY>-<MM>-<DD>-<HHMM>.incomplete", or with "-<n>" before ".incomplete".
bool is_working_folder_name(std::string_view name, std::string_view id) {
  const std::string prefix = "." + std::string(id) + "-";
  constexpr std::string_view suffix = ".incomplete";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // "YYYY-MM-DD-HHMM": digits, with dashes at 4, 7 and 10.
  constexpr std::size_t stamp = 15;
  if (middle.size() < stamp) return false;
  for (std::size_t at = 0; at < stamp; ++at) {
    const bool dash = at == 4 || at == 7 || at == 10;
    if (dash ? middle[at] != '-' : (middle[at] < '0' || middle[at] > '9')) return false;
  }
  const std::string_view number = middle.substr(stamp);
  if (number.empty()) return true;
  return number.size() >= 2 && number[0] == '-' &&
         std::all_of(number.begin() + 1, number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Removes the working folders that earlier backups of the app, cut off before they were done
/// (a kill, a power cut), left in the base folder: only folders of this user's own with the
/// names a backup gives them, never a link. Gives the paths it removed.
std::vector<std::string> remove_left_over_folders(const fs::path& base, std::string_view id) {
  std::vector<std::string> removed;
  std::error_code error;
  fs::directory_iterator entries(base, error);
  if (error) return removed;
  for (const fs::directory_entry& entry : entries) {
    const std::optional<std::string> name = path_to_utf8_exact(entry.path().filename());
    if (!name || !is_working_folder_name(*name, id) || !is_own_folder(entry.path())) continue;
    std::error_code ignored;
    if (fs::remove_all(entry.path(), ignored) != static_cast<std::uintmax_t>(-1) && !ignored) {
      removed.push_back(path_to_utf8(entry.path()));
    }
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

/// The working folder, removed with all it holds unless it was given its final name.
struct WorkingFolder {
  explicit WorkingFolder(HeldFolder made) : held(std::move(made)), path(held.path()) {}
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() { discard(); }

  void discard() {
    held.release();
    if (kept || path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
    path.clear();
  }

  HeldFolder held;
  fs::path path;
  bool kept = false;
};

/// Chooses the runtime again and starts the app, with the start's own messages. Only the app:
/// the apps it uses were not stopped for the copy, and one the user stopped stays stopped.
std::expected<void, std::string> start_again(CommandContext& ctx, const Recipe& recipe) {
  auto again = choose_runtime(ctx.runner);
  if (!again) return std::unexpected(again.error());
  auto started = start_app(ctx, again->runtime, recipe, again->containers);
  if (!started) return std::unexpected(started.error());
  return {};
}

/// What the steps of one backup share: the app, the base folder and what a failure says.
struct BackupPlace {
  CommandContext& ctx;
  const Recipe& recipe;
  const fs::path& base;
  const std::string& stem;

  /// True when the failure is a full disk, or the disk that holds `where` has next to no room
  /// left (on the console the runtime's own words went to the screen, not to us).
  bool disk_full(const Failure& failure, const fs::path& where) const {
    if (failure.kind == FailureKind::DiskFull) return true;
    std::error_code error;
    const fs::space_info room = fs::space(where, error);
    return !error && room.available < full_disk_room;
  }

  std::string full_disk_text() const {
    return "The disk is full: there is no room in " + path_to_utf8(base) + " for the backup of " + recipe.name +
           ", so nothing was kept. Make room there, or name another folder: zelk backup " + recipe.id + " <folder>";
  }

  /// The message of a folder that could not be made.
  std::string made_failure(const std::string& folder_text, const Failure& failure) const {
    if (disk_full(failure, base)) return full_disk_text();
    return folder_text + " could not be made: " + failure.text;
  }

  /// The message of a failed write into the working folder, which goes (once the disk's room
  /// has been looked at, while the cut file still takes it).
  std::string write_failure(std::string_view what, const Failure& failure, WorkingFolder& working) const {
    const bool full = disk_full(failure, working.path);
    working.discard();
    return full ? full_disk_text() : std::string(what) + failure.text;
  }

  /// Puts the whole working folder on disk and gives it the first free name of the minute,
  /// "<id>-<stamp>", "<id>-<stamp>-2", ...: a backup never goes over another.
  std::expected<fs::path, Failure> keep(WorkingFolder& working) const {
    const std::string working_text = path_to_utf8(working.path);
    if (auto synced = working.held.sync(); !synced) {
      return std::unexpected(prefixed("The copies in " + working_text + " could not be put on disk: ", synced.error()));
    }
    // Only the folder the copies went into is given the backup's name, never what someone
    // else put at its path since.
    if (!working.held.at_its_path()) {
      return std::unexpected(Failure{working_text + " was replaced by someone else while the backup was made, so "
                                                    "nothing was kept. Name a folder that only you can change: zelk "
                                                    "backup " +
                                     recipe.id + " <folder>"});
    }
    // Windows renames no folder that is held open.
    working.held.release();
    Failure last;
    for (int attempt = 1; attempt <= name_attempts; ++attempt) {
      fs::path final_name = base / path_from_utf8(numbered(stem, attempt));
      auto renamed = rename_fresh(working.path, final_name);
      if (renamed) {
        working.kept = true;
        // The new name is on disk only when the folder that holds it is.
        (void)sync_folder(base);
        return final_name;
      }
      if (renamed.error().kind != FailureKind::Taken) {
        return std::unexpected(
            prefixed(working_text + " could not be named " + path_to_utf8(final_name) + ": ", renamed.error()));
      }
      last = renamed.error();
    }
    return std::unexpected(prefixed(path_to_utf8(base / path_from_utf8(stem)) + " could not be made: ", last));
  }

  /// After a stop request: the working folder goes, the app runs again when the backup stopped
  /// it, and the line says what is left.
  CommandResult stopped_by_request(WorkingFolder& working, bool was_running, bool stopped_any) const {
    working.discard();
    const std::string stopped = "The backup was stopped; nothing was kept. ";
    if (!was_running) return std::unexpected(stopped + recipe.name + " is left stopped, as it was.");
    if (!stopped_any) return std::unexpected(stopped + recipe.name + " still runs.");
    if (auto again = start_again(ctx, recipe); !again) {
      return std::unexpected(stopped + recipe.name + " could not be started again: " + again.error());
    }
    return std::unexpected(stopped + recipe.name + " runs again.");
  }
};

}  // namespace

std::expected<RuntimeChoice, std::string> require_podman_for_backup(const CommandRunner& runner) {
  auto choice = choose_runtime(runner);
  if (!choice) return std::unexpected(choice.error());
  if (choice->runtime.command != "podman") {
    const std::string name(choice->runtime.display_name);
    return std::unexpected("Backups need Podman. " + name + " has no command to copy an app's data volumes. To keep "
                           "the data of an app " + name + " runs, copy its volumes with " + name + "'s own tools; "
                           "to back up with the Zelk, set up Podman (zelk setup) and run the apps with it.");
  }
  return choice;
}

std::vector<std::string> app_data_volumes(const Recipe& recipe) {
  std::vector<std::string> volumes;
  for (std::string& name : volume_names(recipe)) {
    if (std::find(volumes.begin(), volumes.end(), name) == volumes.end()) volumes.push_back(std::move(name));
  }
  return volumes;
}

ExistingVolumes::ExistingVolumes(const CommandRunner& runner, std::string runtime_command,
                                 std::span<const std::string> names)
    : runner_(runner), runtime_command_(std::move(runtime_command)), names_(names) {}

std::optional<std::string> ExistingVolumes::next() {
  while (position_ < names_.size()) {
    const std::string& name = names_[position_++];
    if (run_checked(runner_, runtime_command_, existence_query(runtime_command_, "volume", name))) return name;
  }
  return std::nullopt;
}

std::vector<std::string> ExistingVolumes::rest() {
  std::vector<std::string> found;
  while (std::optional<std::string> name = next()) found.push_back(std::move(*name));
  return found;
}

MissingBackupFiles::MissingBackupFiles(fs::path folder, std::span<const std::string> volumes)
    : folder_(std::move(folder)), volumes_(volumes) {}

std::optional<std::string> MissingBackupFiles::next() {
  while (position_ < volumes_.size()) {
    std::string file = volumes_[position_++] + ".tar";
    std::error_code error;
    // Anything at that path counts as present; a path that cannot be looked at counts as
    // missing, since the import could not read it either.
    if (fs::symlink_status(folder_ / path_from_utf8(file), error).type() == fs::file_type::not_found || error) {
      return file;
    }
  }
  return std::nullopt;
}

ExistingVolumes existing_volumes(const CommandRunner& runner, std::string runtime_command,
                                 std::span<const std::string> names) {
  return ExistingVolumes(runner, std::move(runtime_command), names);
}

MissingBackupFiles missing_backup_files(fs::path folder, std::span<const std::string> volumes) {
  return MissingBackupFiles(std::move(folder), volumes);
}

std::string backup_folder_name(std::string_view id, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const sys_time<minutes> minute = std::max(floor<minutes>(time), sys_time<minutes>{});
  const sys_days day = floor<days>(minute);
  const year_month_day date{day};
  const hh_mm_ss<minutes> clock{minute - day};
  return std::string(id) + "-" + four_digits(static_cast<int>(date.year())) + "-" +
         two_digits(static_cast<unsigned>(date.month())) + "-" + two_digits(static_cast<unsigned>(date.day())) + "-" +
         two_digits(static_cast<unsigned>(clock.hours().count())) +
         two_digits(static_cast<unsigned>(clock.minutes().count()));
}

std::optional<fs::path> default_backup_base(const fs::path& home) {
  fs::path folder = home;
  // "C:\Users\me\.torvo\" names the same folder as "C:\Users\me\.torvo".
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  if (!folder.has_relative_path()) return std::nullopt;
  return folder.parent_path() / path_from_utf8(default_backup_folder_name);
}

CommandResult cmd_backup(CommandContext& ctx, const Args& args) {
  auto app = app_argument(args, ctx.recipes, args[0]);
  if (!app) return std::unexpected(app.error());
  const Recipe& recipe = **app;
  // The copy may end with a start.
  auto held = hold_app(ctx, recipe, [&ctx] { return require_podman_for_backup(ctx.runner); }, {.with_used = true});
  if (!held) return std::unexpected(held.error());
  const RuntimeChoice* choice = &held->runtime;
  const std::string podman(choice->runtime.command);
  // Half-restored data is no backup.
  if (std::optional<std::string> cut = cut_restore_refusal(ctx, recipe)) return std::unexpected(std::move(*cut));

  const std::vector<std::string> volumes = app_data_volumes(recipe);
  const std::vector<std::string> existing = existing_volumes(ctx.runner, podman, volumes).rest();
  if (existing.empty()) {
    if (const auto kept = kept_elsewhere(ctx, choice->runtime, recipe, true)) {
      const std::string theirs(kept->runtime.display_name);
      std::string message = kept_elsewhere_head(recipe, choice->runtime, *kept) + "\n  " + theirs +
                            " has no command to copy an app's data volumes, so the Zelk cannot back it up there.";
      if (!kept->volumes.empty()) {
        std::string volumes;
        for (const std::string& volume : kept->volumes) volumes += (volumes.empty() ? "" : ", ") + volume;
        message += " Copy its data volumes (" + volumes + ") with " + theirs + "'s own tools";
        if (!kept->containers.empty()) message += " while it is stopped (" + kept_elsewhere_command(*kept, "stop") + ")";
        message += ".";
      }
      return std::unexpected(message);
    }
    return std::unexpected(recipe.name + " has no data on this computer yet.");
  }

  fs::path base;
  if (args.size() >= 3) {
    base = path_from_utf8(args[2]);
  } else if (std::optional<fs::path> beside = default_backup_base(ctx.home)) {
    base = std::move(*beside);
  } else {
    return std::unexpected("No folder for backups was found. Name one: zelk backup <app> <folder>");
  }

  const std::string stem = backup_folder_name(recipe.id, ctx.now());
  const fs::path folder = base / path_from_utf8(stem);
  const std::string folder_text = path_to_utf8(folder);
  // Podman is handed the folder's name as text; a name that is not valid Unicode (a data
  // folder's parent on Windows can have one) has none, and nothing is touched.
  if (!path_to_utf8_exact(folder)) {
    return std::unexpected(folder_text +
                           " cannot be handed to Podman: its name is not valid Unicode. Name another folder: zelk "
                           "backup <app> <folder>");
  }

  // From here on a Ctrl-C is only noted: the backup takes away what it made and leaves the app
  // as it found it.
  watch_interrupts(ctx);
  const BackupPlace place{ctx, recipe, base, stem};

  // The backup holds the app's passwords: the folders made for it are the user's alone. A base
  // folder that is there already keeps the rights its owner gave it.
  std::error_code absent;
  if (!fs::is_directory(base, absent)) {
    if (auto made = make_private_folder(base); !made) {
      return std::unexpected(place.made_failure(folder_text, made.error()));
    }
  }
  // Under the app's lock no other backup of it is under way: a working folder of its own is
  // what a cut-off one left.
  if (const std::vector<std::string> left = remove_left_over_folders(base, recipe.id); !left.empty()) {
    say(ctx.output, left.size() == 1 ? "Removed the unfinished copy that a cut-off backup of " + recipe.name +
                                           " had left: " + left[0] + "."
                                     : "Removed the unfinished copies that cut-off backups of " + recipe.name +
                                           " had left: " + joined(left, ", ") + ".");
  }
  auto made = make_working_folder(base, stem);
  if (!made) return std::unexpected(place.made_failure(folder_text, made.error()));
  WorkingFolder working{std::move(*made)};

  const auto settings_copied = copy_settings(ctx.home, recipe, working.held);
  if (!settings_copied) {
    return std::unexpected(place.write_failure("The settings could not be copied: ", settings_copied.error(), working));
  }

  std::vector<std::string> running;
  for (const std::string& name : container_names(recipe)) {
    const auto found = choice->containers.find(name);
    if (found != choice->containers.end() && found->second.state == "running") running.push_back(name);
  }
  const bool was_running = !running.empty();
  bool stopped_any = false;
  if (stop_requested(ctx)) return place.stopped_by_request(working, was_running, stopped_any);
  if (was_running) {
    // A running app may write while its volume is read; the copy is only whole when it rests.
    say(ctx.output, "Stopping " + recipe.name + " for the copy ...");
    for (const std::string& name : running) {
      stopped_any = true;
      auto stopped = run_checked(ctx.runner, podman, {"stop", name});
      if (stop_requested(ctx)) return place.stopped_by_request(working, was_running, stopped_any);
      if (!stopped) return stopped;
    }
  }

  std::expected<void, Failure> copied;
  bool export_failed = false;
  for (const std::string& volume : existing) {
    say(ctx.output, "Copying " + volume + " ...");
    // Podman writes the copy to its output, into a file made just now in the folder held open:
    // it is never handed a path, which a link swapped in could lead elsewhere.
    const fs::path tar = working.path / path_from_utf8(volume + ".tar");
    auto file = working.held.create_file(path_from_utf8(volume + ".tar"));
    if (!file) {
      copied = std::unexpected(prefixed(path_to_utf8(tar) + " could not be made: ", file.error()));
      break;
    }
    auto exported = run_attached_into_checked(ctx.runner, podman, {"volume", "export", volume}, file->output());
    std::expected<void, Failure> synced = exported ? file->sync() : std::expected<void, Failure>{};
    // A copy that a restore would refuse is no backup: it is said now, not on the day it is
    // needed. It is read back through the file we made, never by its path.
    std::optional<std::string> problem;
    if (exported && synced) {
      problem = volume_tar_problem([&](const std::function<bool(std::string_view)>& each) { return file->read_back(each); });
    }
    file->close();
    // The copy running at the request got it too and has ended; what it wrote goes.
    if (stop_requested(ctx)) return place.stopped_by_request(working, was_running, stopped_any);
    if (!exported) {
      copied = std::unexpected(failure_in_words(std::move(exported.error())));
      export_failed = true;
      break;
    }
    if (!synced) {
      copied = std::unexpected(prefixed("The copy " + path_to_utf8(tar) + " could not be put on disk: ", synced.error()));
      break;
    }
    if (problem) {
      copied = std::unexpected(Failure{"The copy of " + volume + " could not be restored: " + *problem +
                                       ". No backup was kept. Remove or replace that entry in " + recipe.name +
                                       "'s data, then back up again."});
      break;
    }
  }

  std::optional<fs::path> kept;
  if (copied) {
    auto named = place.keep(working);
    if (named) {
      kept = std::move(*named);
    } else {
      copied = std::unexpected(named.error());
    }
  }
  std::expected<void, std::string> done;
  if (!copied) {
    done = std::unexpected(place.write_failure("", copied.error(), working));
    // A copy the runtime did not finish (it failed, or something ended it) says what became of
    // the backup and of the app.
    if (export_failed && done.error() != place.full_disk_text()) {
      const std::string app = stopped_any ? " runs again." : " is left stopped, as it was.";
      done = std::unexpected(done.error() + "\nNothing was kept: what was copied so far is removed. " + recipe.name +
                             app);
    }
  }

  std::string kept_line;
  if (kept && *settings_copied) {
    kept_line = recipe.name + " is backed up in " + path_to_utf8(*kept) +
                ". Keep the whole folder: it holds the app's data and its passwords.";
  } else if (kept) {
    kept_line = recipe.name + " is backed up in " + path_to_utf8(*kept) + ", without its settings: " +
                path_to_utf8(settings_path(ctx.home, recipe.id)) +
                " was not there, so the backup holds the app's data but not its passwords. To have them in a "
                "backup too: zelk start " + recipe.id + " (it takes them back from the app's containers), then "
                "zelk backup " + recipe.id + " again.";
  }
  // The app goes back to running even when the copy failed; a failed start is the worse news.
  if (stopped_any) {
    if (auto again = start_again(ctx, recipe); !again) {
      if (kept) say(ctx.output, kept_line);
      return again;
    }
  }
  if (!done) return done;

  say(ctx.output, kept_line);
  return {};
}

}  // namespace zelk
