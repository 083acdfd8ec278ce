/*
 * Asks a container runtime for its containers and turns the answer into a map from each container
 * name to its state, recipe hash and published ports. It also runs commands whose failure becomes
 * a readable message, and starts Podman's machine when it is needed. Control runs from
 * `ensure_runtime` to `choose_runtime`, which tries each runtime in table order through
 * `list_containers`. That runs the runtime's `ps` with a short limit; `list_result` sorts its
 * failures into kinds or hands its output to `ContainerListReader`. The reader cuts one JSON
 * record at a time out of the text and gives it to `read_container_record`.
 */
#include "runtime.h"

#include <filesystem>
#include <system_error>

#include "json_read.h"
#include "lines.h"
#include "platform.h"
#include "text.h"
#include "unicode.h"
#include "zelk/context.h"

namespace zelk {

namespace {

using namespace std::chrono_literals;

// Time limit of each run made by `run_checked`.
constexpr auto checked_limit = 120s;
// The label whose value's leading hexadecimal digits become a container's recipe.
constexpr std::string_view recipe_label = "torvo.recipe";
// Docker's own record of a container joins its labels into one text, so its template asks for
// the one label by name; every field is printed as JSON, one object a line.
constexpr std::string_view docker_list_format =
    R"({"Names":{{json .Names}},"State":{{json .State}},"Labels":{"torvo.recipe":{{json (.Label "torvo.recipe")}}},)"
    R"("Ports":{{json .Ports}}})";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// The hash of the label's value: its leading hexadecimal digits.
std::string recipe_of_label(std::string_view value) {
  // The digits stop at the first other character: "3fa9c-2" gives "3fa9c", and a value that starts
  // with a non-digit gives an empty recipe.
  std::size_t end = 0;
  while (end < value.size() && is_hex_digit(value[end])) ++end;
  return std::string(value.substr(0, end));
}

std::optional<std::uint16_t> port_number(std::string_view digits) {
  // At most five digits, so the sum below fits easily in 32 bits (99999 at most). A sign, a blank
  // or a letter anywhere gives no port.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // "0" and "70000" are both rejected, so a returned port is always 1 to 65535.
  if (number == 0 || number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

/// Docker's text of published ports: "127.0.0.1:8080->80/tcp, [::1]:8080->80/tcp, 9000/tcp";
/// a port only exposed, or a range, publishes nothing here.
std::vector<PublishedPort> ports_of_text(std::string_view text) {
  std::vector<PublishedPort> ports;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trim_white_space(text.substr(0, comma));
    // The last entry has no comma after it; an empty rest ends the loop.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t arrow = entry.find("->");
    // "9000/tcp" has no arrow: it is only exposed and is skipped.
    if (arrow == std::string_view::npos) continue;
    const std::string_view host = entry.substr(0, arrow);
    // `rfind` takes the last colon, so "[::1]:8080" still yields "8080". A range such as
    // "8000-8001" then fails in `port_number` because of its '-'.
    const std::size_t colon = host.rfind(':');
    const std::string_view inner = entry.substr(arrow + 2);
    const std::optional<std::uint16_t> host_port =
        port_number(colon == std::string_view::npos ? host : host.substr(colon + 1));
    const std::optional<std::uint16_t> inner_port = port_number(inner.substr(0, inner.find('/')));
    if (host_port && inner_port) ports.push_back({*host_port, *inner_port});
  }
  return ports;
}

/// Podman's list of published ports: objects with host_port and container_port.
std::vector<PublishedPort> ports_of_list(const JsonValue& list) {
  std::vector<PublishedPort> ports;
  for (const JsonValue& entry : list) {
    const std::optional<std::uint16_t> host = json_member_u16(entry, "host_port");
    const std::optional<std::uint16_t> inner = json_member_u16(entry, "container_port");
    // A host port of 0 means the port is not published on the host, so it is left out.
    if (host && *host != 0 && inner) ports.push_back({*host, *inner});
  }
  return ports;
}

std::vector<PublishedPort> ports_of_record(const JsonValue& record) {
  const JsonValue* ports = json_member(record, "Ports");
  if (!ports) return {};
  // Docker prints the ports as one text and Podman as an array; any other form, or no field, gives
  // no ports.
  if (ports->is_string()) return ports_of_text(ports->get_ref<const std::string&>());
  if (ports->is_array()) return ports_of_list(*ports);
  return {};
}

/// The names of a record: Podman's list of names, or Docker's names joined by commas.
std::vector<std::string> names_of_record(const JsonValue& record) {
  std::vector<std::string> names;
  const JsonValue* field = json_member(record, "Names");
  if (!field) return names;
  // Splits a comma-joined text and drops blank parts: " a, ,b" gives "a" and "b".
  const auto add = [&names](std::string_view joined) {
    while (true) {
      const std::size_t comma = joined.find(',');
      const std::string_view name = trim_white_space(joined.substr(0, comma));
      if (!name.empty()) names.emplace_back(name);
      if (comma == std::string_view::npos) break;
      joined.remove_prefix(comma + 1);
    }
  };
  if (field->is_string()) add(field->get_ref<const std::string&>());
  if (field->is_array()) {
    // Entries that are not texts are ignored; each text entry is split on commas too.
    for (const JsonValue& each : *field) {
      if (each.is_string()) add(each.get_ref<const std::string&>());
    }
  }
  return names;
}

/// "\"<program> <args>\" failed" with the first `count` arguments.
std::string quoted_command_failed(std::string_view program, const std::vector<std::string>& args,
                                  std::size_t count, std::string_view suffix) {
  std::string text;
  text.push_back('"');
  text.append(program);
  text.push_back(' ');
  // `count` may exceed the arguments; the loop stops at whichever ends first. For "podman",
  // {"load", "-i", "x.tar"} and count 2 the text is "\"podman load -i\" failed" plus `suffix`.
  for (std::size_t i = 0; i < count && i < args.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text.append(args[i]);
  }
  text.append("\" failed");
  text.append(suffix);
  return text;
}

/// " (<display text of the error>)."
std::string run_error_suffix(const RunError& error) {
  std::string suffix(" (");
  suffix.append(fmt_run_error(error));
  suffix.append(").");
  return suffix;
}

/// How the message of a failed attached run ends after its exit code: where a hidden runner
/// kept the program's output, nobody saw it, so the message quotes its last line; else
/// `on_console` (which may point at the output on the console).
std::string attached_end(const AttachedRun& run, std::string_view on_console) {
  // When the kept output has no non-blank line, `it_said_suffix` is empty and this is just ".".
  if (run.kept_output) return "." + it_said_suffix(*run.kept_output);
  return std::string(on_console);
}

std::string exit_suffix(const AttachedRun& run, std::string_view on_console) {
  // Without an exit code the console text is not used, since the message always ends with "." or
  // with the kept last line.
  if (!run.exit_code) return " (stopped by a signal)" + attached_end(run, ".");
  // With code 2 and "; see the output above." this gives " (exit code 2); see the output above.".
  return " (exit code " + std::to_string(*run.exit_code) + ")" + attached_end(run, on_console);
}

bool any_app_has_data(const std::filesystem::path& home) {
  // Any entry under `home`/apps that holds a regular file ".env" counts. An error opening or
  // stepping through the folder gives false, so data that cannot be seen counts as no data.
  std::error_code error;
  std::filesystem::directory_iterator entries(home / "apps", error);
  if (error) return false;
  for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries);
       entry.increment(error)) {
    if (error) return false;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(entry->path() / ".env", ignored)) return true;
  }
  return false;
}

}  // namespace

