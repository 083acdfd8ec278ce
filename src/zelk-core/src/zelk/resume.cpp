#include "app_hold.h"
#include "apps_read.h"
#include "apps_start.h"
#include "envfile.h"
#include "runtime.h"
#include "zelk/commands.h"

namespace zelk {

// Markers stay whatever happens: an app that could not come back is tried again next time.
CommandResult cmd_resume(CommandContext& ctx, const Args&) {
  const std::vector<const Recipe*> left_running = next_left_running(ctx.home, ctx.recipes);
  if (left_running.empty()) {
    say(ctx.output, "No app was left running, so there is nothing to bring back.");
    return {};
  }
  auto choice = ensure_runtime(ctx);
  if (!choice) return std::unexpected(choice.error());

  // The states are read side by side first (each probe may take seconds); such a state counts
  // only while the app's containers, read again once it is held, are as they were.
  const std::vector<AppState> states = app_states(ctx, left_running, choice->containers);
  const auto unchanged = [&](const Recipe& recipe, const ContainerMap& now) {
    for (const std::string& name : container_names(recipe)) {
      const auto before = choice->containers.find(name);
      const auto after = now.find(name);
      if ((before == choice->containers.end()) != (after == now.end())) return false;
      if (after != now.end() && before->second != after->second) return false;
    }
    return true;
  };
  std::string failed;
  bool started_one = false;
  for (std::size_t index = 0; index < left_running.size(); ++index) {
    const Recipe* recipe = left_running[index];
    // Each app is locked only around its own start, so a command on another app waits for none;
    // its marker and containers are read once the lock is held, whatever happened before.
    auto held = hold_app(ctx, *recipe, listed_runtime(ctx, choice->runtime), {.with_used = true});
    if (!held) {
      say(ctx.output, held.error());
      if (!failed.empty()) failed += ", ";
      failed += recipe->name;
      continue;
    }
    // A stop since the markers were first read leaves the app stopped.
    if (!held->is_marked(*recipe)) continue;
    // A start before this one may have started this app too, as an app that it uses.
    const AppState state = !started_one && unchanged(*recipe, held->runtime.containers)
                               ? states[index]
                               : app_state(ctx, *recipe, held->runtime.containers);
    if (state.kind == AppState::Kind::Ready) continue;
    started_one = true;
    auto started = start_app_with_used(ctx, held->runtime.runtime, *recipe, held->runtime.containers);
    if (started) continue;
    say(ctx.output, started.error());
    if (!failed.empty()) failed += ", ";
    failed += recipe->name;
  }
  if (!failed.empty()) return std::unexpected("Not brought back: " + failed + ".");
  if (!started_one) say(ctx.output, "Every app that was left running runs already, so there is nothing to bring back.");
  return {};
}

}  // namespace zelk
