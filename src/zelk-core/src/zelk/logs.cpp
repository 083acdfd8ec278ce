#include <algorithm>
#include <chrono>

#include "apps_start.h"
#include "lines.h"
#include "runtime.h"
#include "unicode.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

// The last 200 lines of an app are read whole before they are shown on a terminal: within
// these bounds, so that an app whose lines never end cannot fill the memory.
constexpr std::size_t terminal_log_bytes = std::size_t{16} << 20;
constexpr std::chrono::seconds terminal_log_limit{120};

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
  if (!choice->containers.contains(container)) {
    if (const auto kept = kept_elsewhere(ctx, choice->runtime, recipe, false);
        kept && std::find(kept->containers.begin(), kept->containers.end(), container) != kept->containers.end()) {
      return std::unexpected(kept_elsewhere_head(recipe, choice->runtime, *kept) + "\n  Its logs in " +
                             std::string(kept->runtime.display_name) + ": " + std::string(kept->runtime.command) +
                             " logs --tail 200 " + container);
    }
    return std::unexpected(recipe.name + " is not installed.");
  }

  const std::string rt(choice->runtime.command);
  const std::string unread = "The logs of " + recipe.name + " could not be read.";
  if (ctx.output.is_terminal()) {
    // An app writes what it likes, escape sequences too, and a terminal would act on them (set
    // the clipboard, the title, clear the screen): its lines are shown as text, in the order the
    // app wrote them to its two streams.
    RunBounds bounds;
    bounds.output_bytes = terminal_log_bytes;
    auto read = ctx.runner.run_captured_bounded(rt, {"logs", "--timestamps", "--tail", "200", container},
                                                terminal_log_limit, bounds);
    if (!read || !read->success()) return std::unexpected(unread);
    std::string shown;
    for (const std::string_view line : log_lines_in_order(read->stdout_text, read->stderr_text)) {
      shown += terminal_line(line) + "\n";
    }
    ctx.output.write(shown);
  } else {
    // A file or a pipe gets the bytes as the app wrote them.
    auto shown = ctx.runner.run_attached(rt, {"logs", "--tail", "200", container}, {}, AttachMode::Output);
    if (!shown || shown->exit_code != 0) return std::unexpected(unread);
  }
  if (!helper_named && !recipe.helpers.empty()) {
    // One line a helper, each ready to be typed as it stands.
    std::string hint = "\nThese are the logs of " + recipe.name + " itself. Its helpers:";
    for (const RecipeService& helper : recipe.helpers) hint += "\n  zelk logs " + recipe.id + " " + helper.name;
    say(ctx.output, hint);
  }
  return {};
}

}  // namespace zelk
