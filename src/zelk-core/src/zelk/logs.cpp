/*
 * Shows the last 200 log lines of an app's container, or of one of its helpers named as the third
 * word, by running the runtime's "logs" command attached to the output. When the chosen runtime
 * lacks the container but kept_elsewhere finds it in another runtime, the error gives the command
 * that reads it there. After an app's own logs, it lists one ready-to-type command for each
 * helper.
 */
#include <algorithm>

#include "apps_start.h"
#include "runtime.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

// Joins the helper names with the separator, and gives an empty string when there are no helpers.
std::string helper_names(const Recipe& recipe, std::string_view separator) {
  std::string names;
  for (const RecipeService& helper : recipe.helpers) {
    if (!names.empty()) names += separator;
    names += helper.name;
  }
  return names;
}

}  // namespace

CommandResult cmd_logs(CommandContext& ctx, const Args& args) {
  // args[0] is the command word; run_command never passes empty words.
  auto app = app_argument(args, ctx.recipes, args[0]);
  if (!app) return std::unexpected(app.error());
  const Recipe& recipe = **app;

  const bool helper_named = args.size() >= 3;
  std::string container = recipe.container;
  if (helper_named) {
    const std::string& wanted = args[2];
    const RecipeService* found = nullptr;
    for (const RecipeService& helper : recipe.helpers) {
      if (helper.name == wanted) {
        found = &helper;
        break;
      }
    }
    // An app without helpers gets a pointer to its own logs, not an empty "It has:" list.
    if (!found && recipe.helpers.empty()) {
      return std::unexpected(recipe.name + " has no helpers. Its logs: zelk logs " + recipe.id);
    }
    if (!found) {
      return std::unexpected(recipe.name + " has no helper \"" + wanted + "\". It has: " + helper_names(recipe, ", ") +
                             ".");
    }
    container = found->container;
  }

  auto choice = choose_runtime(ctx.runner);
  if (!choice) return std::unexpected(choice.error());
  // The other runtime is asked only when the chosen one does not list the container.
  if (!choice->containers.contains(container)) {
    if (const auto kept = kept_elsewhere(ctx, choice->runtime, recipe, false);
        kept && std::find(kept->containers.begin(), kept->containers.end(), container) != kept->containers.end()) {
      return std::unexpected(kept_elsewhere_head(recipe, choice->runtime, *kept) + "\n  Its logs in " +
                             std::string(kept->runtime.display_name) + ": " + std::string(kept->runtime.command) +
                             " logs --tail 200 " + container);
    }
    return std::unexpected(recipe.name + " is not installed.");
  }

  auto shown = ctx.runner.run_attached(std::string(choice->runtime.command), {"logs", "--tail", "200", container}, {},
                                       AttachMode::Output);
  // An absent exit code also counts as a failure, since an empty exit code compares unequal to 0.
  if (!shown || shown->exit_code != 0) return std::unexpected("The logs of " + recipe.name + " could not be read.");
  if (!helper_named && !recipe.helpers.empty()) {
    // One line a helper, each ready to be typed as it stands.
    std::string hint = "\nThese are the logs of " + recipe.name + " itself. Its helpers:";
    for (const RecipeService& helper : recipe.helpers) hint += "\n  zelk logs " + recipe.id + " " + helper.name;
    say(ctx.output, hint);
  }
  return {};
}

}  // namespace zelk
