/*
 * Works out each app's state from the containers a runtime lists, where those settle it, and
 * otherwise by probing the app's port, with probes run side by side through SideBySide. read_apps
 * starts probes early, from the callback choose_runtime calls as each runtime's list arrives. It
 * keeps an early result only when the runtime finally chosen and the port it gives match; the
 * other apps are probed after the choice. Each probe task writes one slot of a vector owned by the
 * calling function, so every function waits for all tasks before it reads those slots or returns.
 * Last, an app whose restore was cut off takes the state restore_state gives.
 */
#include "apps_read.h"

#include <mutex>
#include <optional>
#include <utility>

#include "restore_mark.h"
#include "side_by_side.h"
#include "zelk/context.h"

namespace zelk {

namespace {

/// An app whose restore was cut off is shown as not restored, whatever its containers say.
void mark_cut_restores(const CommandContext& ctx, std::span<const Recipe* const> recipes,
                       std::vector<AppState>& states) {
  // recipes and states share indexes, so states must already hold one slot per recipe.
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    if (std::optional<AppState> cut = restore_state(ctx.home, *recipes[index])) states[index] = std::move(*cut);
  }
}

}  // namespace

// The result follows the order of recipes; an app its containers do not settle gets the state of a
// probe of the port answering_port picks.
std::vector<AppState> app_states(const CommandContext& ctx, std::span<const Recipe* const> recipes,
                                 const ContainerMap& containers) {
  std::vector<AppState> states(recipes.size());
  {
    // Kept in its own block so the probes object ends before the restore marks are applied.
    SideBySide probes(probes_at_once);
    for (std::size_t index = 0; index < recipes.size(); ++index) {
      if (std::optional<AppState> known = state_of_containers(*recipes[index], containers)) {
        states[index] = std::move(*known);
      } else {
        // Each task writes only its own app's state; the wait makes every write seen here.
        const std::uint16_t port = answering_port(ctx.home, *recipes[index], containers);
        // The task holds references to ctx and to locals, which is why the wait must come before
        // the block ends.
        probes.add(
            [&ctx, &states, &recipes, index, port] {
              states[index] = state_of_status(probe_app(ctx, *recipes[index], port));
            },
            false);
      }
    }
    probes.wait();
  }
  // Applied after every probe is done, so a cut-off restore wins over any state that was read or
  // probed.
  mark_cut_restores(ctx, recipes, states);
  return states;
}

// Builds pointers into the caller's recipes, which outlive the call, and forwards to the overload
// above.
std::vector<AppState> app_states(const CommandContext& ctx, std::span<const Recipe> recipes,
                                 const ContainerMap& containers) {
  std::vector<const Recipe*> each;
  each.reserve(recipes.size());
  for (const Recipe& recipe : recipes) each.push_back(&recipe);
  return app_states(ctx, each, containers);
}

std::expected<AppsRead, std::string> read_apps(const CommandContext& ctx) {
  const std::span<const Recipe> recipes = ctx.recipes;
  // A probe started while a runtime's list arrives, with the runtime whose list showed the app's
  // containers running. Its status is written by its task alone and read after the wait.
  struct Early {
    // Empty until an early probe starts for this app; once it is set, later lists start no further
    // early probe for the app.
    std::string runtime;
    std::uint16_t port = 0;  ///< the port probed
    std::optional<std::uint16_t> status;
  };
  std::vector<Early> early(recipes.size());
  std::vector<std::optional<std::uint16_t>> late(recipes.size());
  // Guards the runtime and port fields between the callback and the loop after the choice; the
  // status fields are written by their tasks alone.
  std::mutex early_mutex;
  SideBySide probes(probes_at_once);

  // Called by choose_runtime with a runtime's command and the containers listed so far; it starts
  // a probe for each app those containers do not settle and that has no early probe yet.
  const ContainersSeenFn seen = [&](std::string_view command, const ContainerMap& so_far) {
    const std::lock_guard lock(early_mutex);
    for (std::size_t index = 0; index < recipes.size(); ++index) {
      if (!early[index].runtime.empty() || state_of_containers(recipes[index], so_far)) continue;
      early[index].runtime = std::string(command);
      early[index].port = answering_port(ctx.home, recipes[index], so_far);
      const std::uint16_t port = early[index].port;
      probes.add([&ctx, &early, recipes, index, port] { early[index].status = probe_app(ctx, recipes[index], port); },
                 true);
    }
  };
  auto choice = choose_runtime(ctx.runner, seen);
  if (!choice) {
    // The tasks reference early and ctx, so they are waited for even when no runtime could be
    // chosen.
    probes.wait();
    return std::unexpected(choice.error());
  }

  std::vector<AppState> states(recipes.size());
  std::vector<bool> from_early(recipes.size(), false);
  {
    const std::lock_guard lock(early_mutex);
    for (std::size_t index = 0; index < recipes.size(); ++index) {
      if (std::optional<AppState> known = state_of_containers(recipes[index], choice->containers)) {
        states[index] = std::move(*known);
      } else if (early[index].runtime == choice->runtime.command &&
                 early[index].port == answering_port(ctx.home, recipes[index], choice->containers)) {
        // The early probe used the chosen runtime and the port the final list gives, so its status
        // stands. An early probe for another runtime or port is still waited for, but its result
        // is dropped.
        from_early[index] = true;
      } else {
        // The port comes from the chosen runtime's full list, which can differ from the partial
        // list an early probe saw.
        const std::uint16_t port = answering_port(ctx.home, recipes[index], choice->containers);
        probes.add([&ctx, &late, recipes, index, port] { late[index] = probe_app(ctx, recipes[index], port); },
                   false);
      }
    }
  }
  probes.wait();
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    // Apps their containers settled already hold a state; only probed apps are filled in here.
    if (state_of_containers(recipes[index], choice->containers)) continue;
    states[index] = state_of_status(from_early[index] ? early[index].status : late[index]);
  }
  // Same overriding as mark_cut_restores, on recipes rather than pointers.
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    if (std::optional<AppState> cut = restore_state(ctx.home, recipes[index])) states[index] = std::move(*cut);
  }
  return AppsRead{std::move(*choice), std::move(states)};
}

}  // namespace zelk