std::string container_state_word(std::string_view field) {
  // Trimmed and lowercased first: "Up 3 minutes" becomes "running" and "Exited (0) 2 hours ago"
  // becomes "exited"; any other word is returned as it stands.
  std::string word = ascii_lower(trim_white_space(field));
  // Podman before 4.6 prints its status text where later versions print the state word.
  if (word == "up" || word.starts_with("up ")) return "running";
  if (word.starts_with("exited")) return "exited";
  return word;
}

void read_container_record(std::string_view record, ContainerMap& containers) {
  // A record that does not parse, is not an object or has no State text adds nothing.
  const std::optional<JsonValue> value = parse_json(record);
  if (!value || !value->is_object()) return;
  const std::optional<std::string> state = json_member_text(*value, "State");
  if (!state) return;
  ContainerInfo info{container_state_word(*state), {}, ports_of_record(*value)};
  if (const JsonValue* labels = json_member(*value, "Labels")) {
    // The recipe stays empty unless Labels holds the label as text.
    if (std::optional<std::string> recipe = json_member_text(*labels, recipe_label)) info.recipe = recipe_of_label(*recipe);
  }
  // The same info goes under each of the record's names; a later record with a name already
  // present replaces the earlier one.
  for (std::string& name : names_of_record(*value)) containers.insert_or_assign(std::move(name), info);
}

