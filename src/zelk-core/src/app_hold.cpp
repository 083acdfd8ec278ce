/*
 * Builds the readers a command uses to reach its runtime, and takes apps' locks before anything
 * about them is read. hold_apps adds the apps each app starts first, locks all of them through
 * lock_apps, then calls the reader and checks each app's running marker.
 */
#include "app_hold.h"

#include <algorithm>

#include "envfile.h"

namespace zelk {

RuntimeRead chosen_runtime(const CommandContext& ctx) {
  // The lambda captures ctx by reference, so the reader must not be called once ctx is gone.
  return [&ctx] { return choose_runtime(ctx.runner); };
}

RuntimeRead ensured_runtime(const CommandContext& ctx) {
  return [&ctx] { return ensure_runtime(ctx); };
}

RuntimeRead listed_runtime(const CommandContext& ctx, const ContainerRuntime& runtime) {
  // The lambda keeps its own copy of runtime. If listing its containers fails, a new
  // choose_runtime gives the result or the error.
  return [&ctx, runtime]() -> std::expected<RuntimeChoice, std::string> {
    if (auto listed = list_containers(ctx.runner, runtime.command)) return RuntimeChoice{runtime, std::move(*listed)};
    return choose_runtime(ctx.runner);
  };
}

std::expected<HeldApps, std::string> hold_apps(const CommandContext& ctx, std::span<const Recipe* const> apps,
                                               const RuntimeRead& read, HoldWay way) {
  std::vector<const Recipe*> wanted;
  for (const Recipe* recipe : apps) {
    if (std::find(wanted.begin(), wanted.end(), recipe) != wanted.end()) continue;
    wanted.push_back(recipe);
    // Only one level is added: the used apps of a used app are not. An id missing from ctx.recipes
    // is skipped.
    if (!way.with_used || !recipe->starts_used) continue;
    for (const std::string& id : recipe->uses) {
      const auto used = std::find_if(ctx.recipes.begin(), ctx.recipes.end(),
                                     [&id](const Recipe& known) { return known.id == id; });
      if (used != ctx.recipes.end() && std::find(wanted.begin(), wanted.end(), &*used) == wanted.end()) {
        wanted.push_back(&*used);
      }
    }
  }

  HeldApps held;
  auto lock = lock_apps(ctx, wanted, way.wait);
  if (!lock) return std::unexpected(lock.error());
  held.lock = std::move(*lock);

  // Only now: whatever another command did before the locks were taken is seen.
  auto runtime = read();
  if (!runtime) return std::unexpected(runtime.error());
  held.runtime = std::move(*runtime);
  for (const Recipe* recipe : wanted) {
    if (running_marker_exists(ctx.home, recipe->id)) held.marked.insert(recipe->id);
  }
  return held;
}

std::expected<HeldApps, std::string> hold_app(const CommandContext& ctx, const Recipe& recipe,
                                              const RuntimeRead& read, HoldWay way) {
  const Recipe* const one[] = {&recipe};
  return hold_apps(ctx, one, read, way);
}

}  // namespace zelk
