/*
 * Unit tests for the container-runtime layer: listing containers and parsing that list, choosing
 * between Podman and Docker, running commands and wording their failures, starting Podman's
 * machine, and advising on WSL. Most tests script a ScriptedRunner with replies keyed by program
 * and leading arguments, call the function under test, and then check both the result and the runs
 * the runner recorded: arguments, time limit, attached or not, mode and environment. The
 * higher-level tests go through TestContext, which adds a platform name, a home folder from
 * TestFolder and captured output, so ensure_runtime and check_wsl can be driven per platform. The
 * parameterized suites use each case's name as the test name.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>

#include "files.h"
#include "lines.h"
#include "platform.h"
#include "ps_output.h"
#include "runtime.h"
#include "scripted_runner.h"
#include "test_context.h"
#include "test_folder.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// The exact arguments the Podman list call must use. Later tests build expected run lines from its
// first and last elements, so changing the format word changes those expectations too.
const std::vector<std::string> ps_args{"ps", "-a", "--format", "json"};
// The arguments start_podman_machine must pass when it lists Podman's machines. One line per
// machine name is what lets a blank output be read as "no machine".
const std::vector<std::string> machine_list_args{"machine", "list", "--format", "{{.Name}}"};

// Appended after the Podman line of a choose_runtime failure. The leading space is needed because
// it follows the sentence "... not running." or "... did not answer (...)." directly.
const std::string podman_hint = " Start it with: podman machine start (the first time: podman machine init)";
// The Docker counterpart, also with a leading space so it can be appended to the Docker line of a
// failure message.
const std::string docker_hint = " Start the Docker service.";

// ---------------------------------------------------------------- the list call and its output

TEST(ListContainers, RunsPsWithTheFormatAndFifteenSeconds) {
  // The reply registered with on answers any podman run whose arguments begin with "ps". An empty
  // standard output must give an empty map, not an error.
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  auto listed = list_containers(runner, "podman");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "podman");
  EXPECT_EQ(runs[0].args, ps_args);
  // The list call runs detached, so its output is captured. It gets a 15-second limit, so a hung
  // runtime cannot block the program.
  EXPECT_FALSE(runs[0].attached);
  EXPECT_EQ(runs[0].limit, 15s);
}

// One failing outcome of the list call: the scripted reply, and the ContainerListError kind and
// detail text it must map to.
struct ListErrorCase {
  std::string name;
  ScriptedRunner::Reply reply;
  ContainerListError expected;
  // Makes gtest print only the case name when a test fails, in place of the struct's raw bytes.
  friend void PrintTo(const ListErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ListContainersFails : public ::testing::TestWithParam<ListErrorCase> {};

TEST_P(ListContainersFails, MapsTheRunToItsKind) {
  ScriptedRunner runner;
  // The same reply is given for any docker run starting with "ps", so only the mapping of the
  // outcome to an error is under test.
  runner.on("docker", {"ps"}, GetParam().reply);
  auto listed = list_containers(runner, "docker");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), GetParam().expected);
}

// Not found gives NotInstalled with no detail. A timeout or OS failure gives NoAnswer, with the
// reason as detail. An exit code, or no exit code at all (the process was stopped), gives
// NotRunning, with the "It said" line built from the last non-blank error line; blank errors give
// an empty detail. The lambda turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Runs, ListContainersFails,
    ::testing::Values(
        ListErrorCase{"NotFound", std::unexpected(RunError::not_found()),
                      {ContainerListError::Kind::NotInstalled, ""}},
        ListErrorCase{"TimedOut", std::unexpected(RunError::timed_out()),
                      {ContainerListError::Kind::NoAnswer, "no answer in time"}},
        ListErrorCase{"OsFailure", std::unexpected(RunError::os("Access is denied. (os error 5)")),
                      {ContainerListError::Kind::NoAnswer, "Access is denied. (os error 5)"}},
        ListErrorCase{"ExitCode", ScriptedRunner::failed(1, "Cannot connect to the Docker daemon\n\n"),
                      {ContainerListError::Kind::NotRunning, "\n    It said: Cannot connect to the Docker daemon"}},
        ListErrorCase{"ExitCodeSilent", ScriptedRunner::failed(125, " \n"),
                      {ContainerListError::Kind::NotRunning, ""}},
        ListErrorCase{"NoExitCode", RunOutput{"", "killed\n", std::nullopt},
                      {ContainerListError::Kind::NotRunning, "\n    It said: killed"}}),
    [](const auto& info) { return info.param.name; });

// What Podman 4.3.1 printed for "ps -a --format json": a running container whose image carries a
// label holding a line break, tabs and a made-up list line, and a label named a.torvo.recipe,
// beside a created one from the same image.
const std::string podman_431_list = R"PODMAN([
  {
    "AutoRemove": false,
    "Command": [
      "sleep",
      "300"
    ],
    "CreatedAt": "3 minutes ago",
    "Exited": false,
    "ExitedAt": -62135596800,
    "ExitCode": 0,
    "Id": "bdf47d6c5256ac04627bb40df45500542471ae259ce60cddbb77cd85c688987b",
    "Image": "localhost/lsttest:1",
    "ImageID": "6bfacd472a6b4950e25324d88b583c03ee304638c4733297d9f52055c906a14d",
    "IsInfra": false,
    "Labels": {
      "a.torvo.recipe": "abcd",
      "evil": "x\ntorvo-fake\trunning\ttorvo.recipe=ff,torvo.recipe=ee\tz",
      "torvo.recipe": "0123"
    },
    "Mounts": [],
    "Names": [
      "lst-a"
    ],
    "Namespaces": {
      
    },
    "Networks": [
      "podman"
    ],
    "Pid": 18700,
    "Pod": "",
    "PodName": "",
    "Ports": [
      {
        "host_ip": "127.0.0.1",
        "container_port": 8080,
        "host_port": 18999,
        "range": 1,
        "protocol": "tcp"
      }
    ],
    "Size": null,
    "StartedAt": 1797092422,
    "State": "running",
    "Status": "Up 3 minutes ago",
    "Created": 1797092421
  },
  {
    "AutoRemove": false,
    "Command": [
      "sleep",
      "1"
    ],
    "CreatedAt": "3 minutes ago",
    "Exited": false,
    "ExitedAt": -62135596800,
    "ExitCode": 0,
    "Id": "89be2b4c7c05254f6443561f52ce969081c4da8c4d5d29e29fbedec4167fe960",
    "Image": "localhost/lsttest:1",
    "ImageID": "6bfacd472a6b4950e25324d88b583c03ee304638c4733297d9f52055c906a14d",
    "IsInfra": false,
    "Labels": {
      "a.torvo.recipe": "abcd",
      "evil": "x\ntorvo-fake\trunning\ttorvo.recipe=ff,torvo.recipe=ee\tz"
    },
    "Mounts": [],
    "Names": [
      "lst-b"
    ],
    "Namespaces": {
      
    },
    "Networks": [
      "podman"
    ],
    "Pid": 0,
    "Pod": "",
    "PodName": "",
    "Ports": null,
    "Size": null,
    "StartedAt": -62135596800,
    "State": "created",
    "Status": "Created",
    "Created": 1797092422
  }
]
)PODMAN";

// What Docker 20.10 printed for the list call's template, for the same two containers (the
// running one with a label whose value holds ",torvo.recipe=99", a line break and a tab).
const std::string docker_2010_list = R"DOCKER({"Names":"lst-b","State":"created","Labels":{"torvo.recipe":""},"Ports":""}
{"Names":"lst-a","State":"running","Labels":{"torvo.recipe":"0123"},"Ports":"127.0.0.1:18998->8080/tcp"}
)DOCKER";

// One parse case: the raw list output of a runtime and the ContainerMap it must produce.
struct ParseCase {
  std::string name;
  std::string output;
  ContainerMap expected;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

// Fixture for parse_container_list, which takes the whole output in one call.
class ParseContainerList : public ::testing::TestWithParam<ParseCase> {};

// The whole map is compared, so a record that appears where none was expected fails just as a
// missing one does.
TEST_P(ParseContainerList, GivesTheMap) { EXPECT_EQ(parse_container_list(GetParam().output), GetParam().expected); }

// Each record as a runtime would print it: {"Names":..., "State":..., "Labels":{...}, "Ports":...}.
std::string record(std::string_view names, std::string_view state, std::string_view labels = "{}",
                   std::string_view ports = "null") {
  // Pastes each argument in as raw JSON, so callers supply their own quotes. For example,
  // record("\"a\"", "5") gives {"Names":"a","State":5,"Labels":{},"Ports":null}, a record whose
  // State is not text.
  return "{\"Names\":" + std::string(names) + ",\"State\":" + std::string(state) + ",\"Labels\":" +
         std::string(labels) + ",\"Ports\":" + std::string(ports) + "}";
}

// Only a label named exactly torvo.recipe is read. Its value keeps only its leading hex digits:
// "12aFz9" gives "12aF", and "xyz" or a number gives "". States are trimmed and lowered, and
// Podman's old status text becomes a state word. Docker's comma-joined names and Podman's name
// array both give one entry per name. Unreadable lines and records are skipped, a later record for
// the same name replaces an earlier one, names keep their case, and both line endings are
// accepted. Only single host-to-container port pairs are kept: unpublished ports, ranges and a
// host port of 0 are dropped.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseContainerList,
    ::testing::Values(
        ParseCase{"Empty", "", {}},
        ParseCase{"PodmanEmptyList", "[]\n", {}},
        ParseCase{"Podman431", podman_431_list,
                  {{"lst-a", {"running", "0123", {{18999, 8080}}}}, {"lst-b", {"created", ""}}}},
        ParseCase{"Docker2010", docker_2010_list,
                  {{"lst-a", {"running", "0123", {{18998, 8080}}}}, {"lst-b", {"created", ""}}}},
        ParseCase{"StateTrimmedAndLowered", "[" + record(R"(["a"])", R"(" Running ")") + "]", {{"a", {"running", ""}}}},
        ParseCase{"OldPodmanStatusText", "[" + record(R"(["a"])", R"("Up 5 seconds ago")") + "]",
                  {{"a", {"running", ""}}}},
        ParseCase{"DockerNamesJoined", record(R"("first,second")", R"("exited")", R"({"torvo.recipe":"ab"})"),
                  {{"first", {"exited", "ab"}}, {"second", {"exited", "ab"}}}},
        ParseCase{"PodmanNames", "[" + record(R"(["first","second"])", R"("exited")") + "]",
                  {{"first", {"exited", ""}}, {"second", {"exited", ""}}}},
        ParseCase{"OnlyTheLabelNamedExactly",
                  record(R"("i")", R"("running")", R"({"a.torvo.recipe":"ab","torvo.recipex":"cd","x":"torvo.recipe=ef"})"),
                  {{"i", {"running", ""}}}},
        ParseCase{"LabelValueImitatesARecord",
                  "[" + record(R"(["j"])", R"("running")", R"({"evil":"\"}, {\"Names\":[\"k\"],\"State\":\"running\"}]\n[{"})") +
                      "]",
                  {{"j", {"running", ""}}}},
        ParseCase{"ValueNotHex", record(R"("g")", R"("running")", R"({"torvo.recipe":"xyz"})"), {{"g", {"running", ""}}}},
        ParseCase{"HexThenLetter", record(R"("h")", R"("running")", R"({"torvo.recipe":"12aFz9"})"),
                  {{"h", {"running", "12aF"}}}},
        ParseCase{"LabelNotText", record(R"("h")", R"("running")", R"({"torvo.recipe":12})"), {{"h", {"running", ""}}}},
        ParseCase{"RecordsThatAreNotReadSkipped",
                  "lonely\n" + record(R"("a")", R"(5)") + "\n" + record(R"(7)", R"("running")") + "\n{\"Names\":\"x\",}\n" +
                      record(R"("b")", R"("created")") + "\n",
                  {{"b", {"created", ""}}}},
        ParseCase{"LaterRecordWins", record(R"("j")", R"("exited")") + "\n" + record(R"("j")", R"("running")", R"({"torvo.recipe":"9"})"),
                  {{"j", {"running", "9"}}}},
        ParseCase{"CaseSensitiveNames", record(R"("K")", R"("running")") + "\r\n" + record(R"("k")", R"("exited")") + "\r\n",
                  {{"K", {"running", ""}}, {"k", {"exited", ""}}}},
        ParseCase{"DockerPorts",
                  record(R"("p")", R"("running")", "{}", R"("0.0.0.0:8080->80/tcp, [::1]:8081->81/tcp, 9000/tcp, 127.0.0.1:7000-7001->7000-7001/tcp")"),
                  {{"p", {"running", "", {{8080, 80}, {8081, 81}}}}}},
        ParseCase{"PodmanPorts",
                  "[" + record(R"(["p"])", R"("running")", "{}",
                               R"([{"host_ip":"127.0.0.1","container_port":80,"host_port":8080,"range":1,"protocol":"tcp"},{"container_port":81,"host_port":0}])") +
                      "]",
                  {{"p", {"running", "", {{8080, 80}}}}}}),
    [](const auto& info) { return info.param.name; });

// ContainerListReader takes the output one line at a time. After each line the test records how
// many containers it holds, which shows when each record is taken.
TEST(ContainerListReader, TakesEachRecordOnceItIsWhole) {
  ContainerListReader reader;
  std::vector<std::size_t> counts;
  for (const std::string_view line : split_lines(podman_431_list)) {
    reader.read(line);
    counts.push_back(reader.containers().size());
  }
  // The first record closes on its line "  },", the second on "  }", before the closing "]".
  const auto first = std::find(counts.begin(), counts.end(), 1u);
  // If no line brought the count to one, the reader never took the first record.
  ASSERT_NE(first, counts.end());
  // Turns the iterator back into an index into the same split, to find the line at which the first
  // record appeared.
  EXPECT_EQ(split_lines(podman_431_list)[static_cast<std::size_t>(first - counts.begin())], "  },");
  // By the next-to-last line, both records are already counted. The reader does not wait for the
  // end of the array.
  EXPECT_EQ(counts[counts.size() - 2], 2u);
  // Reading line by line must give the same map as parse_container_list on the whole output.
  EXPECT_EQ(reader.containers(), parse_container_list(podman_431_list));
}

// Podman gets its json format. Docker gets a template that prints one JSON object per line,
// passing every field through json. Quotes, line breaks or tabs inside label values therefore stay
// inside their string and cannot start a fake record. Only the torvo.recipe label is asked for.
TEST(ContainerListArguments, EveryFieldEscaped) {
  EXPECT_EQ(container_list_arguments("podman"), (std::vector<std::string>{"ps", "-a", "--format", "json"}));
  EXPECT_EQ(container_list_arguments("docker"),
            (std::vector<std::string>{
                "ps", "-a", "--format",
                R"({"Names":{{json .Names}},"State":{{json .State}},"Labels":{"torvo.recipe":{{json (.Label "torvo.recipe")}}},"Ports":{{json .Ports}}})"}));
}

// One state field as a runtime prints it and the state word container_state_word must return for
// it.
struct StateCase {
  std::string field;
  std::string word;
  friend void PrintTo(const StateCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }
};

// Fixture for the status-text-to-word mapping.
class StateWord : public ::testing::TestWithParam<StateCase> {};

// Text starting with "Up" (in any case, after trimming) means running, and "Exited (...)" means
// exited. Other single words are lowered: "upgrading" stays "upgrading", so "up" must be a whole
// word to mean running. An empty field gives an empty word.
TEST_P(StateWord, ReadsOldAndNewPodmanAlike) { EXPECT_EQ(container_state_word(GetParam().field), GetParam().word); }

// Podman before 4.6 prints its status text where Docker and newer Podman print the word.
INSTANTIATE_TEST_SUITE_P(
    Fields, StateWord,
    ::testing::Values(StateCase{"running", "running"}, StateCase{"Up 5 seconds ago", "running"},
                      StateCase{" up About a minute ago ", "running"}, StateCase{"Up", "running"},
                      StateCase{"Exited (0) 3 seconds ago", "exited"}, StateCase{"exited", "exited"},
                      StateCase{"Exited (137) 2 hours ago", "exited"}, StateCase{"Created", "created"},
                      StateCase{"Paused", "paused"}, StateCase{"upgrading", "upgrading"},
                      StateCase{"Stopping", "stopping"}, StateCase{"", ""}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in test names. The index prefix keeps
      // the names unique and gives the empty field the valid name "Field11_".
      std::string name = "Field" + std::to_string(info.index) + "_";
      // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
      for (char c : info.param.field) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---------------------------------------------------------------- the choice

TEST(ChooseRuntime, PodmanAnswersAndDockerIsNotAsked) {
  // Only Podman is scripted. If choose_runtime tried Docker, the runner would have no reply for
  // it.
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-x\trunning\tmap[torvo.recipe:1]\n")));
  auto choice = choose_runtime(runner);
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ(choice->runtime.command, "podman");
  EXPECT_EQ(choice->runtime.display_name, "Podman");
  EXPECT_EQ(choice->containers, (ContainerMap{{"torvo-x", {"running", "1"}}}));
  // Exactly one run line, the Podman list call: once Podman answers, Docker is never asked.
  EXPECT_EQ(runner.run_lines(), std::vector<std::string>{"podman " + ps_args[0] + " -a --format " + ps_args[3]});
}

// Podman is not found, so choose_runtime falls through to Docker and takes Docker's containers.
TEST(ChooseRuntime, DockerAnswersWhenPodmanDoesNot) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  runner.on("docker", {"ps"}, ScriptedRunner::ok(ps_json("torvo-y\texited\ttorvo.recipe=2\n")));
  auto choice = choose_runtime(runner);
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ(choice->runtime, (ContainerRuntime{"docker", "Docker"}));
  EXPECT_EQ(choice->containers, (ContainerMap{{"torvo-y", {"exited", "2"}}}));
  // Two runs: Podman's failed list, then Docker's.
  EXPECT_EQ(runner.runs().size(), 2u);
}

// One pair of Podman and Docker outcomes, and the full error text choose_runtime must return when
// both fail.
struct ChoiceCase {
  std::string name;
  ScriptedRunner::Reply podman;
  ScriptedRunner::Reply docker;
  std::string message;
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class ChooseRuntimeFails : public ::testing::TestWithParam<ChoiceCase> {};

// Each runtime answers its own list call, so the message has to combine both outcomes.
TEST_P(ChooseRuntimeFails, GivesTheWholeMessage) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, GetParam().podman);
  runner.on("docker", {"ps"}, GetParam().docker);
  auto choice = choose_runtime(runner);
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(), GetParam().message);
}

// The message has a header, one line per runtime in the order Podman then Docker, and a last line.
// The last line is "Set it up with: zelk setup" only when neither runtime is installed; otherwise
// it is "Start it and try again.". An installed runtime's line carries its start hint, followed by
// the "It said" line when its error text had one. A timeout or OS failure shows its reason in
// parentheses as "did not answer".
INSTANTIATE_TEST_SUITE_P(
    Branches, ChooseRuntimeFails,
    ::testing::Values(
        ChoiceCase{"NeitherInstalled", std::unexpected(RunError::not_found()),
                   std::unexpected(RunError::not_found()),
                   "No usable container runtime was found.\n"
                   "  Podman is not installed.\n"
                   "  Docker is not installed.\n"
                   "Set it up with: zelk setup"},
        ChoiceCase{"PodmanStoppedDockerMissing",
                   ScriptedRunner::failed(125, "Error: unable to connect to Podman socket\n  \n"),
                   std::unexpected(RunError::not_found()),
                   "No usable container runtime was found.\n"
                   "  Podman is installed but not running." + podman_hint +
                       "\n    It said: Error: unable to connect to Podman socket\n"
                   "  Docker is not installed.\n"
                   "Start it and try again."},
        ChoiceCase{"PodmanTimedOut", std::unexpected(RunError::timed_out()),
                   std::unexpected(RunError::not_found()),
                   "No usable container runtime was found.\n"
                   "  Podman is installed but did not answer (no answer in time)." + podman_hint + "\n"
                   "  Docker is not installed.\n"
                   "Start it and try again."},
        ChoiceCase{"DockerStoppedSilently", std::unexpected(RunError::not_found()),
                   ScriptedRunner::failed(1, ""),
                   "No usable container runtime was found.\n"
                   "  Podman is not installed.\n"
                   "  Docker is installed but not running." + docker_hint + "\n"
                   "Start it and try again."},
        ChoiceCase{"DockerOsFailure", std::unexpected(RunError::not_found()),
                   std::unexpected(RunError::os("Permission denied (os error 13)")),
                   "No usable container runtime was found.\n"
                   "  Podman is not installed.\n"
                   "  Docker is installed but did not answer (Permission denied (os error 13))." +
                       docker_hint + "\n"
                   "Start it and try again."}),
    [](const auto& info) { return info.param.name; });

// runtime_start_hint must give the same text choose_runtime appends.
TEST(RuntimeStartHint, ForEachRuntime) {
  EXPECT_EQ(runtime_start_hint("podman"), podman_hint);
  EXPECT_EQ(runtime_start_hint("docker"), docker_hint);
}

// ---------------------------------------------------------------- checked runs

struct SuffixCase {
  // An error text and the "It said" suffix it must give.
  std::string name;
  std::string errors;
  std::string suffix;
  friend void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }
};

class ItSaid : public ::testing::TestWithParam<SuffixCase> {};

// The suffix quotes only the last line that is not blank, trimmed, after a line break and four
// spaces. It is empty when no such line exists.
TEST_P(ItSaid, QuotesTheLastMeaningfulLine) { EXPECT_EQ(it_said_suffix(GetParam().errors), GetParam().suffix); }

// "\r" line ends are handled like "\n". Colour escape sequences are removed, so a line holding
// only colour codes counts as blank. Other control bytes appear as \xNN text, for example the bell
// byte becoming \x07.
INSTANTIATE_TEST_SUITE_P(
    Texts, ItSaid,
    ::testing::Values(SuffixCase{"Empty", "", ""}, SuffixCase{"OnlyBlanks", "  \n\t\n \n", ""},
                      SuffixCase{"TrailingEmptyLines", "warning: x\nError: no such container\n\n\n",
                                 "\n    It said: Error: no such container"},
                      SuffixCase{"CarriageReturn", "first\r\n  last one \r\n", "\n    It said: last one"},
                      SuffixCase{"NoLineFeed", "only", "\n    It said: only"},
                      // Colours go (a line of colour codes alone is blank); other controls show as escapes.
                      SuffixCase{"TerminalCodes", "\x1b[1;31mERROR\x1b[0m disk full\a\n\x1b[0m \n",
                                 "\n    It said: ERROR disk full\\x07"}),
    [](const auto& info) { return info.param.name; });

// On a zero exit, run_checked succeeds and drops the output ("torvo-a" here); it is not returned.
TEST(RunChecked, SucceedsOnZeroAndDropsTheOutput) {
  ScriptedRunner runner;
  runner.on("podman", {"stop"}, ScriptedRunner::ok("torvo-a\n"));
  EXPECT_TRUE(run_checked(runner, "podman", {"stop", "torvo-a"}));
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"stop", "torvo-a"}));
  EXPECT_FALSE(runs[0].attached);
  // Detached and limited to 120 seconds, longer than the 15 seconds given to the list call.
  EXPECT_EQ(runs[0].limit, 120s);
}

// A scripted reply and the error message expected for it.
struct CheckedCase {
  std::string name;
  ScriptedRunner::Reply reply;
  std::string message;
  friend void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }
};

class RunCheckedFails : public ::testing::TestWithParam<CheckedCase> {};

// The empty argument prefix matches any docker run, so the reply applies to "rm -f torvo-a".
TEST_P(RunCheckedFails, NamesTheCommand) {
  ScriptedRunner runner;
  runner.on("docker", {}, GetParam().reply);
  auto result = run_checked(runner, "docker", {"rm", "-f", "torvo-a"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().message);
}

// The message quotes the whole command line. A runner error puts its reason in parentheses. An
// exit, with or without an exit code, ends in "failed." plus the "It said" suffix, and the exit
// code itself is not named.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunCheckedFails,
    ::testing::Values(
        CheckedCase{"NotFound", std::unexpected(RunError::not_found()),
                    "\"docker rm -f torvo-a\" failed (the program was not found)."},
        CheckedCase{"TimedOut", std::unexpected(RunError::timed_out()),
                    "\"docker rm -f torvo-a\" failed (no answer in time)."},
        CheckedCase{"ExitWithErrors", ScriptedRunner::failed(1, "Error: boom\n\n"),
                    "\"docker rm -f torvo-a\" failed.\n    It said: Error: boom"},
        CheckedCase{"ExitWithBlankErrors", ScriptedRunner::failed(2, " \n \n"),
                    "\"docker rm -f torvo-a\" failed."},
        CheckedCase{"NoExitCode", RunOutput{"", "Killed\n", std::nullopt},
                    "\"docker rm -f torvo-a\" failed.\n    It said: Killed"}),
    [](const auto& info) { return info.param.name; });

// The program is always followed by a space before the joined arguments, so with none the quote
// ends in "podman ". The tail is appended exactly as given, including its full stop.
TEST(FailedCommandMessage, KeepsTheBlankWithoutArguments) {
  EXPECT_EQ(failed_command_message("podman", {}, "."), "\"podman \" failed.");
  EXPECT_EQ(failed_command_message("podman", {"image", "exists", "x:1"}, " (why)."),
            "\"podman image exists x:1\" failed (why).");
}

// Reuses CheckedCase for run_attached_checked, whose messages differ from run_checked's.
class RunAttachedChecked : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(RunAttachedChecked, NamesOnlyTheFirstThreeArguments) {
  ScriptedRunner runner;
  runner.on("podman", {"volume"}, GetParam().reply);
  // Five arguments. The error message must name only the first three, so the output path is left
  // out.
  const std::vector<std::string> args{"volume", "export", "torvo-n8n-data", "-o", "/backup/n8n.tar"};
  auto result = run_attached_checked(runner, "podman", args);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().message);
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].attached);
  // ErrorsOnly mode and an empty environment distinguish these runs from container starts and
  // Podman steps.
  EXPECT_EQ(runs[0].mode, AttachMode::ErrorsOnly);
  EXPECT_TRUE(runs[0].environment.empty());
  EXPECT_EQ(runs[0].args, args);
}

// The exit code is named. The unsigned constant, cast to a 32-bit signed value, wraps to the
// negative number shown, and the message prints it signed. With no exit code, the message says the
// process was stopped by a signal.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunAttachedChecked,
    ::testing::Values(
        CheckedCase{"ExitCode", ScriptedRunner::failed(125),
                    "\"podman volume export torvo-n8n-data\" failed (exit code 125)."},
        CheckedCase{"NegativeExitCode", ScriptedRunner::failed(static_cast<std::int32_t>(0xC0000005u)),
                    "\"podman volume export torvo-n8n-data\" failed (exit code -1073741819)."},
        CheckedCase{"Signal", RunOutput{"", "", std::nullopt},
                    "\"podman volume export torvo-n8n-data\" failed (stopped by a signal)."},
        CheckedCase{"NotFound", std::unexpected(RunError::not_found()),
                    "\"podman volume export torvo-n8n-data\" failed (the program was not found)."}),
    [](const auto& info) { return info.param.name; });

// Exit code zero with no output counts as success.
TEST(RunAttachedChecked, SucceedsOnZero) {
  ScriptedRunner runner;
  runner.on("docker", {"volume"}, ScriptedRunner::ok());
  EXPECT_TRUE(run_attached_checked(runner, "docker", {"volume", "import", "v", "/f.tar"}));
}

// With a single argument, the message names the program and that argument alone.
TEST(RunAttachedChecked, FewerArgumentsNameWhatThereIs) {
  ScriptedRunner runner;
  runner.on("docker", {}, ScriptedRunner::failed(1));
  auto result = run_attached_checked(runner, "docker", {"volume"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "\"docker volume\" failed (exit code 1).");
}

// run_container_start adds the app's display name to the failure and names only the program and
// "run".
class RunContainerStart : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(RunContainerStart, NamesTheAppAndOnlyRun) {
  ScriptedRunner runner;
  runner.on("podman", {"run"}, GetParam().reply);
  const std::vector<std::string> args{"run", "-d", "--name", "torvo-n8n", "-e", "SECRET", "n8n:1"};
  // The environment passed in must reach the runner unchanged; the "-e SECRET" argument carries
  // only the variable name.
  const EnvPairs environment{{"SECRET", "abcd"}};
  auto result = run_container_start(runner, "podman", "n8n", args, environment);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().message);
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].attached);
  EXPECT_EQ(runs[0].mode, AttachMode::ErrorsOnly);
  EXPECT_EQ(runs[0].environment, environment);
  EXPECT_EQ(runs[0].args, args);
}

// Only the exit-code case adds "see the output above". With a signal or an OS failure there is no
// output to point at.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunContainerStart,
    ::testing::Values(
        CheckedCase{"ExitCode", ScriptedRunner::failed(125),
                    "n8n could not be started: \"podman run\" failed (exit code 125); see the output above."},
        CheckedCase{"Signal", RunOutput{"", "", std::nullopt},
                    "n8n could not be started: \"podman run\" failed (stopped by a signal)."},
        CheckedCase{"OsFailure", std::unexpected(RunError::os("Bad thing (os error 2)")),
                    "n8n could not be started: \"podman run\" failed (Bad thing (os error 2))."}),
    [](const auto& info) { return info.param.name; });

// A zero exit succeeds even with an empty environment.
TEST(RunContainerStart, SucceedsOnZero) {
  ScriptedRunner runner;
  runner.on("docker", {"run"}, ScriptedRunner::ok());
  EXPECT_TRUE(run_container_start(runner, "docker", "Gitea", {"run", "x:1"}, {}));
}

// Where the runner is hidden (the window program's), nobody saw the output of an attached run:
// the message quotes what the program said last, where the console's points at the output.
TEST(AttachedRunMessages, QuoteWhatAHiddenRunSaid) {
  // A one-line error. It is quoted whole after "It said:", with the trailing line break dropped.
  const std::string busy = "Error: cannot listen on the TCP port: listen tcp4 127.0.0.1:34999: bind: address already "
                           "in use";
  // Each case gives one reply and the message expected from each of the three attached-run
  // functions.
  struct Case {
    std::string name;
    std::expected<RunOutput, RunError> reply;
    std::string start;   // the message of run_container_start
    std::string export_; // of run_attached_checked
    std::string step;    // of run_podman_step
  };
  // In each case the "see the output above" ending is replaced by a quote of the last line said.
  // When errors are empty, the last line of standard output is quoted instead, as in "OutputLast".
  // The step message never names an exit code.
  const std::vector<Case> cases{
      {"ExitCode", ScriptedRunner::failed(126, busy + "\n"),
       "Busy Box could not be started: \"podman run\" failed (exit code 126).\n    It said: " + busy,
       "\"podman volume export torvo-n8n-data\" failed (exit code 126).\n    It said: " + busy,
       "Podman could not be set up: \"podman machine init\" failed.\n    It said: " + busy},
      {"SaidNothing", ScriptedRunner::failed(125, " \n"),
       "Busy Box could not be started: \"podman run\" failed (exit code 125).",
       "\"podman volume export torvo-n8n-data\" failed (exit code 125).",
       "Podman could not be set up: \"podman machine init\" failed."},
      {"OutputLast", RunOutput{"Trying to pull ...\nFailed\n", "", 125},
       "Busy Box could not be started: \"podman run\" failed (exit code 125).\n    It said: Failed",
       "\"podman volume export torvo-n8n-data\" failed (exit code 125).\n    It said: Failed",
       "Podman could not be set up: \"podman machine init\" failed.\n    It said: Failed"},
      {"Signal", RunOutput{"", "Killed\n", std::nullopt},
       "Busy Box could not be started: \"podman run\" failed (stopped by a signal).\n    It said: Killed",
       "\"podman volume export torvo-n8n-data\" failed (stopped by a signal).\n    It said: Killed",
       "Podman could not be set up: \"podman machine init\" failed.\n    It said: Killed"},
      {"NotStarted", std::unexpected(RunError::not_found()),
       "Busy Box could not be started: \"podman run\" failed (the program was not found).",
       "\"podman volume export torvo-n8n-data\" failed (the program was not found).",
       "Podman could not be set up: \"podman machine init\" failed (the program was not found)."},
  };
  // A new runner per case, so the recorded runs of one case do not leak into the next.
  for (const Case& c : cases) {
    ScriptedRunner runner;
    // keeps_output makes the runner behave like the hidden one, with an attached run's output kept
    // for the message.
    runner.keeps_output = true;
    // One reply for every podman run, so all three functions meet the same outcome.
    runner.on("podman", {}, c.reply);
    const std::vector<std::string> run_args{"run", "-d", "--name", "torvo-busy-box", "busy:1"};
    EXPECT_EQ(run_container_start(runner, "podman", "Busy Box", run_args, {{"SECRET", "x"}}).error(), c.start)
        << c.name;
    const std::vector<std::string> export_args{"volume", "export", "torvo-n8n-data", "-o", "/backup/n8n.tar"};
    EXPECT_EQ(run_attached_checked(runner, "podman", export_args).error(), c.export_) << c.name;
    EXPECT_EQ(run_podman_step(runner, "machine", "init", "Podman could not be set up").error(), c.step) << c.name;
    // Attached runs are recorded with the "attached: " prefix, in call order.
    EXPECT_EQ(runner.run_lines(),
              (std::vector<std::string>{"attached: podman run -d --name torvo-busy-box busy:1",
                                        "attached: podman volume export torvo-n8n-data -o /backup/n8n.tar",
                                        "attached: podman machine init"}))
        << c.name;
  }
}

// ---------------------------------------------------------------- Podman's machine

TEST(UsesPodmanMachine, EveryPlatformButLinux) {
  // Only on Linux does Podman run without a machine. The other two platform names need one.
  EXPECT_FALSE(uses_podman_machine("linux"));
  EXPECT_TRUE(uses_podman_machine("windows"));
  EXPECT_TRUE(uses_podman_machine("macos"));
}

// A Podman step runs attached in Interactive mode with no environment. Its arguments are just the
// two words passed in.
TEST(RunPodmanStep, IsInteractiveWithoutEnvironment) {
  ScriptedRunner runner;
  runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  EXPECT_TRUE(run_podman_step(runner, "machine", "start", "Podman could not be started"));
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].attached);
  EXPECT_EQ(runs[0].mode, AttachMode::Interactive);
  EXPECT_TRUE(runs[0].environment.empty());
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"machine", "start"}));
}

// Each reply given with once answers a single run, in order, so the three calls see an exit code,
// a signal and a timeout.
TEST(RunPodmanStep, Failures) {
  ScriptedRunner runner;
  runner.once("podman", {"machine"}, ScriptedRunner::failed(125));
  runner.once("podman", {"machine"}, RunOutput{"", "", std::nullopt});
  runner.once("podman", {"machine"}, std::unexpected(RunError::timed_out()));
  const std::string what = "Podman could not be set up";
  // Exit code and signal give the same step message, pointing at the output above.
  EXPECT_EQ(run_podman_step(runner, "machine", "init", what).error(),
            "Podman could not be set up: \"podman machine init\" failed; see the output above.");
  EXPECT_EQ(run_podman_step(runner, "machine", "init", what).error(),
            "Podman could not be set up: \"podman machine init\" failed; see the output above.");
  // A runner error gives its reason instead, since the program produced no output.
  EXPECT_EQ(run_podman_step(runner, "machine", "init", what).error(),
            "Podman could not be set up: \"podman machine init\" failed (no answer in time).");
}

// Collects the progress texts start_podman_machine reports.
struct Progress {
  std::vector<std::string> texts;
  // The callback captures this, so the Progress object must outlive every call of the function it
  // returns.
  ProgressFn fn() {
    return [this](std::string_view text) { texts.emplace_back(text); };
  }
};

// If the list call succeeds, or the program is missing, or the call times out, there is no stopped
// Podman to start. The function returns false after that single run and reports nothing.
TEST(StartPodmanMachine, DoesNothingUnlessPodmanIsStopped) {
  for (const ScriptedRunner::Reply& reply :
       {ScriptedRunner::Reply(ScriptedRunner::ok()), ScriptedRunner::Reply(std::unexpected(RunError::not_found())),
        ScriptedRunner::Reply(std::unexpected(RunError::timed_out()))}) {
    ScriptedRunner runner;
    runner.on("podman", {"ps"}, reply);
    Progress progress;
    auto started = start_podman_machine(runner, progress.fn(), true);
    ASSERT_TRUE(started);
    EXPECT_FALSE(*started);
    EXPECT_EQ(runner.runs().size(), 1u);
    EXPECT_TRUE(progress.texts.empty());
  }
}

// A failing list call leads to the machine list. Since it names a machine, start runs even though
// creating one is not allowed, and the result is true.
TEST(StartPodmanMachine, StartsAListedMachine) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::failed(125, "Error: cannot connect\n"));
  runner.on("podman", {"machine", "list"}, ScriptedRunner::ok("podman-machine-default\n"));
  runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  Progress progress;
  auto started = start_podman_machine(runner, progress.fn(), false);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(*started);
  EXPECT_EQ(progress.texts, std::vector<std::string>{"Starting Podman ..."});
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 3u);
  // The second run is the machine list, detached, with the same 15-second limit as the container
  // list.
  EXPECT_EQ(runs[1].args, machine_list_args);
  EXPECT_EQ(runs[1].limit, 15s);
  EXPECT_FALSE(runs[1].attached);
  EXPECT_EQ(runner.run_lines()[2], "attached: podman machine start");
}

// A blank machine list means no machine. With creation allowed, init runs before start, and each
// step reports its text first.
TEST(StartPodmanMachine, MakesAMissingMachineWhenAllowed) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.on("podman", {"machine", "list"}, ScriptedRunner::ok(" \n"));
  runner.on("podman", {"machine", "init"}, ScriptedRunner::ok());
  runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  Progress progress;
  auto started = start_podman_machine(runner, progress.fn(), true);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(*started);
  EXPECT_EQ(progress.texts, (std::vector<std::string>{
                                "Setting up Podman for its first use. This downloads its system once ...",
                                "Starting Podman ..."}));
  const auto lines = runner.run_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "attached: podman machine init");
  EXPECT_EQ(lines[3], "attached: podman machine start");
}

// With creation not allowed and no machine listed, the function refuses. It stops after the two
// detached runs, reports no progress and runs no init.
TEST(StartPodmanMachine, RefusesToMakeAMachineInPlaceOfALostOne) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.on("podman", {"machine", "list"}, ScriptedRunner::ok(""));
  Progress progress;
  auto started = start_podman_machine(runner, progress.fn(), false);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Podman's machine is gone, and with it the apps and their data. Run: zelk setup\n"
            "  Nothing was created in its place. \"zelk setup\" makes a new machine; the apps then start empty.");
  EXPECT_TRUE(progress.texts.empty());
  EXPECT_EQ(runner.runs().size(), 2u);
}

// A failed init returns its step message, and start is never run. The one progress text is the
// setup notice sent before init.
TEST(StartPodmanMachine, AFailedInitStopsTheSteps) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.on("podman", {"machine", "list"}, ScriptedRunner::ok(""));
  runner.on("podman", {"machine", "init"}, ScriptedRunner::failed(1));
  Progress progress;
  auto started = start_podman_machine(runner, progress.fn(), true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Podman could not be set up: \"podman machine init\" failed; see the output above.");
  EXPECT_EQ(runner.runs().size(), 3u);
  EXPECT_EQ(progress.texts.size(), 1u);
}

// A failing machine list is not read as "no machine": init is skipped and start is tried. A
// failing start gives its own step message.
TEST(StartPodmanMachine, AFailedMachineListStillTriesTheStart) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.on("podman", {"machine", "list"}, ScriptedRunner::failed(1, "oops"));
  runner.on("podman", {"machine", "start"}, ScriptedRunner::failed(125));
  Progress progress;
  auto started = start_podman_machine(runner, progress.fn(), true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Podman could not be started: \"podman machine start\" failed; see the output above.");
  EXPECT_EQ(progress.texts, std::vector<std::string>{"Starting Podman ..."});
}

// A timed-out machine list also goes straight to start, and a successful start gives true.
TEST(StartPodmanMachine, ATimedOutMachineListStillTriesTheStart) {
  ScriptedRunner runner;
  runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.on("podman", {"machine", "list"}, std::unexpected(RunError::timed_out()));
  runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  Progress progress;
  auto started = start_podman_machine(runner, progress.fn(), false);
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
}

// The message choose_runtime gives when Podman's list exits with a code and Docker is missing.
// Several ensure_runtime tests expect it.
const std::string no_runtime_podman_stopped =
    "No usable container runtime was found.\n"
    "  Podman is installed but not running." + podman_hint + "\n"
    "  Docker is not installed.\n"
    "Start it and try again.";

// No platform is set here. The failed choice comes back unchanged after the two list calls, with
// no machine step and nothing printed.
TEST(EnsureRuntime, OnLinuxAFailedChoiceIsReturnedAtOnce) {
  TestFolder home;
  TestContext fake(home.path());
  fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  auto choice = ensure_runtime(fake.context());
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(), no_runtime_podman_stopped);
  EXPECT_EQ(fake.runner.runs().size(), 2u);
  EXPECT_EQ(fake.output.text, "");
}

// On Windows, if Podman answers at once, no machine step follows and only one run is recorded.
TEST(EnsureRuntime, AnswersWithoutMachineSteps) {
  TestFolder home;
  TestContext fake(home.path());
  fake.platform = "windows";
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-a\trunning\t\n")));
  auto choice = ensure_runtime(fake.context());
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->runtime.command, "podman");
  EXPECT_EQ(fake.runner.runs().size(), 1u);
}

// Podman's second list call finds no program, so no machine is started and the message from the
// first choice is returned.
TEST(EnsureRuntime, NothingToStartGivesTheFirstMessage) {
  TestFolder home;
  TestContext fake(home.path());
  fake.platform = "windows";
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("docker", {"ps"}, ScriptedRunner::failed(1, "error during connect\n"));
  auto choice = ensure_runtime(fake.context());
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(),
            "No usable container runtime was found.\n"
            "  Podman is not installed.\n"
            "  Docker is installed but not running." + docker_hint + "\n    It said: error during connect\n"
            "Start it and try again.");
  EXPECT_EQ(fake.runner.runs().size(), 3u);  // the choice, then Podman's list once more
  EXPECT_EQ(fake.output.text, "");
}

// An app folder without a .env file counts as holding no data, so a missing machine may be
// created. The run order shows the failed choice, start_podman_machine's own list call, the
// machine list, init and start, and then a new choice whose list gives the containers.
TEST(EnsureRuntime, MakesAndStartsTheMachineWhenNoAppHasData) {
  TestFolder home;
  // An empty folder under apps, so the check for app data finds nothing.
  std::filesystem::create_directories(home.path() / "apps" / "n8n");  // a folder without settings
  TestContext fake(home.path());
  fake.platform = "windows";
  fake.runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  fake.runner.once("docker", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  // After the three once replies are used up, every later podman list call gets this answer.
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-n8n\texited\t\n")));
  fake.runner.on("podman", {"machine", "list"}, ScriptedRunner::ok(""));
  fake.runner.on("podman", {"machine", "init"}, ScriptedRunner::ok());
  fake.runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  auto choice = ensure_runtime(fake.context());
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ(choice->containers, (ContainerMap{{"torvo-n8n", {"exited", ""}}}));
  // Each progress text reaches the output followed by a line break.
  EXPECT_EQ(fake.output.text,
            "Setting up Podman for its first use. This downloads its system once ...\n"
            "Starting Podman ...\n");
  const std::string ps = "podman ps -a --format " + ps_args[3];
  EXPECT_EQ(fake.runner.run_lines(),
            (std::vector<std::string>{ps, "docker ps -a --format " + container_list_arguments("docker")[3], ps,
                                      "podman machine list --format {{.Name}}",
                                      "attached: podman machine init", "attached: podman machine start", ps}));
}

// A .env file in an app folder shows that the lost machine held data. ensure_runtime must then
// refuse to create a new machine.
TEST(EnsureRuntime, AnAppWithSettingsForbidsANewMachine) {
  TestFolder home;
  std::filesystem::create_directories(home.path() / "apps" / "gitea");
  ASSERT_TRUE(write_file_atomically(home.path() / "apps" / "gitea" / ".env", "TORVO_PORT=3000\n"));
  TestContext fake(home.path());
  fake.platform = "macos";
  fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("podman", {"machine", "list"}, ScriptedRunner::ok("\n"));
  auto choice = ensure_runtime(fake.context());
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(),
            "Podman's machine is gone, and with it the apps and their data. Run: zelk setup\n"
            "  Nothing was created in its place. \"zelk setup\" makes a new machine; the apps then start empty.");
  EXPECT_EQ(fake.output.text, "");
  // No run was attached, so neither init nor start was attempted.
  for (const RecordedRun& run : fake.runner.runs()) EXPECT_FALSE(run.attached);
}

// After the machine has been started, the choice runs again, and Podman's list now times out. The
// error is the one from that second choice ("did not answer"), not the first ("not running").
TEST(EnsureRuntime, AStartedMachineThatStillFailsGivesTheNewMessage) {
  TestFolder home;
  TestContext fake(home.path());
  fake.platform = "windows";
  fake.runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  fake.runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::timed_out()));
  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("podman", {"machine", "list"}, ScriptedRunner::ok("default\n"));
  fake.runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  auto choice = ensure_runtime(fake.context());
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(),
            "No usable container runtime was found.\n"
            "  Podman is installed but did not answer (no answer in time)." + podman_hint + "\n"
            "  Docker is not installed.\n"
            "Start it and try again.");
  // The start step still reported its progress before the second choice failed.
  EXPECT_EQ(fake.output.text, "Starting Podman ...\n");
}

// ---------------------------------------------------------------- advice on Windows

const std::string wsl_advice =
    "\n  Windows' Linux subsystem (WSL), which Podman needs, is not ready. Open PowerShell as "
    "administrator and run: wsl --install\n  Then restart the computer and run \"zelk setup\" again, "
    "or press \"Set up Podman\" in the Zelk window.";

// Off Windows, check_wsl returns an empty string without running anything.
TEST(CheckWsl, EmptyOffWindows) {
  TestFolder home;
  for (const char* platform : {"macos", "linux"}) {
    TestContext fake(home.path());
    fake.platform = platform;
    EXPECT_EQ(check_wsl(fake.context()), "");
    EXPECT_TRUE(fake.runner.runs().empty());
  }
}

// On Windows, check_wsl runs "wsl --status" with a 20-second limit. A missing program, a nonzero
// exit, a signal or a timeout all give the same install advice.
TEST(CheckWsl, AdviceWhenWslIsMissingOrFails) {
  TestFolder home;
  for (const ScriptedRunner::Reply& reply :
       {ScriptedRunner::Reply(std::unexpected(RunError::not_found())), ScriptedRunner::Reply(ScriptedRunner::failed(1)),
        ScriptedRunner::Reply(RunOutput{"", "", std::nullopt}),
        ScriptedRunner::Reply(std::unexpected(RunError::timed_out()))}) {
    TestContext fake(home.path());
    fake.platform = "windows";
    fake.runner.on("wsl", {}, reply);
    EXPECT_EQ(check_wsl(fake.context()), wsl_advice);
    const auto runs = fake.runner.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"--status"});
    EXPECT_EQ(runs[0].limit, 20s);
  }
}

// When wsl answers, the advice turns to virtualization and ends with help_address.
TEST(CheckWsl, VirtualizationAdviceWhenWslAnswers) {
  TestFolder home;
  TestContext fake(home.path());
  fake.platform = "windows";
  fake.runner.on("wsl", {"--status"}, ScriptedRunner::ok("Default Version: 2\n"));
  const std::string advice = check_wsl(fake.context());
  const std::string head =
      "\n  If the output above mentions virtualization, turn it on in the computer's firmware settings "
      "(BIOS or UEFI). Then restart the computer and run \"zelk setup\" again. Help: ";
  // On failure the whole advice is printed, so a changed wording is easy to see.
  ASSERT_TRUE(advice.starts_with(head)) << advice;
  const std::string address = advice.substr(head.size());
  EXPECT_EQ(address, help_address);
  EXPECT_TRUE(address.starts_with("https://"));
  EXPECT_TRUE(address.ends_with("/help/"));
  EXPECT_EQ(address.find('/', 8), address.size() - 6);  // the path is exactly "/help/"
}

}  // namespace
}  // namespace zelk
