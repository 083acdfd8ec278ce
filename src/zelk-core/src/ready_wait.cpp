/*
 * Polls the app's ready path until it answers with a 2xx status, checking the runtime's containers
 * along the way. Every list_every attempts, or sooner once look_every has passed, it lists the
 * containers and fails when one is gone, one is reported by first_dying, or one is down. A dying
 * or down container goes through give_up, which calls stop_and_keep and can add the app's last log
 * line. A stop or remove of the app, seen through asked_to_end, ends the wait at once with
 * given_way's text.
 */
#include "ready_wait.h"

#include <chrono>

#include "app_lock.h"
#include "dying_watch.h"
#include "runner.h"

namespace zelk {

namespace {

constexpr std::chrono::seconds probe_pause{2};
// With probe_pause this allows 120 × 2 = 240 seconds of pauses, the figure the final message
// prints; the time spent in probes comes on top.
constexpr int probe_attempts = 120;
constexpr int list_every = 5;
constexpr std::chrono::seconds look_every{10};  // at the latest, when probes take long

}  // namespace

std::string given_way(const Recipe& recipe) {
  return recipe.name + " is being stopped by another Zelk command, so this start ended before " + recipe.name +
         " answered. To start it again: zelk start " + recipe.id;
}

std::expected<void, std::string> wait_until_ready(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                  const Recipe& recipe, std::uint16_t port,
                                                  const std::set<std::string>& fresh) {
  say(ctx.output, "Waiting for " + recipe.name + " to answer on port " + std::to_string(port) + " ...");
  const std::string rt(runtime.command);
  // Left as it is, the runtime would start it again and again for ever.
  const auto give_up = [&](const ContainerMap& listed, const std::string& container, std::string message) {
    stop_and_keep(ctx, runtime, recipe, listed);
    if (ctx.quote_app_logs) message += it_said_suffix(last_log_line(ctx, rt, container));
    return std::unexpected(std::move(message));
  };
  std::optional<std::string> previous;
  std::map<std::string, long> first_seen;
  int since_look = 0;
  auto last_look = ctx.now();
  for (int attempt = 1; attempt <= probe_attempts; ++attempt) {
    const std::optional<std::uint16_t> status = ctx.probe(port, recipe.ready);
    // Any status from 200 through 299 means ready; no status or any other code keeps waiting.
    if (status && *status >= 200 && *status <= 299) return {};
    // Only waiting, this start gives way to a stop or remove of the app: that command acts on
    // the containers once this one has ended.
    if (asked_to_end()) {
      return std::unexpected(given_way(recipe));
    }
    if (++since_look == list_every || ctx.now() - last_look >= look_every) {
      since_look = 0;
      last_look = ctx.now();
      if (auto listed = list_containers(ctx.runner, runtime.command)) {
        if (first_gone(recipe, *listed)) {
          return std::unexpected("The containers of " + recipe.name + " went away while it started: another " +
                                 "command or program removed them. Start it again to make them anew.");
        }
        if (auto dying = first_dying(ctx, rt, recipe, fresh, first_seen)) {
          return give_up(*listed, *dying, dying_message(recipe, *dying));
        }
        std::optional<std::string> finding = first_down(recipe, *listed);
        // An app alone fails on the first down finding; with helpers, the same container must be
        // found down at two looks in a row, since previous holds the last look's finding.
        if (finding && (recipe.helpers.empty() || finding == previous)) {
          return give_up(*listed, *finding, down_message(recipe, *finding));
        }
        previous = std::move(finding);
      }
    }
    ctx.sleep(probe_pause);
  }
  return std::unexpected(recipe.name + " was started but did not answer on http://127.0.0.1:" + std::to_string(port) +
                         recipe.ready + " within " + std::to_string(probe_attempts * probe_pause.count()) +
                         " seconds. See: zelk logs " + recipe.id);
}

}  // namespace zelk
