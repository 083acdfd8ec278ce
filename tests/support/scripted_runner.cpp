/*
 * Stands in for a command runner in tests by answering each run from rules a test sets up and
 * recording every run it sees. `on` and `once` fill one rule list; `answer` walks it from the
 * front and uses the first rule whose program matches and whose prefix the arguments start with.
 * The three run methods each record the run, then take their reply from `answer`. One mutex guards
 * the rules, the records, the held prefixes and the count of waiting runs. `hold` and
 * `release_held` add a condition variable so that a test can keep captured runs waiting while it
 * looks on.
 */
#include "scripted_runner.h"

#include <algorithm>
#include <stdexcept>

#include "files.h"
#include "platform.h"

namespace zelk {

namespace {

// An empty prefix matches any arguments. {"stop"} matches {"stop", "torvo-duo"}, while {"stop",
// "x"} does not match {"stop"} because it is longer.
bool starts_with(const std::vector<std::string>& args, const std::vector<std::string>& prefix) {
  return prefix.size() <= args.size() && std::equal(prefix.begin(), prefix.end(), args.begin());
}

// An attached `podman logs --tail 200 torvo-duo-db` becomes "attached: podman logs --tail 200
// torvo-duo-db". A run whose output went into a file ends with " > file".
std::string join_line(const RecordedRun& run) {
  std::string line = run.attached ? "attached: " + run.program : run.program;
  for (const std::string& arg : run.args) line += " " + arg;
  if (run.into_file) line += " > file";
  return line;
}

}  // namespace

void ScriptedRunner::on(std::string program, std::vector<std::string> prefix, Reply reply) {
  std::lock_guard lock(mutex_);
  // Newest standing rule first, but after every once-rule, which answer before any of them.
  auto first_standing = std::find_if(rules_.begin(), rules_.end(), [](const Rule& r) { return !r.once; });
  rules_.insert(first_standing, Rule{std::move(program), std::move(prefix), std::move(reply), false});
}

void ScriptedRunner::once(std::string program, std::vector<std::string> prefix, Reply reply) {
  std::lock_guard lock(mutex_);
  // Once-rules sit before every standing rule, in the order they were given.
  auto first_standing = std::find_if(rules_.begin(), rules_.end(), [](const Rule& r) { return !r.once; });
  rules_.insert(first_standing, Rule{std::move(program), std::move(prefix), std::move(reply), true});
}

std::vector<RecordedRun> ScriptedRunner::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::vector<std::string> ScriptedRunner::run_lines() const {
  std::vector<std::string> lines;
  // `runs()` copies the records under the lock, so the lines are built without holding it.
  for (const RecordedRun& run : runs()) lines.push_back(join_line(run));
  return lines;
}

ScriptedRunner::Reply ScriptedRunner::answer(const std::string& program,
                                             const std::vector<std::string>& args) const {
  // The list holds once-rules first, then standing rules, newest first, so the first match is the
  // one that should answer. Erasing a once-rule here uses it up for every later run.
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    if (rule->program != program || !starts_with(args, rule->prefix)) continue;
    Reply reply = rule->reply;
    if (rule->once) rules_.erase(rule);
    return reply;
  }
  // A run no rule covers is answered with an error rather than a crash, and the error text carries
  // the run's line so the failing test shows what was asked.
  RecordedRun unexpected{program, args, false, {}, AttachMode::Output, {}, {}, {}};
  return std::unexpected(RunError::os("unexpected run: " + join_line(unexpected)));
}

void ScriptedRunner::hold(std::string program, std::vector<std::string> prefix) {
  std::lock_guard lock(mutex_);
  held_.emplace_back(std::move(program), std::move(prefix));
}

void ScriptedRunner::release_held() {
  {
    std::lock_guard lock(mutex_);
    released_held_ = true;
  }
  released_.notify_all();
}

std::size_t ScriptedRunner::held_runs() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::expected<RunOutput, RunError> ScriptedRunner::run_captured(const std::string& program,
                                                                const std::vector<std::string>& args,
                                                                std::chrono::nanoseconds limit) const {
  // The throw comes before the lock and before the run is recorded, so a throwing run leaves no
  // record.
  if (throws) throw std::runtime_error(*throws);
  std::unique_lock lock(mutex_);
  // The run is recorded before any wait, so a held run already shows in `runs()` while it waits.
  runs_.push_back(RecordedRun{program, args, false, {}, AttachMode::Output, limit, {}, {}});
  const bool slow = std::any_of(held_.begin(), held_.end(), [&](const auto& held) {
    return held.first == program && starts_with(args, held.second);
  });
  if (slow) {
    ++waiting_;
    // The wait drops the lock, so `held_runs` and `release_held` can go ahead meanwhile.
    // `released_held_` never goes back to false, so runs made after the release pass straight
    // through.
    released_.wait(lock, [this] { return released_held_; });
    --waiting_;
  }
  // The reply is looked up only after the wait, so rules added while the run was held still apply.
  return answer(program, args);
}

std::expected<AttachedRun, RunError> ScriptedRunner::run_attached(const std::string& program,
                                                                 const std::vector<std::string>& args,
                                                                 const EnvPairs& environment, AttachMode mode) const {
  if (throws) throw std::runtime_error(*throws);
  std::lock_guard lock(mutex_);
  RecordedRun recorded{program, args, true, environment, mode, {}, {}, {}};
  // Only the argument right after "--env-file" is taken. A flag that ends the list records no
  // file.
  const auto flag = std::find(args.begin(), args.end(), "--env-file");
  if (flag != args.end() && flag + 1 != args.end()) {
    recorded.env_file = *(flag + 1);
    // The file's text is recorded as it was at the time of the run; "<unreadable>" stands in when
    // it cannot be read.
    recorded.env_file_text = read_file(path_from_utf8(recorded.env_file)).value_or("<unreadable>");
  }
  runs_.push_back(std::move(recorded));
  Reply reply = answer(program, args);
  if (!reply) return std::unexpected(reply.error());
  if (!keeps_output) return AttachedRun{reply->exit_code, std::nullopt};
  // The kept output is stdout followed by stderr, with no separator between them.
  return AttachedRun{reply->exit_code, reply->stdout_text + reply->stderr_text};
}

}  // namespace zelk

namespace zelk {

std::expected<AttachedRun, RunError> ScriptedRunner::run_attached_into(const std::string& program,
                                                                      const std::vector<std::string>& args,
                                                                      OutputFile output) const {
  if (throws) throw std::runtime_error(*throws);
  std::lock_guard lock(mutex_);
  // Runs into a file are recorded as attached with AttachMode::ErrorsOnly and no environment.
  RecordedRun run{program, args, true, {}, AttachMode::ErrorsOnly, {}};
  run.into_file = true;
  runs_.push_back(std::move(run));
  Reply reply = answer(program, args);
  if (!reply) return std::unexpected(reply.error());
  // The reply's stdout goes into the output file. A failed write becomes an OS run error and skips
  // the exit code.
  if (auto written = write_output_file(output, reply->stdout_text); !written) {
    return std::unexpected(RunError::os(written.error().text));
  }
  if (!keeps_output) return AttachedRun{reply->exit_code, std::nullopt};
  // Only stderr is kept, because stdout went into the file.
  return AttachedRun{reply->exit_code, reply->stderr_text};
}

}  // namespace zelk