// All state lives in the members, so a record split across pieces is finished by a later call.
void ContainerListReader::read(std::string_view piece) {
  // Only the structure is followed here: a record is an object at the top, or one inside the
  // outermost array, from its "{" to the "}" that closes it; brackets inside texts do not count.
  for (const char c : piece) {
    // The character is stored before it is handled, so each record keeps its opening brace,
    // closing brace and quotes.
    if (in_record_) record_.push_back(c);
    if (in_text_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_text_ = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_text_ = true;
        break;
      case '[':
      case '{':
        // Noted on the first bracket at the top, which shows whether the whole output is one array
        // (Podman) or a run of objects (Docker's format).
        if (depth_ == 0) outer_array_ = c == '[';
        // For "[{...},{...}]" the '[' sets `outer_array_` and depth 1, and each '{' at depth 1
        // starts a record with `record_depth_` 1. A nested Labels object at depth 2 starts
        // nothing, since a record is already open.
        if (c == '{' && !in_record_ && (depth_ == 0 || (depth_ == 1 && outer_array_))) {
          in_record_ = true;
          record_depth_ = depth_;
          record_.assign(1, c);
        }
        ++depth_;
        break;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        // Depth is back at the level where the record began, so this bracket closes the record
        // itself.
        if (in_record_ && depth_ == record_depth_) {
          in_record_ = false;
          read_container_record(record_, containers_);
          record_.clear();
        }
        break;
      default:
        break;
    }
  }
  // Line ends between the pieces are blanks to JSON; inside a text they cannot occur.
  if (in_record_) record_.push_back('\n');
}

ContainerMap parse_container_list(std::string_view output) {
  // The whole output is read as one piece.
  ContainerListReader reader;
  reader.read(output);
  return reader.take();
}

std::vector<std::string> container_list_arguments(std::string_view command) {
  // Only "docker" gets the template; any other command is asked for "json".
  if (command == "docker") return {"ps", "-a", "--format", std::string(docker_list_format)};
  return {"ps", "-a", "--format", "json"};
}

namespace {

std::expected<ContainerMap, ContainerListError> list_result(std::expected<RunOutput, RunError> run) {
  if (!run) {
    // A missing program means the runtime is not installed. Any other launch or limit failure is
    // NoAnswer with the error's text, and a nonzero exit is NotRunning with the last line of its
    // errors.
    if (run.error().kind == RunError::Kind::NotFound) {
      return std::unexpected(ContainerListError{ContainerListError::Kind::NotInstalled, {}});
    }
    return std::unexpected(
        ContainerListError{ContainerListError::Kind::NoAnswer, fmt_run_error(run.error())});
  }
  if (!run->success()) {
    return std::unexpected(
        ContainerListError{ContainerListError::Kind::NotRunning, it_said_suffix(run->stderr_text)});
  }
  return parse_container_list(run->stdout_text);
}

}  // namespace

std::expected<ContainerMap, ContainerListError> list_containers(const CommandRunner& runner,
                                                                std::string_view command) {
  return list_result(runner.run_captured(std::string(command), container_list_arguments(command), quick_query_limit));
}

std::expected<ContainerMap, ContainerListError> list_containers(const CommandRunner& runner,
                                                                std::string_view command,
                                                                const ContainersSeenFn& seen) {
  ContainerListReader so_far;
  // After each line `seen` gets the containers found so far, so a caller can show them as they
  // arrive. The result itself comes from parsing the whole output again in `list_result`.
  const OutputLineFn each_line = [&](std::string_view line) {
    so_far.read(line);
    seen(command, so_far.containers());
  };
  return list_result(
      runner.run_captured_lines(std::string(command), container_list_arguments(command), quick_query_limit, each_line));
}

std::string runtime_start_hint(std::string_view command) { return runtime_start_hint(command, platform_word); }

std::string runtime_start_hint(std::string_view command, std::string_view platform) {
  // Every command but "podman" gets the Docker hint.
  if (command != "podman") return " Start the Docker service.";
  // Podman on Linux runs containers itself: there is no machine or service to start.
  if (!uses_podman_machine(platform)) return " Podman needs no machine on Linux; see what it says with: podman info";
  return " Start it with: podman machine start (the first time: podman machine init)";
}

