/*
 * Checks for a newer release, reports it, and unless "look" is given downloads the installer and
 * launches it. check_for_update yields either an error, no offer (this version is newest) or an
 * offer with version and size. download_update takes a DownloadWatch whose progress callback
 * prints throttled status lines. Each failure ends the command with that step's error.
 */
#include "update.h"

#include <chrono>
#include <cstdint>

#include "pull.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

// Least time between two progress lines while downloading.
constexpr std::chrono::seconds progress_every{3};

}  // namespace

CommandResult cmd_update(CommandContext& ctx, const Args& args) {
  // Only "update" alone or "update look" passes; any other second word is refused.
  if (args.size() >= 2 && args[1] != "look") {
    return std::unexpected("Usage: zelk update, or: zelk update look");
  }
  const bool look = args.size() >= 2;
  const std::string own(zelk_version);

  auto offer = check_for_update(ctx.runner, zelk_version);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) {
    say(ctx.output, "This Zelk is version " + own + ", the newest.");
    return {};
  }
  say(ctx.output, "Version " + (*offer)->version + " is out. This Zelk is version " + own + ".");
  if (look) {
    say(ctx.output, "\"zelk update\" fetches it and puts it in place. The apps keep running.");
    return {};
  }

  // How far the download is, every few seconds by the context's clock.
  const std::uint64_t size = (*offer)->size;
  auto last_said = ctx.now();
  DownloadWatch watch;
  watch.progress = [&](std::uint64_t bytes) {
    // A line prints only once at least 3 seconds have passed since the last one (or the start):
    // calls at 1 s and 3.5 s print only the second.
    if (ctx.now() - last_said < progress_every) return;
    last_said = ctx.now();
    say(ctx.output, "Downloading: " + format_size(bytes) + " of " + format_size(size) + " (" +
                        std::to_string(bytes * 100 / size) + " %) ...");
  };
  auto installer = download_update(ctx.home, ctx.runner, **offer, watch);
  if (!installer) return std::unexpected(installer.error());
  say(ctx.output, "Fetched and checked: size and SHA-256 are the ones the website names.");

  // The console never asks the installer to bring the window program back.
  if (auto started = launch_installer(*installer, false); !started) {
    return std::unexpected(started.error());
  }
  say(ctx.output, ctx.platform == "windows"
                      ? "The installer runs now, without a window, and needs a few seconds. The apps keep running."
                      : "The fetched program runs now, in the background: it puts version " + (*offer)->version +
                            " in place of this Zelk within a few seconds. The apps keep running. To see that it "
                            "worked: zelk version (it then names " + (*offer)->version + ").");
  return {};
}

}  // namespace zelk
