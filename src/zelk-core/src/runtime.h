#pragma once
/// The container runtime: which one answers (Podman first, Docker second), the containers it
/// knows, the runs that must succeed with the messages they give when they do not, and the
/// steps that bring Podman's machine up. Nothing here keeps state; every function may be
/// called from any thread, each call starting its own runtime processes.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner.h"

namespace zelk {

/// The time limit of a quick question to the runtime: its container list, an inspect, an
/// "exists", a volume's label.
inline constexpr std::chrono::seconds quick_query_limit{15};

struct CommandContext;

/// One entry of the runtime table: the program name given to the runner and the name
/// messages use.
struct ContainerRuntime {
  std::string_view command;
  std::string_view display_name;
  bool operator==(const ContainerRuntime&) const = default;
};

/// The runtimes in order of preference.
inline constexpr std::array<ContainerRuntime, 2> runtime_table{{
    {"podman", "Podman"},
    {"docker", "Docker"},
}};

/// A port the runtime publishes on this computer for a container.
struct PublishedPort {
  std::uint16_t host = 0;       ///< the port on this computer
  std::uint16_t container = 0;  ///< the port inside the container
  bool operator==(const PublishedPort&) const = default;
};

/// One container of the runtime's list, read from that container's own record.
struct ContainerInfo {
  std::string state;   ///< the state word, trimmed and lower-cased ("running", "exited", ...)
  std::string recipe;  ///< the hexadecimal hash of the label named exactly torvo.recipe, or ""
  std::vector<PublishedPort> ports{};  ///< the ports it publishes, in the runtime's order
  bool operator==(const ContainerInfo&) const = default;
};

/// Containers by exact name.
using ContainerMap = std::unordered_map<std::string, ContainerInfo>;

/// Why a runtime's container list was not read.
struct ContainerListError {
  enum class Kind {
    NotInstalled,  ///< the program was not found
    NotRunning,    ///< it ran and failed; text: the "It said" suffix of its errors (maybe "")
    NoAnswer,      ///< time limit or a system failure; text: the run error's display text
  };
  Kind kind = Kind::NotInstalled;
  std::string text;
  bool operator==(const ContainerListError&) const = default;
};

/// The runtime that answered and the containers it listed in the same call.
struct RuntimeChoice {
  ContainerRuntime runtime;
  ContainerMap containers;
};

/// Lists every container of the runtime (one captured run, 15 seconds at most).
std::expected<ContainerMap, ContainerListError> list_containers(const CommandRunner& runner,
                                                                std::string_view command);

/// Hears the containers of a runtime's list while the list call still runs: the runtime's
/// command and the containers read so far from that runtime's list (a later line wins, as in
/// the finished list). Called from another thread, one call at a time; the list call's result
/// decides what the containers heard are worth.
using ContainersSeenFn = std::function<void(std::string_view command, const ContainerMap& so_far)>;

/// As list_containers, and `seen` hears the containers read so far after each line.
std::expected<ContainerMap, ContainerListError> list_containers(const CommandRunner& runner,
                                                                std::string_view command,
                                                                const ContainersSeenFn& seen);

/// The arguments of the list call for the runtime's command: "ps", "-a", "--format" and a
/// form in which every field is escaped as JSON. Podman prints one JSON array of its
/// containers' records; Docker prints one JSON object a line from a template that asks for
/// the label torvo.recipe by its name (its own record joins all labels into one text that a
/// label's value could imitate).
std::vector<std::string> container_list_arguments(std::string_view command);

/// Reads the output of the runtime's list call. Records it cannot read are skipped.
ContainerMap parse_container_list(std::string_view output);

/// Reads the list call's output piece by piece, as it arrives: each container's record is
/// taken into the map as soon as it is whole. Both forms of the list are read: records one a
/// line, and records inside one JSON array. A record that is not JSON, or has no name or no
/// state, changes nothing.
class ContainerListReader {
 public:
  /// Takes the next piece of the output (a line, with or without its line end).
  void read(std::string_view piece);
  /// The containers of the records read so far; a later record of the same name wins.
  const ContainerMap& containers() const { return containers_; }
  ContainerMap take() { return std::move(containers_); }

