#include "apps_start.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app_lock.h"
#include "apps_settings.h"
#include "apps_settings_back.h"
#include "envfile.h"
#include "ready_wait.h"
#include "restore_mark.h"
#include "volume_owners.h"

namespace zelk {

std::expected<std::uint16_t, std::string> start_app(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                    const Recipe& recipe, const ContainerMap& containers) {
  // Half-restored data is never started, nor given new passwords.
  if (std::optional<std::string> cut = cut_restore_refusal(ctx, recipe)) return std::unexpected(std::move(*cut));
  // Secrets the settings file lost come back from the containers made with them, before any
  // new one is made.
  if (auto taken = take_back_settings(ctx, runtime, recipe, containers); !taken) {
    return std::unexpected(taken.error());
  }
  // Nor are secrets made for an app the other runtime keeps with its own.
  if (auto other = check_other_runtime(ctx, runtime, recipe, containers); !other) {
    return std::unexpected(other.error());
  }
  auto settings = settle_settings(ctx, recipe);
  if (!settings) return std::unexpected(settings.error());
  const std::uint16_t port = settings->port;
  if (auto disk = check_disk(ctx, runtime, recipe, containers); !disk) return std::unexpected(disk.error());

  // Every run command first, so a missing secret stops the start before any container changes.
  auto planned = container_runs(ctx, recipe, port, settings->text);
  if (!planned) return std::unexpected(planned.error());
  const std::vector<ContainerRun>& runs = *planned;

  // What each container to be made anew uses is asked before anything changes; so is whether
  // the port is free.
  const std::string rt(runtime.command);
  ContainerUses uses;
  std::set<std::string> fresh;  // the containers this start makes or starts
  bool own_changes = false;
  for (const ContainerRun& run : runs) {
    const auto found = containers.find(run.container);
    const bool untouched =
        found != containers.end() && found->second.recipe == run.recipe_hash && found->second.state == "running";
    if (!untouched) fresh.insert(run.container);
    if (!run.helper_name) own_changes = !untouched;
    if (found != containers.end() && found->second.recipe != run.recipe_hash) {
      uses.emplace(run.container, container_use(ctx, rt, run.container));
    }
  }
  if (own_changes) {
    if (auto free = check_port(ctx, runtime, recipe, containers, uses, port); !free) {
      return std::unexpected(free.error());
    }
  }

  if (auto claimed = claim_volumes(ctx, runtime, recipe, containers, runs); !claimed) {
    return std::unexpected(claimed.error());
  }
  for (const ContainerRun& run : runs) {
    if (auto up = bring_up(ctx, runtime, recipe, containers, run, uses); !up) return std::unexpected(up.error());
  }

  if (auto ready = wait_until_ready(ctx, runtime, recipe, port, fresh); !ready) return std::unexpected(ready.error());

  say(ctx.output, recipe.name + " is ready: http://127.0.0.1:" + std::to_string(port) + recipe.open);
  if (std::optional<std::string> kept = settings_port_note(ctx.home, recipe)) say(ctx.output, *kept);
  // An app that runs is no less started without its marker, but "resume" will pass it by: said.
  if (std::optional<std::string> unwritten = write_running_marker(ctx.home, recipe)) say(ctx.output, *unwritten);
  return port;
}

std::expected<std::uint16_t, std::string> start_app_with_used(const CommandContext& ctx,
                                                              const ContainerRuntime& runtime,
                                                              const Recipe& recipe,
                                                              const ContainerMap& containers) {
  // Its callers hold these from before they read anything; from anywhere else it waits here.
  auto held = lock_app_and_used(ctx, recipe);
  if (!held) return std::unexpected(held.error());
  for (const std::string& id : recipe.uses) {
    const Recipe* used = nullptr;
    for (const Recipe& known : ctx.recipes) {
      if (known.id == id) {
        used = &known;
        break;
      }
    }
    if (!used) {
      say(ctx.output, recipe.name + " uses the app \"" + id + "\", which is not on this Zelk. It starts without it.");
      continue;
    }
    const AppState state = app_state(ctx, *used, containers);
    if (state.kind == AppState::Kind::Ready || !recipe.starts_used) continue;
    say(ctx.output, recipe.name + " uses " + used->name + ". Starting " + used->name + " first ...");
    if (auto started = start_app(ctx, runtime, *used, containers); !started) {
      return std::unexpected(recipe.name + " uses " + used->name + ", which could not be started. " +
                             started.error());
    }
  }
  return start_app(ctx, runtime, recipe, containers);
}

}  // namespace zelk
