/*
 * Takes an added app's recipe out of the list, either on the user's command (cmd_forget) or for a
 * caller that found the app uninstalled (forget_uninstalled_app). Both refuse built-in recipes.
 * Both take hold of the app through hold_app, which also returns the chosen runtime's containers,
 * and they refuse while any of the app's containers exists there. Only after that do they call
 * forget_added_recipe.
 */
#include <algorithm>

#include "app_hold.h"
#include "apps.h"
#include "runtime.h"
#include "zelk/app_containers.h"
#include "zelk/commands.h"

namespace zelk {

// Takes an added app out of the list. Only while none of its containers exists, so that no
// container is left that no recipe explains; its settings and data volumes stay.
CommandResult cmd_forget(CommandContext& ctx, const Args& args) {
  auto app = app_argument(args, ctx.recipes, args.empty() ? std::string_view("forget") : args[0]);
  if (!app) return std::unexpected(app.error());
  const Recipe& recipe = **app;
  if (recipe.built_in) return std::unexpected(recipe.name + " is built in and stays in the list.");
  auto held = hold_app(ctx, recipe, chosen_runtime(ctx));
  if (!held) return std::unexpected(held.error());
  const RuntimeChoice* choice = &held->runtime;
  // Only the chosen runtime's containers are checked; a container that another runtime keeps does
  // not block the forget.
  for (const std::string& container : container_names(recipe)) {
    if (choice->containers.contains(container)) {
      return std::unexpected(still_installed_message(recipe));
    }
  }

  if (auto forgotten = forget_added_recipe(ctx.home, recipe); !forgotten) return forgotten;
  say(ctx.output, recipe.name + " is out of the list. Its data and settings were not touched.");
  return {};
}

// The message tells "started" from "installed": if any listed container counts as running, the app
// was started meanwhile.
CommandResult forget_uninstalled_app(CommandContext& ctx, const Recipe& recipe) {
  if (recipe.built_in) return std::unexpected(recipe.name + " is built in and stays in the list.");
  auto held = hold_app(ctx, recipe, chosen_runtime(ctx));
  if (!held) return std::unexpected(held.error());
  const std::vector<std::string> listed = listed_containers(recipe, held->runtime.containers);
  if (!listed.empty()) {
    const bool runs = std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
      return counts_as_running(held->runtime.containers.at(name).state);
    });
    return std::unexpected(recipe.name + (runs ? " was started" : " was installed") +
                           " meanwhile; nothing was taken out of the list.");
  }
  if (auto forgotten = forget_added_recipe(ctx.home, recipe); !forgotten) return forgotten;
  say(ctx.output, recipe.name + " is out of the list.");
  return {};
}

}  // namespace zelk