 private:
  ContainerMap containers_;
  std::string record_;       ///< the text of the record under way
  std::size_t depth_ = 0;    ///< how many arrays and objects are open
  std::size_t record_depth_ = 0;
  bool in_record_ = false;
  bool outer_array_ = false;  ///< the output's outermost value is an array
  bool in_text_ = false;
  bool escaped_ = false;
};

/// Takes one container's JSON record into the map under each of its names; a record that
/// is not readable changes nothing.
void read_container_record(std::string_view record, ContainerMap& containers);

/// The state word of a record's state field: trimmed and lower-cased, with the status
/// texts of older Podman versions ("Up 5 seconds ago", "Exited (0) ...") turned into the
/// words "running" and "exited".
std::string container_state_word(std::string_view field);

/// The first runtime of the table that lists its containers, or one message that says, runtime
/// by runtime, what is wrong and what to do.
std::expected<RuntimeChoice, std::string> choose_runtime(const CommandRunner& runner);

/// As choose_runtime, and `seen` hears each runtime's containers while its list call runs.
std::expected<RuntimeChoice, std::string> choose_runtime(const CommandRunner& runner, const ContainersSeenFn& seen);

/// The advice, beginning with a blank, on how to start the runtime on this build's platform.
std::string runtime_start_hint(std::string_view command);

/// The advice, beginning with a blank, on how to start the runtime on the platform: Podman's
/// machine on Windows and macOS, Podman's own words on Linux, where it has no machine.
std::string runtime_start_hint(std::string_view command, std::string_view platform);

/// "\n    It said: " and the last non-blank line of a program's error output, trimmed; ""
/// when every line is blank.
std::string it_said_suffix(std::string_view error_text);

/// Runs the program captured (120 seconds at most); success only with exit code 0, else the
/// message that names the command and says why.
std::expected<void, std::string> run_checked(const CommandRunner& runner, const std::string& program,
                                             const std::vector<std::string>& args);

/// "\"<program> <args>\" failed" followed by the suffix.
std::string failed_command_message(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view suffix);

/// Runs the program attached with only its errors shown, without a time limit; success only
/// with exit code 0. The message names the program and its first three arguments; where the
/// runner kept the output (a hidden runner: nobody saw it), it ends with the "It said" line.
std::expected<void, std::string> run_attached_checked(const CommandRunner& runner,
                                                      const std::string& program,
                                                      const std::vector<std::string>& args);

/// As run_attached_checked, with what the program writes to its standard output going into the
/// file (a volume export into a file the backup made itself), with the same messages.
std::expected<void, std::string> run_attached_into_checked(const CommandRunner& runner, const std::string& program,
                                                           const std::vector<std::string>& args, OutputFile output);

/// As run_attached_checked, with the program's standard input filled by `feed` (see
/// CommandRunner::run_attached_fed). A feed that calls the run off makes it fail too.
std::expected<void, std::string> run_attached_fed_checked(const CommandRunner& runner, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const InputFeedFn& feed);

/// "\"<program> <first three args>\" failed" followed by the suffix.
std::string attached_failed_message(std::string_view program, const std::vector<std::string>& args,
                                    std::string_view suffix);

/// Runs the runtime with the whole "run ..." argument list and the environment pairs,
/// attached with only its errors shown, without a time limit. A failure's message points at
/// the output above, or, where the runner kept the output, ends with the "It said" line.
std::expected<void, std::string> run_container_start(const CommandRunner& runner,
                                                     const std::string& runtime_command,
                                                     std::string_view app_name,
                                                     const std::vector<std::string>& run_args,
                                                     const EnvPairs& environment);

/// "<app name> could not be started: \"<runtime command> run\" failed" followed by the suffix.
std::string start_failed_message(std::string_view app_name, std::string_view runtime_command,
                                 std::string_view suffix);

/// Receives each progress text of a long step as it happens.
using ProgressFn = std::function<void(std::string_view)>;

/// The chosen runtime; where Podman runs in a machine and the machine is stopped or absent,
/// the machine is started (and made first when no app has data), then the choice is made
/// again. Progress texts go to the context's output as they happen.
std::expected<RuntimeChoice, std::string> ensure_runtime(const CommandContext& ctx);

/// True where Podman runs its containers in a machine: every platform word but "linux".
bool uses_podman_machine(std::string_view platform);

/// Starts Podman's machine when Podman is installed but its list call fails; makes the machine
/// first when there is none and may_create is set. Gives whether it started the machine.
std::expected<bool, std::string> start_podman_machine(const CommandRunner& runner,
                                                      const ProgressFn& progress, bool may_create);

/// One interactive "podman <first> <second>" that must succeed; "<what>: ..." when it does not,
/// pointing at the output above or, where the runner kept the output, quoting its last line.
std::expected<void, std::string> run_podman_step(const CommandRunner& runner, std::string_view first,
                                                 std::string_view second, std::string_view what);

}  // namespace zelk
