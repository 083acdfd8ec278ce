#include <algorithm>

#include "app_hold.h"
#include "apps_start.h"
#include "envfile.h"
#include "runtime.h"
#include "zelk/app_containers.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

std::vector<std::string> running_containers(const Recipe& recipe, const ContainerMap& containers) {
  std::vector<std::string> running;
  for (const std::string& name : listed_containers(recipe, containers)) {
    if (counts_as_running(containers.at(name).state)) running.push_back(name);
  }
  return running;
}

CommandResult stop_containers(CommandContext& ctx, const ContainerRuntime& runtime,
                              const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (auto stopped = run_checked(ctx.runner, std::string(runtime.command), {"stop", name}); !stopped) {
      return std::unexpected(stopped.error());
    }
  }
  return {};
}

// Every marker goes first: whatever fails after, no app this stop reached comes back at the
// next "resume" (one another command starts once this stop has passed it is marked anew).
// Each app is locked only around its own work, so no command on one app holds up the others;
// and each app's containers are read only once its lock is held, so an app that another
// command started while an app before it was being stopped is stopped too.
CommandResult stop_all(CommandContext& ctx) {
  std::vector<const Recipe*> kept_markers;  // said once; a second try would only say it again
  for (const Recipe& recipe : ctx.recipes) {
    auto held = lock_app(ctx, recipe, LockWait::EndWaits);
    if (!held) return std::unexpected(held.error());
    if (auto kept = delete_running_marker(ctx.home, recipe)) {
      say(ctx.output, *kept);
      kept_markers.push_back(&recipe);
    }
  }
  auto choice = choose_runtime(ctx.runner);
  if (!choice) {
    say(ctx.output, "No container runtime answers, so no app is running.");
    return {};
  }
  const RuntimeRead read = listed_runtime(ctx, choice->runtime);
  std::vector<const Recipe*> stopped;
  for (const Recipe& recipe : ctx.recipes) {
    auto held = hold_app(ctx, recipe, read, {.wait = LockWait::EndWaits});
    if (!held) return std::unexpected(held.error());
    // A command that held it meanwhile may have started it, and marked it to come back.
    if (held->is_marked(recipe) && std::find(kept_markers.begin(), kept_markers.end(), &recipe) == kept_markers.end()) {
      if (auto kept = delete_running_marker(ctx.home, recipe)) say(ctx.output, *kept);
    }
    const std::vector<std::string> running = running_containers(recipe, held->runtime.containers);
    if (running.empty()) continue;
    if (auto done = stop_containers(ctx, held->runtime.runtime, running); !done) return done;
    stopped.push_back(&recipe);
  }

  std::string names;
  for (const Recipe* recipe : stopped) {
    if (!names.empty()) names += ", ";
    names += recipe->name;
  }
  if (names.empty()) {
    say(ctx.output, "No app was running.");
  } else {
    say(ctx.output, "Stopped: " + names + (stopped.size() == 1 ? ". Its data stays." : ". Their data stays."));
  }
  return {};
}

}  // namespace

CommandResult cmd_stop(CommandContext& ctx, const Args& args) {
  if (args.size() >= 2 && args[1] == "--all") return stop_all(ctx);
  auto app = app_argument(args, ctx.recipes, args[0]);
  if (!app) return std::unexpected(app.error());
  const Recipe& recipe = **app;
  auto held = hold_app(ctx, recipe, chosen_runtime(ctx), {.wait = LockWait::EndWaits});
  if (!held) return std::unexpected(held.error());
  const RuntimeChoice* choice = &held->runtime;
  if (auto kept = delete_running_marker(ctx.home, recipe)) say(ctx.output, *kept);
  if (listed_containers(recipe, choice->containers).empty()) {
    if (const auto kept = kept_elsewhere(ctx, choice->runtime, recipe, false)) {
      return std::unexpected(kept_elsewhere_head(recipe, choice->runtime, *kept) + "\n  To stop it in " +
                             std::string(kept->runtime.display_name) + ": " + kept_elsewhere_command(*kept, "stop"));
    }
    return std::unexpected(recipe.name + " is not installed.");
  }
  const std::vector<std::string> running = running_containers(recipe, choice->containers);
  if (running.empty()) {
    say(ctx.output, recipe.name + " is already stopped.");
    return {};
  }
  if (auto done = stop_containers(ctx, choice->runtime, running); !done) return done;
  say(ctx.output, recipe.name + " is stopped.");
  return {};
}

}  // namespace zelk
