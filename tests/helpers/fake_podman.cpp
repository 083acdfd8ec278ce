// A stand-in for the podman program, for tests that run the zelk program against a runtime
// that is not there (under Wine it is found on PATH as podman.exe). It answers the calls Zelk
// makes as Podman 4.6 would: "ps" (its JSON list), "image exists", "network inspect|create|rm",
// "volume exists|inspect|create|rm|export|import", "run", "start", "stop", "rm", "rmi",
// "logs" and "--version"; anything else fails as an unknown command does.
//
// The folder named by FAKE_PODMAN_DIR holds its two files:
//   state.txt  what exists, one thing a line: "image\t<name>", "network\t<name>",
//              "volume\t<name>", "container\t<name>\t<state>\t<labels>[\t<NAME=value>...]"
//              (labels as "key:value" pairs joined by blanks; the NAME=value fields are the
//              environment variables of the container: those its "--env-file" gave, then
//              those of "-e"; a bare NAME in either takes its value from this program's
//              environment, as Podman's does);
//   calls.txt  one line per call, each argument quoted (tests/support/fake_runtime_calls.h).
// A test writes the images it wants to exist into state.txt before the first call. With
// FAKE_PODMAN_HOLD_EXPORT set, "volume export" waits for a file "go" in that folder.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/fake_runtime_calls.h"
#include "../support/ps_output.h"
#include "files.h"
#include "platform.h"
#include "tar_write.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "wide_win.h"
#endif

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// One container line of state.txt, its fields in file order; environment keeps NAME=value pairs as
// run built them, the --env-file ones first and then the -e ones.
struct Container {
  std::string name;
  std::string state;
  std::string labels;
  std::vector<std::string> environment;
};

// All of state.txt held in memory. Each call reads it afresh, and fake_podman writes it back only
// when the command returns 0.
struct State {
  std::vector<std::string> images, networks, volumes;
  std::vector<Container> containers;
};

// Always returns at least one part, and neighbouring separators give empty parts. For example,
// "a\t\tb" split on tab gives "a", "", "b", and text ending in "\n" gives a last empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A missing or unreadable file reads as empty state. Lines of an unknown kind, or with fewer than
// two fields, are skipped, as is the empty part after the final newline.
State read_state(const fs::path& file) {
  State state;
  const std::string text = zelk::read_file(file).value_or("");
  for (std::string line : split(text, '\n')) {
    // Dropping a trailing '\r' lets a file with CRLF line ends parse like one with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = split(line, '\t');
    if (fields.size() < 2) continue;
    if (fields[0] == "image") state.images.push_back(fields[1]);
    if (fields[0] == "network") state.networks.push_back(fields[1]);
    if (fields[0] == "volume") state.volumes.push_back(fields[1]);
    // A container line needs name, state and labels. Any fields from the fifth on become its
    // environment, and exactly four fields give an empty environment.
    if (fields[0] == "container" && fields.size() >= 4) {
      state.containers.push_back({fields[1], fields[2], fields[3], {fields.begin() + 4, fields.end()}});
    }
  }
  return state;
}

// Writes the lines grouped by kind (images, then networks, volumes and containers), so order is
// kept within a kind but not across kinds. The result of the write is discarded, so a failed write
// leaves the old file in place.
void write_state(const fs::path& file, const State& state) {
  std::string text;
  for (const std::string& name : state.images) text += "image\t" + name + "\n";
  for (const std::string& name : state.networks) text += "network\t" + name + "\n";
  for (const std::string& name : state.volumes) text += "volume\t" + name + "\n";
  for (const Container& c : state.containers) {
    text += "container\t" + c.name + "\t" + c.state + "\t" + c.labels;
    for (const std::string& pair : c.environment) text += "\t" + pair;
    text += "\n";
  }
  (void)zelk::write_file_atomically(file, text);
}

// Writes raw bytes to standard output with no newline added; callers add their own.
void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Exit code 125 unless the caller passes another; the "not found" paths of rm, rmi, network rm and
// volume rm pass 1.
int fail(std::string_view message, int code = 125) {
  const std::string line = "Error: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return code;
}

