/*
 * Prints a report of the setup: the data folder, with advice when ZELK_HOME was relative; the
 * number of built-in and added recipes; the chosen runtime and its version; a line when Podman is
 * installed but does not answer while another runtime is chosen; and any notice from
 * root_runtime_notice. It fails only when no runtime can be chosen, and by then the data and
 * recipe lines are already printed.
 */
#include <algorithm>
#include <chrono>

#include "platform.h"
#include "runtime.h"
#include "unicode.h"
#include "zelk/commands.h"
#include "zelk/runtime_root.h"

namespace zelk {

CommandResult cmd_doctor(CommandContext& ctx, const Args&) {
  say(ctx.output, "Data:    " + path_to_utf8(ctx.home));
  if (ctx.relative_home) {
    say(ctx.output, "         ZELK_HOME says \"" + *ctx.relative_home +
                        "\", a folder relative to where the Zelk was started; this run took it from there. To use "
                        "this data folder from any folder, set ZELK_HOME=" + path_to_utf8(ctx.home));
  }

  // Every recipe that is not built in counts as added, and the added part is printed only when
  // there is at least one.
  const auto built_in = static_cast<std::size_t>(
      std::count_if(ctx.recipes.begin(), ctx.recipes.end(), [](const Recipe& r) { return r.built_in; }));
  const std::size_t added = ctx.recipes.size() - built_in;
  std::string recipes = "Recipes: " + std::to_string(built_in) + " built in";
  if (added > 0) recipes += ", " + std::to_string(added) + " added on this computer";
  say(ctx.output, recipes);

  auto choice = choose_runtime(ctx.runner);
  if (!choice) return std::unexpected(choice.error());

  const std::string command(choice->runtime.command);
  std::string version;
  // The Docker server version is used only when its call succeeds and prints something; in every
  // other case the plain --version line is asked for.
  if (command == "docker") {
    // "docker --version" names the client; the apps run in the server, which may be older.
    auto server = ctx.runner.run_captured(command, {"version", "--format", "{{.Server.Version}}"},
                                          std::chrono::seconds(15));
    if (server && server->success() && !trim_white_space(server->stdout_text).empty()) {
      version = "Docker Engine " + std::string(trim_white_space(server->stdout_text));
    }
  }
  if (version.empty()) {
    auto run = ctx.runner.run_captured(command, {"--version"}, std::chrono::seconds(15));
    // When even --version cannot run, the runtime line shows empty parentheses instead of failing
    // the report.
    version = run ? std::string(trim_white_space(run->stdout_text)) : std::string();
  }
  say(ctx.output, "Runtime: " + std::string(choice->runtime.display_name) + " (" + version + ")");

  if (command != "podman") {
    auto podman = list_containers(ctx.runner, "podman");
    // A missing Podman is not reported. A NoAnswer error has its text put in parentheses, while
    // other errors are appended as they are. The start hint is added only on platforms that use a
    // Podman machine.
    if (!podman && podman.error().kind != ContainerListError::Kind::NotInstalled) {
      const std::string why = podman.error().kind == ContainerListError::Kind::NoAnswer
                                  ? " (" + podman.error().text + ")"
                                  : podman.error().text;
      const std::string hint = uses_podman_machine(ctx.platform) ? runtime_start_hint("podman", ctx.platform) : "";
      say(ctx.output, "Podman:  installed, but it does not answer, and backups need it." + hint + why);
    }
  }
  if (auto notice = root_runtime_notice(ctx, choice->runtime)) say(ctx.output, *notice);
  return {};
}

}  // namespace zelk