std::expected<RuntimeChoice, std::string> choose_runtime(const CommandRunner& runner) {
  return choose_runtime(runner, nullptr);
}

std::expected<RuntimeChoice, std::string> choose_runtime(const CommandRunner& runner, const ContainersSeenFn& seen) {
  std::string lines;
  bool any_installed = false;
  for (const ContainerRuntime& runtime : runtime_table) {
    // The one-argument overload passes a null `seen`, which picks the plain listing.
    auto listed = seen ? list_containers(runner, runtime.command, seen) : list_containers(runner, runtime.command);
    // The first runtime that lists its containers wins; those later in the table are not asked.
    if (listed) return RuntimeChoice{runtime, std::move(*listed)};

    const std::string name(runtime.display_name);
    std::string line;
    switch (listed.error().kind) {
      case ContainerListError::Kind::NotInstalled:
        line = "  " + name + " is not installed.";
        break;
      case ContainerListError::Kind::NotRunning:
        any_installed = true;
        line = "  " + name + " is installed but not running." + runtime_start_hint(runtime.command) +
               listed.error().text;
        break;
      case ContainerListError::Kind::NoAnswer:
        any_installed = true;
        line = "  " + name + " is installed but did not answer (" + listed.error().text + ")." +
               runtime_start_hint(runtime.command);
        break;
    }
    // One line per runtime that failed, in table order.
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  // The closing advice depends on whether any runtime was found installed.
  return std::unexpected("No usable container runtime was found.\n" + lines + "\n" +
                         (any_installed ? "Start it and try again." : "Set it up with: zelk setup"));
}

std::string it_said_suffix(std::string_view error_text) {
  // A program writes for a terminal: its colours go, and what is left is a stranger's text.
  std::string last;
  // Keeps the last line that is not blank once terminal codes are gone. "warning\nError: no such
  // image\n\n" gives "\n    It said: Error: no such image", and text with no such line gives an
  // empty string.
  for (const std::string_view line : split_lines(error_text)) {
    const std::string plain = without_terminal_codes(line);
    const std::string_view trimmed = trim_white_space(plain);
    if (!trimmed.empty()) last = trimmed;
  }
  if (last.empty()) return {};
  return "\n    It said: " + visible_text(last);
}

std::string failed_command_message(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view suffix) {
  return quoted_command_failed(program, args, args.size(), suffix);
}

std::expected<void, std::string> run_checked(const CommandRunner& runner, const std::string& program,
                                             const std::vector<std::string>& args) {
  // A launch failure names the error in brackets; a nonzero exit adds "." and the last line the
  // program wrote to its errors.
  auto run = runner.run_captured(program, args, checked_limit);
  if (!run) return std::unexpected(failed_command_message(program, args, run_error_suffix(run.error())));
  if (run->success()) return {};
  return std::unexpected(failed_command_message(program, args, std::string(".") + it_said_suffix(run->stderr_text)));
}

std::string attached_failed_message(std::string_view program, const std::vector<std::string>& args,
                                    std::string_view suffix) {
  // Only the first three arguments are named: what follows is a file's path.
  return quoted_command_failed(program, args, 3, suffix);
}

std::expected<void, std::string> run_attached_checked(const CommandRunner& runner,
                                                      const std::string& program,
                                                      const std::vector<std::string>& args) {
  // Errors go to the console while the output is dropped; no extra environment is given.
  auto run = runner.run_attached(program, args, {}, AttachMode::ErrorsOnly);
  if (!run) return std::unexpected(attached_failed_message(program, args, run_error_suffix(run.error())));
  if (run->exit_code == 0) return {};
  return std::unexpected(attached_failed_message(program, args, exit_suffix(*run, ".")));
}

// Like `run_attached_checked`, but the program's output goes into `output`.
std::expected<void, std::string> run_attached_into_checked(const CommandRunner& runner, const std::string& program,
                                                           const std::vector<std::string>& args, OutputFile output) {
  auto run = runner.run_attached_into(program, args, output);
  if (!run) return std::unexpected(attached_failed_message(program, args, run_error_suffix(run.error())));
  if (run->exit_code == 0) return {};
  return std::unexpected(attached_failed_message(program, args, exit_suffix(*run, ".")));
}

// Like `run_attached_checked`, but the program's input comes from `feed`.
std::expected<void, std::string> run_attached_fed_checked(const CommandRunner& runner, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const InputFeedFn& feed) {
  auto run = runner.run_attached_fed(program, args, feed);
  if (!run) return std::unexpected(attached_failed_message(program, args, run_error_suffix(run.error())));
  if (run->exit_code == 0) return {};
  return std::unexpected(attached_failed_message(program, args, exit_suffix(*run, ".")));
}

std::string start_failed_message(std::string_view app_name, std::string_view runtime_command,
                                 std::string_view suffix) {
  // For app "blog" under podman with exit code 125 this reads "blog could not be started: \"podman
  // run\" failed (exit code 125); see the output above.".
  return std::string(app_name) + " could not be started: \"" + std::string(runtime_command) +
         " run\" failed" + std::string(suffix);
}

std::expected<void, std::string> run_container_start(const CommandRunner& runner,
                                                     const std::string& runtime_command,
                                                     std::string_view app_name,
                                                     const std::vector<std::string>& run_args,
                                                     const EnvPairs& environment) {
  // The run gets `environment`, and its errors show on the console.
  auto run = runner.run_attached(runtime_command, run_args, environment, AttachMode::ErrorsOnly);
  if (!run) {
    return std::unexpected(
        start_failed_message(app_name, runtime_command, run_error_suffix(run.error())));
  }
  if (run->exit_code == 0) return {};
  return std::unexpected(
      start_failed_message(app_name, runtime_command, exit_suffix(*run, "; see the output above.")));
}

// Every platform but "linux" runs Podman inside a machine.
bool uses_podman_machine(std::string_view platform) { return platform != "linux"; }

std::expected<void, std::string> run_podman_step(const CommandRunner& runner, std::string_view first,
                                                 std::string_view second, std::string_view what) {
  // Interactive, so the user sees the step's progress and can answer its questions.
  auto run = runner.run_attached("podman", {std::string(first), std::string(second)}, {},
                                 AttachMode::Interactive);
  const std::string named = std::string(what) + ": \"podman " + std::string(first) + " " +
                            std::string(second) + "\" failed";
  if (!run) return std::unexpected(named + run_error_suffix(run.error()));
  if (run->exit_code == 0) return {};
  // A nonzero exit is not quoted by number; the message points at the console or quotes the kept
  // last line.
  return std::unexpected(named + attached_end(*run, "; see the output above."));
}

std::expected<bool, std::string> start_podman_machine(const CommandRunner& runner,
                                                      const ProgressFn& progress, bool may_create) {
  auto listed = list_containers(runner, "podman");
  // Only an installed Podman that answered with a failure is started. A listing that works, or any
  // other failure, gives false and nothing is started.
  if (listed || listed.error().kind != ContainerListError::Kind::NotRunning) return false;

  auto machines = runner.run_captured("podman", {"machine", "list", "--format", "{{.Name}}"}, quick_query_limit);
  // An empty list of machines means none exists. If the list itself fails, creation is skipped and
  // the start is still tried.
  if (machines && machines->success() && trim_white_space(machines->stdout_text).empty()) {
    // Refused when an app already keeps data, since a new machine would start without that data.
    if (!may_create) {
      return std::unexpected(
          "Podman's machine is gone, and with it the apps and their data. Run: zelk setup\n"
          "  Nothing was created in its place. \"zelk setup\" makes a new machine; the apps then "
          "start empty.");
    }
    progress("Setting up Podman for its first use. This downloads its system once ...");
    if (auto init = run_podman_step(runner, "machine", "init", "Podman could not be set up"); !init) {
      return std::unexpected(init.error());
    }
  }
  progress("Starting Podman ...");
  if (auto start = run_podman_step(runner, "machine", "start", "Podman could not be started"); !start) {
    return std::unexpected(start.error());
  }
  // True tells the caller that the runtime should be chosen again.
  return true;
}

std::expected<RuntimeChoice, std::string> ensure_runtime(const CommandContext& ctx) {
  auto choice = choose_runtime(ctx.runner);
  // On Linux, or when a runtime answered, there is no machine to start.
  if (choice || !uses_podman_machine(ctx.platform)) return choice;

  // Creation is allowed only when no app has a ".env" file.
  const bool may_create = !any_app_has_data(ctx.home);
  const ProgressFn progress = [&ctx](std::string_view text) { say(ctx.output, text); };
  auto started = start_podman_machine(ctx.runner, progress, may_create);
  if (!started) return std::unexpected(started.error());
  // False means nothing was started, so the first failure message is returned.
  if (*started) return choose_runtime(ctx.runner);
  return choice;
}

}  // namespace zelk
