/*
 * Watches an app's containers while a start waits for it to answer. first_down, first_gone and
 * first_dying each name the first container, in container_names order, that is not running, is
 * missing from the listing, or has restarted too often; down_message and dying_message word the
 * refusal for it. stop_and_keep then stops the listed containers, repeating each stop while the
 * restart policy may bring the container back, and last_log_line gives the newest non-blank log
 * line. first_dying shares state across calls only through the caller's first_seen map.
 */
#include "dying_watch.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "lines.h"
#include "runner.h"
#include "text.h"
#include "unicode.h"
#include "zelk/app_containers.h"

namespace zelk {

namespace {

// Each stop command may take this long, but never more than what is left of stop_budget.
constexpr std::chrono::seconds stop_limit{120};  // as for every runtime command that must succeed
// How many times one container is stopped again after its restart policy brought it back.
constexpr int stop_rounds = 20;
// One deadline for all containers: once it passes, the containers not yet reached are left as they
// are.
constexpr std::chrono::seconds stop_budget{120};  // the whole of the repeated stop of one app
// A container counts as dying once its restart count has grown by this much, e.g. from 3 at first
// sight to 5.
constexpr long deaths_to_give_up = 2;               // restarts since this start

/// True for the states of a container its restart policy may still bring back: running, ended
/// with its restart to come (Podman's "stopped"), or restarting (Docker's).
bool may_come_back(std::string_view state) {
  // Any other state, such as "exited", ends the stop rounds for that container.
  return state == "running" || state == "stopped" || state == "restarting";
}

// The time is made sortable, so that the latest of stdout and stderr can be picked by string
// comparison.
struct LogLine {
  std::string time;
  // A view into the logs text it was read from, so it must not outlive that text.
  std::string_view text;
};

/// The last line of one stream of the runtime's "logs --timestamps" whose text is not blank.
std::optional<LogLine> last_written(std::string_view stream) {
  // A line with no blank holds only a timestamp, so it has no text and is passed over.
  std::optional<LogLine> last;
  for (const std::string_view line : split_lines(stream)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view text = trim_white_space(line.substr(blank + 1));
    if (!text.empty()) last = LogLine{sortable_log_time(line.substr(0, blank)), text};
  }
  return last;
}

}  // namespace

std::optional<std::string> first_down(const Recipe& recipe, const ContainerMap& listed) {
  for (const std::string& name : container_names(recipe)) {
    const auto found = listed.find(name);
    if (found == listed.end() || found->second.state != "running") return name;
  }
  return std::nullopt;
}

std::string down_message(const Recipe& recipe, const std::string& container) {
  for (const RecipeService& helper : recipe.helpers) {
    if (helper.container == container) {
      return recipe.name + "'s helper \"" + helper.name + "\" does not stay running. See: zelk logs " + recipe.id +
             " " + helper.name;
    }
  }
  // Only an app alone is said to have stopped right after its start; with helpers the wording
  // stays general.
  if (!recipe.helpers.empty()) return recipe.name + " does not stay running. See: zelk logs " + recipe.id;
  return recipe.name + " stopped right after it was started. See: zelk logs " + recipe.id;
}

void stop_and_keep(const CommandContext& ctx, const ContainerRuntime& runtime, const Recipe& recipe,
                   const ContainerMap& listed) {
  const std::vector<std::string> names = listed_containers(recipe, listed);
  if (names.empty()) return;
  const std::string rt(runtime.command);
  say(ctx.output, "Stopping " + recipe.name + " so that " + std::string(runtime.display_name) +
                      " does not start it again and again ...");
  const auto deadline = ctx.now() + stop_budget;
  for (const std::string& name : names) {
    for (int round = 0; round < stop_rounds; ++round) {
      const std::chrono::nanoseconds stop_left = deadline - ctx.now();
      if (stop_left <= std::chrono::nanoseconds::zero()) return;
      // A runtime that does not answer would not answer the next try either.
      if (!ctx.runner.run_captured(rt, {"stop", name}, std::min<std::chrono::nanoseconds>(stop_limit, stop_left))) {
        break;
      }
      const std::chrono::nanoseconds look_left = deadline - ctx.now();
      if (look_left <= std::chrono::nanoseconds::zero()) return;
      auto look = ctx.runner.run_captured(rt, {"inspect", "--format", "{{.State.Status}}", name},
                                          std::min<std::chrono::nanoseconds>(quick_query_limit, look_left));
      // Stops again only while inspect succeeds and the state still says the container may come
      // back; otherwise it goes to the next container.
      if (!look || !look->success() || !may_come_back(container_state_word(look->stdout_text))) break;
    }
  }
}

std::string last_log_line(const CommandContext& ctx, const std::string& rt, const std::string& container) {
  auto logs = ctx.runner.run_captured(rt, {"logs", "--timestamps", "--tail", "20", container}, quick_query_limit);
  if (!logs || !logs->success()) return {};
  const std::optional<LogLine> output = last_written(logs->stdout_text);
  const std::optional<LogLine> errors = last_written(logs->stderr_text);
  // On equal times the stderr line wins, since only a strictly later stdout line is taken.
  if (output && (!errors || output->time > errors->time)) return std::string(output->text);
  return errors ? std::string(errors->text) : std::string();
}

std::optional<std::string> first_gone(const Recipe& recipe, const ContainerMap& listed) {
  for (const std::string& name : container_names(recipe)) {
    if (!listed.contains(name)) return name;
  }
  return std::nullopt;
}

std::string dying_message(const Recipe& recipe, const std::string& container) {
  // The app's own container gets the restarting wording even without helpers, where down_message
  // would say it stopped right after it was started.
  if (container == recipe.container) return recipe.name + " does not stay running. See: zelk logs " + recipe.id;
  return down_message(recipe, container);
}

std::optional<std::string> first_dying(const CommandContext& ctx, const std::string& rt, const Recipe& recipe,
                                       const std::set<std::string>& fresh, std::map<std::string, long>& first_seen) {
  const std::vector<std::string> names = container_names(recipe);
  std::vector<std::string> args{"inspect", "--format", "{{.RestartCount}}"};
  args.insert(args.end(), names.begin(), names.end());
  auto look = ctx.runner.run_captured(rt, args, quick_query_limit);
  // One inspect answers for every container; a failed run or a line count that differs from the
  // names gives no finding.
  if (!look || !look->success()) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(look->stdout_text);
  if (lines.size() != names.size()) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::optional<std::uint64_t> count = whole_number(trim_white_space(lines[i]));
    if (!count) continue;
    const long now = static_cast<long>(*count);
    // A fresh container counts from 0. Any other counts from the number first seen, which
    // try_emplace keeps across calls: seen at 4 and later at 6 gives 2, so it is dying.
    const long before = fresh.contains(names[i]) ? 0 : first_seen.try_emplace(names[i], now).first->second;
    if (now - before >= deaths_to_give_up) return names[i];
  }
  return std::nullopt;
}

}  // namespace zelk
