#include "containers_make.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "apps_settings.h"
#include "envfile.h"
#include "image_fetch.h"
#include "platform.h"
#include "pull.h"
#include "runner.h"
#include "text.h"
#include "utf8.h"
#include "volume_owners.h"
#include "whole_or_absent.h"
#include "zelk/app_containers.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;

// Docker daemons before API 1.44 take one network per "run". With more than one, Docker gets
// the same container in three steps: created on the first network, connected to the others
// (the alias given with the network that has it), then started. A container left
// half-connected is removed, so the next start makes it whole instead of starting it without a
// network.
std::expected<void, std::string> run_container(const CommandContext& ctx, const std::string& rt,
                                               const std::string& label, const ContainerRun& run,
                                               const std::vector<std::string>& args) {
  // The list begins "run", "-d", "--name", <name>, "--restart", <policy>, then the networks,
  // one of them maybe as "<network>:alias=<alias>"; everything after them is copied as it is.
  std::vector<std::pair<std::string, std::optional<std::string>>> networks;
  std::size_t i = std::min<std::size_t>(6, args.size());
  std::vector<std::string> create{"create"};
  create.insert(create.end(), args.begin() + 2, args.begin() + static_cast<std::ptrdiff_t>(i));
  for (; i + 1 < args.size() && args[i] == "--network"; i += 2) {
    const std::string& value = args[i + 1];
    const std::size_t mark = value.find(":alias=");
    if (mark == std::string::npos) {
      networks.emplace_back(value, std::nullopt);
    } else {
      networks.emplace_back(value.substr(0, mark), value.substr(mark + 7));
    }
  }
  if (!networks.empty()) {
    create.insert(create.end(), {"--network", networks.front().first});
    if (networks.front().second) create.insert(create.end(), {"--network-alias", *networks.front().second});
  }
  create.insert(create.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (rt != "docker" || networks.size() < 2) return run_container_start(ctx.runner, rt, label, args, {});

  if (auto created = run_container_start(ctx.runner, rt, label, create, {}); !created) return created;
  for (std::size_t n = 1; n < networks.size(); ++n) {
    std::vector<std::string> connect{"network", "connect"};
    if (networks[n].second) connect.insert(connect.end(), {"--alias", *networks[n].second});
    connect.insert(connect.end(), {networks[n].first, run.container});
    if (auto connected = run_checked(ctx.runner, rt, connect); !connected) {
      (void)run_checked(ctx.runner, rt, {"rm", "-f", "-v", run.container});
      return connected;
    }
  }
  return run_checked(ctx.runner, rt, {"start", run.container});
}

/// The file that hands a run's secrets to the runtime, removed when it goes out of scope: the
/// runtime has read it by then. It lies in the app's own folder, which only the user can reach,
/// under a random name no file there has, readable by its owner only.
class SecretsFile {
 public:
  static constexpr std::string_view secrets_file_start = ".secrets-";

  SecretsFile() = default;
  SecretsFile(const SecretsFile&) = delete;
  SecretsFile& operator=(const SecretsFile&) = delete;
  ~SecretsFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  std::expected<void, std::string> write(const CommandContext& ctx, const Recipe& recipe, const ContainerRun& run) {
    const fs::path folder = app_folder(ctx.home, recipe.id);
    // A start ended at once (Ctrl-C during a long run) leaves its file: the app's lock, held
    // here, says no run of this app is reading one now.
    std::error_code listed;
    for (fs::directory_iterator entry(folder, listed); !listed && entry != fs::directory_iterator();
         entry.increment(listed)) {
      const std::string name = path_to_utf8(entry->path().filename());
      if (name.starts_with(secrets_file_start) && name.ends_with(".env")) {
        std::error_code ignored;
        fs::remove(entry->path(), ignored);
      }
    }
    std::string error;
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::vector<std::uint8_t> bytes(12);
      if (auto filled = ctx.fill_random(bytes); !filled) {
        error = filled.error();
        break;
      }
      const fs::path path = folder / path_from_utf8(std::string(secrets_file_start) + lower_hex(bytes) + ".env");
      auto written = write_fresh_file(path, secrets_file_text(run));
      if (written) {
        path_ = path;
        return {};
      }
      error = written.error().text;
      if (written.error().kind != FailureKind::Taken) break;
    }
    return std::unexpected(recipe.name + " could not be started: its secrets could not be handed to the container " +
                           "runtime in the folder \"" + path_to_utf8(folder) + "\": " + error);
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::expected<void, std::string> create_container(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                  const Recipe& recipe, const ContainerRun& run,
                                                  const std::string& label) {
  const std::string rt(runtime.command);
  for (const std::string& network : app_networks(recipe)) {
    if (run_checked(ctx.runner, rt, {"network", "inspect", network})) continue;
    if (auto created = run_checked(ctx.runner, rt, {"network", "create", network}); !created) {
      return std::unexpected(created.error());
    }
  }

  // Only the app's own image is pulled here, and only when it is the last argument.
  const bool own_image = !run.helper_name && recipe.command.empty();
  std::vector<std::string> args = run.args;
  if (own_image) {
    auto arrived = pull_through_api(ctx, rt, recipe);
    if (!arrived) return std::unexpected(arrived.error());
    if (*arrived) args.back() = **arrived;
  }

  SecretsFile secrets;
  if (!run.env.empty()) {
    if (auto written = secrets.write(ctx, recipe, run); !written) return written;
  }
  const std::string secrets_path = path_to_utf8(secrets.path());
  auto started = run_container(ctx, rt, label, run, runtime_arguments(run, args, secrets_path));
  if (started) return {};
  if (!own_image || !recipe.fallback_image) return started;

  // A run that failed before making its container most likely found no image: one more run
  // with the fallback image, whose result is final.
  auto listed = list_containers(ctx.runner, rt);
  if (!listed || listed->contains(run.container)) return started;
  say(ctx.output, "The image did not arrive from " + image_registry(recipe.image) + ". Trying " +
                      *recipe.fallback_image + " ...");
  args.back() = *recipe.fallback_image;
  return run_container(ctx, rt, label, run, runtime_arguments(run, args, secrets_path));
}

/// True for the states of a container the runtime made but never ran.
bool never_started(std::string_view state) { return state == "created" || state == "initialized"; }

/// The line before a container is made anew: whether the data it used stays in its use.
std::string updating_line(const std::string& label, const ContainerRun& run, const std::optional<ContainerUse>& use) {
  const std::string line = "Updating " + label + " to the current recipe and settings.";
  if (!use) return line;  // what it used is not known, so nothing is promised
  const std::vector<std::string> mounted = mounted_volumes(run);
  std::vector<std::string> left;
  for (const std::string& volume : use->volumes) {
    if (std::find(mounted.begin(), mounted.end(), volume) == mounted.end()) left.push_back(volume);
  }
  if (left.empty()) return line + " Its data is kept.";
  const bool several = left.size() > 1;
  return line + " Its recipe no longer uses the data volume" + (several ? "s " : " ") + joined(left, ", ") + ": " +
         (several ? "they stay" : "it stays") + ", but " + label + " starts without that data.";
}

}  // namespace

std::expected<std::vector<ContainerRun>, std::string> container_runs(const CommandContext& ctx, const Recipe& recipe,
                                                                    std::uint16_t port,
                                                                    const std::string& settings_text) {
  std::vector<ContainerRun> runs;
  for (bool after_app : {false, true}) {
    if (after_app) {
      auto own = run_arguments(app_run_plan(recipe), recipe, port, settings_text);
      if (!own) return std::unexpected(own.error());
      runs.push_back(std::move(*own));
    }
    for (const RecipeService& helper : recipe.helpers) {
      if (helper.after_app != after_app) continue;
      auto run = helper_run_arguments(recipe, port, settings_text, helper);
      if (!run) return std::unexpected(run.error());
      runs.push_back(std::move(*run));
    }
  }

  // A secret travels outside the argument list, so its digest marks the container instead.
  std::optional<std::string> key;
  for (ContainerRun& run : runs) {
    if (run.env.empty()) continue;
    if (!key) {
      auto made = settings_digest_key(ctx, recipe);
      if (!made) return std::unexpected(made.error());
      key = std::move(*made);
    }
    seal_secret_values(run, *key);
  }
  return runs;
}

std::expected<void, std::string> bring_up(const CommandContext& ctx, const ContainerRuntime& runtime,
                                          const Recipe& recipe, const ContainerMap& containers,
                                          const ContainerRun& run, const ContainerUses& uses) {
  const std::string rt(runtime.command);
  const std::string label = container_label(recipe, run.helper_name);
  const auto found = containers.find(run.container);
  if (found != containers.end() && found->second.recipe == run.recipe_hash) {
    if (found->second.state == "running") return {};
    say(ctx.output, "Starting " + label + " with " + std::string(runtime.display_name) + " ...");
    auto started = run_checked(ctx.runner, rt, {"start", run.container});
    if (started || !never_started(found->second.state)) return started;
    // A first start broken off (Ctrl-C while the runtime made the container) can leave one
    // that no later start brings up. Its data lives in named volumes, which stay.
    say(ctx.output, label + " never finished its first start. Making it anew; its data is kept.");
    if (auto removed = run_checked(ctx.runner, rt, {"rm", "-f", "-v", run.container}); !removed) return removed;
    return create_container(ctx, runtime, recipe, run, label);
  }
  if (found != containers.end()) {
    const auto use = uses.find(run.container);
    say(ctx.output, updating_line(label, run, use != uses.end() ? use->second : std::nullopt));
    if (auto removed = run_checked(ctx.runner, rt, {"rm", "-f", "-v", run.container}); !removed) {
      return std::unexpected(removed.error());
    }
  } else {
    std::string disk;
    if (!run.helper_name && recipe.disk_mb != 0) {
      disk = "; it takes about " + format_gigabytes(recipe.disk_mb) + " on disk";
    }
    say(ctx.output, "Installing " + label + " with " + std::string(runtime.display_name) + disk + " ...");
  }
  return create_container(ctx, runtime, recipe, run, label);
}

std::string container_label(const Recipe& recipe, const std::optional<std::string>& helper_name) {
  if (!helper_name) return recipe.name;
  return recipe.name + "'s helper \"" + *helper_name + "\"";
}

}  // namespace zelk
