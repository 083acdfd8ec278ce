/*
 * Brings the machine to a state where a container runtime answers. If a runtime already runs, it
 * only reports that and exits. If Podman is missing, it installs it with winget on Windows, or
 * stops with install instructions elsewhere. It then starts Podman's machine on platforms that use
 * one, picks the runtime again and points to a first app.
 */
#include "platform.h"
#include "runtime.h"
#include "text.h"
#include "zelk/commands.h"
#include "zelk/runtime_root.h"

namespace zelk {

namespace {

constexpr std::string_view podman_website = "https://podman.io";

const std::vector<std::string> winget_args{
    "install", "--exact", "--id", "RedHat.Podman", "--accept-source-agreements",
    "--accept-package-agreements"};

// Any listing error other than NotInstalled counts as installed, so Podman whose machine or
// service does not answer yet is not installed a second time.
bool podman_installed(const CommandRunner& runner) {
  auto listed = list_containers(runner, "podman");
  return listed || listed.error().kind != ContainerListError::Kind::NotInstalled;
}

/// Installs Podman with winget; success means Podman's program is now found.
CommandResult install_podman_with_winget(CommandContext& ctx) {
  say(ctx.output,
      "Installing Podman. This accepts the terms of the installer's package lists and of Podman "
      "for you. Your computer may ask for permission ...");
  // The run is attached interactively so that winget's prompts and the permission request reach
  // the user; a run that cannot start at all is taken to mean winget is absent.
  auto run = ctx.runner.run_attached("winget", winget_args, {}, AttachMode::Interactive);
  if (!run) {
    return std::unexpected("\"winget\" is not on this computer. Install Podman from " +
                           std::string(podman_website) + " and run: zelk setup");
  }
  if (run->exit_code == 0) {
    // A zero exit is not enough on its own, since the new program may not be on this process's
    // search path until a new terminal opens.
    if (!podman_installed(ctx.runner)) {
      return std::unexpected(
          "Podman was installed but is not found yet. Open a new terminal and run: zelk setup");
    }
    return {};
  }
  return std::unexpected("Podman could not be installed: \"winget " + joined(winget_args, " ") +
                         "\" failed; see the output above." + check_wsl(ctx));
}

}  // namespace

CommandResult cmd_setup(CommandContext& ctx, const Args&) {
  if (auto choice = choose_runtime(ctx.runner)) {
    say(ctx.output, std::string(choice->runtime.display_name) + " is running. Nothing to set up.");
    if (auto notice = root_runtime_notice(ctx, choice->runtime)) say(ctx.output, *notice);
    return {};
  }

  if (!podman_installed(ctx.runner)) {
    if (ctx.platform == "windows") {
      // A successful install falls through to the machine start below, while macOS and other
      // platforms stop here with instructions.
      if (auto installed = install_podman_with_winget(ctx); !installed) return installed;
    } else if (ctx.platform == "macos") {
      return std::unexpected("Podman is not installed. Install it with its installer from " +
                             std::string(podman_website) + " (or: brew install podman), then run: zelk setup");
    } else {
      return std::unexpected(
          "Podman is not installed. Install it with your system's package manager (Ubuntu and "
          "Debian: sudo apt install podman; Fedora: sudo dnf install podman), then run: zelk setup");
    }
  }

  if (uses_podman_machine(ctx.platform)) {
    const ProgressFn progress = [&ctx](std::string_view text) { say(ctx.output, text); };
    if (auto started = start_podman_machine(ctx.runner, progress, true); !started) {
      return std::unexpected(started.error() + check_wsl(ctx));
    }
  }

  // The runtime is chosen again only now, because the machine started above may be what makes
  // Podman answer; with no recipes, the suggested start command has no app id.
  auto choice = choose_runtime(ctx.runner);
  if (!choice) return std::unexpected(choice.error());
  const std::string first_id = ctx.recipes.empty() ? std::string() : ctx.recipes.front().id;
  say(ctx.output, std::string(choice->runtime.display_name) +
                      " is ready. Start an app with: zelk start " + first_id);
  if (auto notice = root_runtime_notice(ctx, choice->runtime)) say(ctx.output, *notice);
  return {};
}

}  // namespace zelk
