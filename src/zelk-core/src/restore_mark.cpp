/*
 * Keeps a per-app note file of the form "settings=yes", one "volume=<name>" line per volume in
 * order, then "folder=<path>" last, below a leading comment line. Writing puts the folder last so
 * that reading can take everything after the first "\nfolder=" as the folder, line feeds and all,
 * and parse only the lines before it. restore_state looks only at whether something is at the
 * note's path. cut_restore_refusal reads the note, asks Podman about each noted volume, and builds
 * the message from the ones still there.
 */
#include "restore_mark.h"

#include <chrono>
#include <system_error>

#include "files.h"
#include "lines.h"
#include "platform.h"
#include "runner.h"
#include "text.h"
#include "unicode.h"
#include "zelk/context.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view settings_line = "settings=yes";
constexpr std::string_view volume_key = "volume=";
// The folder comes last and takes the rest of the note: a folder's name may hold a line feed.
constexpr std::string_view folder_key = "folder=";

/// The folder as the user types it again: in double quotes when it holds a blank.
std::string folder_argument(const std::string& folder) {
  // Quotes are added only when the visible form holds a space, so "My Backups" becomes "\"My
  // Backups\"".
  if (folder.empty()) return "<folder>";
  const std::string shown = visible_text(folder);
  return shown.find(' ') == std::string::npos ? shown : "\"" + shown + "\"";
}

}  // namespace

std::string restore_command(std::string_view id, const std::string& folder) {
  return "zelk restore " + std::string(id) + " " + folder_argument(folder);
}

fs::path restore_mark_path(const fs::path& home, std::string_view id) { return app_folder(home, id) / "restoring"; }

std::optional<RestoreMark> read_restore_mark(const fs::path& home, std::string_view id) {
  const fs::path path = restore_mark_path(home, id);
  std::error_code error;
  // Since the status call is symlink_status, a symlink at the path counts as a note. Only
  // not_found means no note; any other result, an error included, goes on to a mark.
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return std::nullopt;
  RestoreMark mark;
  auto bytes = read_plain_file(path, 64 * 1024);
  if (!bytes) return mark;
  std::string_view text = *bytes;
  // The search matches "folder=" only at a line start, and only the first such match. With
  // "...\nvolume=v1\nfolder=/b\n", folder becomes "/b" and text keeps everything up to and
  // including "v1\n".
  if (const std::size_t at = text.find(std::string("\n") + std::string(folder_key)); at != std::string_view::npos) {
    std::string_view folder = text.substr(at + 1 + folder_key.size());
    // Only the one line feed the writer appended is removed.
    if (folder.ends_with('\n')) folder.remove_suffix(1);
    mark.folder = std::string(folder);
    text = text.substr(0, at + 1);
  }
  // Lines that match neither key, the leading comment among them, are ignored.
  for (std::string_view line : split_lines(text)) {
    if (line == settings_line) mark.settings = true;
    if (line.starts_with(volume_key)) mark.volumes.emplace_back(line.substr(volume_key.size()));
  }
  return mark;
}

std::expected<void, std::string> write_restore_mark(const fs::path& home, std::string_view id,
                                                    const RestoreMark& mark) {
  // If this step fails, the write stops before anything is made.
  if (auto kept = keep_app_folder_private(home, id); !kept) return std::unexpected(kept.error());
  std::string text =
      "# A restore of this app is under way, or was cut off before it was done. The Zelk removes this file once "
      "every volume and the settings are back.\n";
  if (mark.settings) text.append(settings_line).push_back('\n');
  for (const std::string& volume : mark.volumes) text.append(volume_key).append(volume).push_back('\n');
  text.append(folder_key).append(mark.folder).push_back('\n');
  // The app's folder is made first, and the file is written only if that worked. An error from
  // either step gets the folder prefix.
  auto written = make_data_folder(home, fs::path("apps") / path_from_utf8(id));
  if (written) written = write_file_atomically(restore_mark_path(home, id), text);
  if (!written) {
    return std::unexpected("in the folder \"" + path_to_utf8(app_folder(home, id)) + "\": " + written.error());
  }
  return {};
}

std::expected<void, std::string> clear_restore_mark(const fs::path& home, std::string_view id) {
  std::error_code error;
  // With an error_code, removing a path that is not there sets no error, so a missing note counts
  // as success.
  fs::remove(restore_mark_path(home, id), error);
  if (error) return std::unexpected(error_code_text(error));
  return {};
}

std::optional<AppState> restore_state(const fs::path& home, const Recipe& recipe) {
  std::error_code error;
  // Only presence is checked here, so even a note that cannot be read shows the app as not
  // restored.
  if (fs::symlink_status(restore_mark_path(home, recipe.id), error).type() == fs::file_type::not_found) {
    return std::nullopt;
  }
  return AppState::state(std::string(not_restored_word));
}

std::string cut_restore_message(const Recipe& recipe, const RestoreMark& mark,
                                const std::vector<std::string>& volumes_there) {
  std::string text = "The restore of " + recipe.name + " was cut off before it was done, so its data is not whole. ";
  const std::string again = "restore again: " + restore_command(recipe.id, mark.folder);
  if (volumes_there.empty()) return text + "It had made no volume yet. To go on, " + again;
  const bool one = volumes_there.size() == 1;
  // Volumes are joined with ", " in the sentence and with " " in the Podman command. ["a", "b"]
  // gives "the volumes a, b" and "podman volume rm a b".
  return text + "It had made " + (one ? "the volume " : "the volumes ") + joined(volumes_there, ", ") +
         ". To go on, remove " + (one ? "it" : "them") + " with \"podman volume rm " + joined(volumes_there, " ") +
         "\", then " + again;
}

std::optional<std::string> cut_restore_refusal(const CommandContext& ctx, const Recipe& recipe) {
  const std::optional<RestoreMark> mark = read_restore_mark(ctx.home, recipe.id);
  if (!mark) return std::nullopt;
  std::vector<std::string> there;
  for (const std::string& volume : mark->volumes) {
    // Podman says 1 for a volume it does not have; any other answer leaves the volume named.
    auto asked = ctx.runner.run_captured("podman", {"volume", "exists", volume}, std::chrono::seconds(120));
    if (!asked || asked->exit_code != 1) there.push_back(volume);
  }
  return cut_restore_message(recipe, *mark, there);
}

}  // namespace zelk