// Exact, case-sensitive match.
bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Removes every copy of the name, not just the first.
void drop(std::vector<std::string>& names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// The pointer aims into state.containers and stays valid only until that vector is changed; rm
// uses it only as a check before erasing.
Container* find_container(State& state, const std::string& name) {
  for (Container& c : state.containers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

/// The arguments after the words that name the command, without the options.
Args operands(const Args& args, std::size_t from) {
  Args rest;
  for (std::size_t i = from; i < args.size(); ++i) {
    // Only words starting with "-" are dropped. The value of an option stays in when it does not
    // start with "-", so for "logs -n 5 web" the operands are "5" and "web".
    if (!args[i].starts_with("-")) rest.push_back(args[i]);
  }
  return rest;
}

int ps(const State& state, const Args& args) {
  // "-a" may sit anywhere in the arguments, and all other arguments are ignored.
  if (std::find(args.begin(), args.end(), "-a") == args.end()) return fail("this stand-in lists only with -a");
  std::string rows;
  for (const Container& c : state.containers) rows += c.name + "\t" + c.state + "\t" + c.labels + "\n";
  out(zelk::ps_json(rows));
  return 0;
}

// One variable of "-e" or of a line of "--env-file": NAME=value as it is, a bare NAME from this
// program's own environment.
void take_variable(const std::string& value, std::vector<std::string>& environment) {
  // An '=' anywhere keeps the text as given, so "NAME=" stores an empty value. A bare NAME that is
  // unset here adds nothing.
  if (value.find('=') != std::string::npos) {
    environment.push_back(value);
  } else if (std::optional<std::string> from_here = zelk::get_env(value)) {
    environment.push_back(value + "=" + *from_here);
  }
}

// Reads options up to the first word not starting with "-", which is taken as the image; anything
// after the image is never read.
int run(State& state, const Args& args) {
  // Options that take a value, in the forms Zelk writes them.
  static const std::vector<std::string> valued{"--name", "--restart", "--network", "--network-alias", "-p", "-v",
                                               "-e", "--label", "--env-file"};
  // A run without --name gives an empty name, and that still clashes with an earlier unnamed
  // container.
  Container made{"", "running", "", {}};
  std::vector<std::string> labels, mounts, from_file, given;
  std::optional<std::string> image;
  for (std::size_t i = 1; i < args.size() && !image; ++i) {
    const std::string& arg = args[i];
    // "-d" is the only option taken without a value; any other "-" word outside valued fails as an
    // unknown flag.
    if (arg == "-d") continue;
    if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: " + arg);
      const std::string& value = args[++i];
      if (arg == "--name") made.name = value;
      if (arg == "--label") labels.push_back(value);
      // Only the part before the first ':' is kept, so "data:/var/lib/x" names the volume "data";
      // a value with no ':' is kept whole.
      if (arg == "-v") mounts.push_back(value.substr(0, value.find(':')));
      if (arg == "-e") take_variable(value, given);
      if (arg == "--env-file") {
        auto lines = zelk::read_file(zelk::path_from_utf8(value));
        if (!lines) return fail("open " + value + ": no such file or directory");
        std::size_t start = 0;
        while (start < lines->size()) {
          std::size_t end = lines->find('\n', start);
          // A last line with no newline is still read, because end falls back to the size.
          if (end == std::string::npos) end = lines->size();
          const std::string line = lines->substr(start, end - start);
          // Empty lines and lines starting with '#' are skipped.
          if (!line.empty() && line[0] != '#') take_variable(line, from_file);
          start = end + 1;
        }
      }
      continue;
    }
    if (arg.starts_with("-")) return fail("unknown flag: " + arg);
    image = arg;
  }
  if (!image) return fail("an image name is needed");
  // A name given both in the file and by -e appears twice, with the -e pair last.
  made.environment = from_file;
  made.environment.insert(made.environment.end(), given.begin(), given.end());
  // Both checks come before any change to state, so a refused run changes nothing.
  if (!holds(state.images, *image)) {
    return fail("initializing source docker://" + *image + ": reading manifest: manifest unknown");
  }
  if (find_container(state, made.name)) {
    return fail("creating container storage: the container name \"" + made.name +
                "\" is already in use. You have to remove that container to be able to reuse that name: that name "
                "is already in use");
  }
  for (std::string& label : labels) {
    const std::size_t equals = label.find('=');
    // Only the first '=' becomes ':', so "a=b=c" is stored as "a:b=c"; labels are joined by single
    // blanks.
    if (equals != std::string::npos) label[equals] = ':';
    made.labels += (made.labels.empty() ? "" : " ") + label;
  }
  for (const std::string& volume : mounts) {
    // Mounting a named volume that does not exist adds it to the state.
    if (!holds(state.volumes, volume)) state.volumes.push_back(volume);
  }
  state.containers.push_back(made);
  // Every run prints the same id of 64 'f' characters.
  out(std::string(64, 'f') + "\n");
  return 0;
}

int set_container_state(State& state, const Args& args, std::string_view word) {
  const Args names = operands(args, 1);
  if (names.empty()) return fail(std::string(word) + " needs a container");
  for (const std::string& name : names) {
    Container* c = find_container(state, name);
    if (!c) return fail("no container with name or ID \"" + name + "\" found: no such container");
    // "start" sets running and any other word sets exited. If a later name is missing, the earlier
    // changes happen only in memory and are never written, because the code is not 0.
    c->state = word == "start" ? "running" : "exited";
    out(name + "\n");
  }
  return 0;
}

int rm(State& state, const Args& args) {
  const Args names = operands(args, 1);
  if (names.empty()) return fail("rm needs a container");
  for (const std::string& name : names) {
    // Failing here with code 1 also drops the removals already made for earlier names, since state
    // is written only on 0.
    if (!find_container(state, name))
      return fail("no container with ID or name \"" + name + "\" found: no such container", 1);
    state.containers.erase(std::remove_if(state.containers.begin(), state.containers.end(),
                                          [&](const Container& c) { return c.name == name; }),
                           state.containers.end());
    out(name + "\n");
  }
  return 0;
}

int image(State& state, const Args& args) {
  // Only "image exists NAME", with exactly three arguments, is known; it answers by exit code 0 or
  // 1 alone, printing nothing.
  if (args.size() == 3 && args[1] == "exists") return holds(state.images, args[2]) ? 0 : 1;
  return fail("unrecognized command `podman image " + (args.size() > 1 ? args[1] : std::string()) + "`");
}

int rmi(State& state, const Args& args) {
  // With no names, rmi succeeds and changes nothing.
  const Args names = operands(args, 1);
  for (const std::string& name : names) {
    if (!holds(state.images, name)) return fail(name + ": image not known", 1);
    drop(state.images, name);
  }
  return 0;
}

int network(State& state, const Args& args) {
  const std::string what = args.size() > 1 ? args[1] : std::string();
  const Args names = operands(args, 2);
  // Exactly one operand is needed, and this is checked before the subcommand, so an unknown
  // subcommand with two names gets this message.
  if (names.size() != 1) return fail("network " + what + " needs one network");
  const std::string& name = names[0];
  if (what == "inspect") {
    if (!holds(state.networks, name)) return fail("network " + name + ": unable to find network with name or ID " +
                                                  name + ": network not found");
    out("[{\"name\": \"" + name + "\"}]\n");
    return 0;
  }
  if (what == "create") {
    if (holds(state.networks, name)) return fail("network name " + name + " already used: network already exists");
    state.networks.push_back(name);
    out(name + "\n");
    return 0;
  }
  if (what == "rm") {
    if (!holds(state.networks, name))
      return fail("unable to find network with name or ID " + name + ": network not found", 1);
    drop(state.networks, name);
    out(name + "\n");
    return 0;
  }
  return fail("unrecognized command `podman network " + what + "`");
}

int volume(State& state, const Args& args) {
  const std::string what = args.size() > 1 ? args[1] : std::string();
  // The name is taken by position (the third argument) for every subcommand except rm, which uses
  // operands.
  const std::string name = args.size() > 2 ? args[2] : std::string();
  if (what == "exists" && args.size() == 3) return holds(state.volumes, name) ? 0 : 1;
  // Matches "volume inspect --format FORMAT NAME": the format itself is never read and the answer
  // is always an empty line.
  if (what == "inspect" && args.size() == 5 && args[2] == "--format") {
    // This stand-in keeps no labels: every volume reads as one made before Zelk labelled them.
    if (!holds(state.volumes, args[4])) return fail("inspecting object: no such volume " + args[4]);
    out("\n");
    return 0;
  }
  // Matches "volume create --label LABEL NAME"; the label is not stored.
  if (what == "create" && args.size() == 5 && args[2] == "--label") {
    if (holds(state.volumes, args[4])) {
      return fail("volume with name " + args[4] + " already exists: volume already exists");
    }
    state.volumes.push_back(args[4]);
    out(args[4] + "\n");
    return 0;
  }
  if (what == "inspect" && args.size() == 3) {
    if (!holds(state.volumes, name)) return fail("inspecting object: no such volume " + name);
    out("[{\"Name\": \"" + name + "\"}]\n");
    return 0;
  }
  if (what == "create" && args.size() == 3) {
    if (holds(state.volumes, name)) return fail("volume with name " + name + " already exists: volume already exists");
    state.volumes.push_back(name);
    out(name + "\n");
    return 0;
  }
  if (what == "rm") {
    for (const std::string& each : operands(args, 2)) {
      if (!holds(state.volumes, each)) return fail("no volume with name \"" + each + "\" found: no such volume", 1);
      drop(state.volumes, each);
      out(each + "\n");
    }
    return 0;
  }
  // A long copy: with FAKE_PODMAN_HOLD_EXPORT set, an export waits (a minute at most) for a
  // file "go" in the folder, so a test can act while it runs.
  if (what == "export" && zelk::get_env("FAKE_PODMAN_HOLD_EXPORT")) {
    const fs::path go = zelk::path_from_utf8(zelk::get_env("FAKE_PODMAN_DIR").value_or("")) / "go";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::error_code absent;
    // Polls every 20 ms. An error from exists counts as no file yet, and after a minute the export
    // goes on whether or not "go" appeared.
    while (!fs::exists(go, absent) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Matches "volume export NAME -o FILE"; the file gets one plain line of text, not an archive.
  if (what == "export" && args.size() == 5 && args[3] == "-o") {
    if (!holds(state.volumes, name)) return fail("no volume with name \"" + name + "\" found: no such volume");
    auto written = zelk::write_file_atomically(zelk::path_from_utf8(args[4]), "the volume " + name + "\n");
    return written ? 0 : fail(written.error());
  }
  if (what == "export" && args.size() == 3) {
    // Without -o the copy goes to the output, as Podman writes it: an archive of one file.
    if (!holds(state.volumes, name)) return fail("no volume with name \"" + name + "\" found: no such volume");
    std::string archive;
    // The writer's callback appends to archive, so the whole archive is built in memory before one
    // write to the output.
    zelk::TarWriter writer([&](std::string_view bytes) { archive += bytes; });
    const std::string text = "the volume " + name + "\n";
    zelk::TarEntry file;
    file.path = "volume";
    file.mode = 0644;
    file.size = text.size();
    writer.entry(file);
    writer.bytes(text);
    writer.end();
    out(archive);
    return 0;
  }
  // Matches "volume import NAME FILE": the volume must exist and the file must be readable, but
  // its contents are not used and the state is unchanged.
  if (what == "import" && args.size() == 4) {
    if (!holds(state.volumes, name)) return fail("no volume with name \"" + name + "\" found: no such volume");
    return zelk::read_file(zelk::path_from_utf8(args[3])) ? 0 : fail("open " + args[3] + ": no such file or directory");
  }
  return fail("unrecognized command `podman volume " + what + "`");
}

int fake_podman(const Args& args) {
  const std::optional<std::string> folder = zelk::get_env("FAKE_PODMAN_DIR");
  if (!folder || folder->empty()) return fail("FAKE_PODMAN_DIR names no folder");
  const fs::path home = zelk::path_from_utf8(*folder);
  const fs::path calls = home / "calls.txt";
  // The call is recorded before anything else is checked, so calls.txt also holds calls that fail,
  // even one with no arguments.
  const std::string before = zelk::read_file(calls).value_or("");
  (void)zelk::write_file_atomically(calls, before + zelk::fake_call_line(args) + "\n");

  if (args.empty()) return fail("missing command 'podman COMMAND'");
  const fs::path state_file = home / "state.txt";
  State state = read_state(state_file);
  const std::string& command = args[0];
  int code = 0;
  // Answering the version still counts as success, so state.txt is rewritten in the grouped form
  // of write_state.
  if (command == "--version" || command == "version") {
    out("podman version 4.6.2\n");
  } else if (command == "ps") {
    code = ps(state, args);
  } else if (command == "run") {
    code = run(state, args);
  } else if (command == "start" || command == "stop") {
    code = set_container_state(state, args, command);
  } else if (command == "rm") {
    code = rm(state, args);
  } else if (command == "image") {
    code = image(state, args);
  } else if (command == "rmi") {
    code = rmi(state, args);
  } else if (command == "network") {
    code = network(state, args);
  } else if (command == "volume") {
    code = volume(state, args);
  } else if (command == "logs") {
    const Args names = operands(args, 1);
    // The container is looked up by the last operand; the earlier operands are ignored.
    if (names.empty() || !find_container(state, names.back())) return fail("no such container", 125);
    out("a line the app wrote\n");
  } else {
    // Returns at once, so an unknown command never writes state.
    return fail("unrecognized command `podman " + command + "`");
  }
  // Writing only on 0 means a command that fails partway leaves state.txt exactly as it was,
  // whatever it changed in memory.
  if (code == 0) write_state(state_file, state);
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // What it writes is the runtime's output as bytes (an archive among them), never text to mend.
  _setmode(_fileno(stdout), _O_BINARY);
  Args args;
  // Arguments come in as UTF-16 and go to fake_podman as UTF-8, converted with from_wide_lossy.
  for (int i = 1; i < argc; ++i) args.push_back(zelk::from_wide_lossy(argv[i]));
  return fake_podman(args);
}
#else
// Elsewhere the arguments pass to fake_podman as they are.
int main(int argc, char** argv) { return fake_podman(Args(argv + 1, argv + argc)); }
#endif
