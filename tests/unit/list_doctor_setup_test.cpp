/*
 * Drives the list, doctor and setup commands through run_command against scripted runtime calls
 * and checks what they print or return as an error. Each test builds a TestFolder home and a
 * TestContext over recipes made by app, registers answers on the context's runner keyed by program
 * and leading arguments, then runs one command. The answers decide which runtime is picked and in
 * what state each app is. The list tests also record the readiness probes the command makes; the
 * setup tests read the recorded runs to check the order of install and machine steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ps_output.h"
#include "envfile.h"
#include "platform.h"
#include "probes_in_flight.h"
#include "test_context.h"
#include "test_folder.h"
#include "zelk/commands.h"

namespace zelk {
namespace {

// Builds the expected last line of the Windows setup, the podman ps call in this output format.
const std::string ps_format = "json";
// Follows "Podman is installed but not running." in the runtime errors below, so each expected
// message is built from it rather than repeating it.
const std::string podman_hint = " Start it with: podman machine start (the first time: podman machine init)";

// Each recipe gets a "torvo-" container named from its id and one more container per helper named
// from id and helper. For example, app("gitea", 3000, {"db"}) expects torvo-gitea and
// torvo-gitea-db. built_in defaults to true, so only an explicit false counts as an added recipe
// in the doctor tests.
Recipe app(std::string id, std::uint16_t port, std::vector<std::string> helpers = {}, bool built_in = true) {
  Recipe recipe;
  recipe.id = id;
  recipe.name = "Name of " + id;
  recipe.container = "torvo-" + id;
  recipe.port = port;
  recipe.ready = "/ready";
  recipe.open = "/";
  recipe.built_in = built_in;
  for (const std::string& helper : helpers) {
    RecipeService service;
    service.name = helper;
    service.container = "torvo-" + id + "-" + helper;
    recipe.helpers.push_back(service);
  }
  return recipe;
}

// Makes the missing parent folders first, so a settings file can be placed in a fresh home. Binary
// mode writes the text byte for byte.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// ---------------------------------------------------------------- list

TEST(ListCommand, ShowsEveryStateWithItsAddress) {
  // gitea has a helper whose container the ps answer omits, so it shows as partly running. Its
  // address comes from the 3999 in its settings, because the plain ps answer here publishes no
  // ports.
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000, {"db"}), app("webui", 8080),
                              app("ollama", 11434), app("a-very-long-id-x", 4000)};
  // The open path is added to the address, giving the /chat ending in webui's row.
  recipes[2].open = "/chat";
  write_text(settings_path(home.path(), "gitea"), "# Settings\nTORVO_PORT=3999\n");
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"},
                 ScriptedRunner::ok(ps_json("torvo-n8n\tUp 2 minutes ago\tmap[torvo.recipe:aa]\n"
                                    "torvo-gitea\trunning\tmap[]\n"
                                    "torvo-webui\trunning\tmap[]\n"
                                    "torvo-ollama\tExited (0) 3 seconds ago\tmap[]\n"
                                    "torvo-a-very-long-id-x\tcreated\tmap[]\n")));
  // Only port 5678 answers, with 200. So n8n is ready, and webui, running but silent, is starting.
  fake.probe_answer = [](std::uint16_t port, std::string_view) -> std::optional<std::uint16_t> {
    if (port == 5678) return 200;
    return std::nullopt;
  };
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"list"}));
  // The APP column is 13 wide and STATE 15. n8n is 3 characters plus 10 spaces. An id longer than
  // the column, like the 16-character one, is followed by a single space and pushes its row out of
  // line.
  EXPECT_EQ(fake.output.text,
            "APP          STATE          ADDRESS\n"
            "n8n          ready          http://127.0.0.1:5678/\n"
            "gitea        partly running http://127.0.0.1:3999/\n"
            "webui        starting       http://127.0.0.1:8080/chat\n"
            "ollama       exited         http://127.0.0.1:11434/\n"
            "a-very-long-id-x created        http://127.0.0.1:4000/\n");
  // The two probes run side by side, so they are made in either order.
  std::vector<std::pair<std::uint16_t, std::string>> probes = fake.probes;
  // Sorting makes the comparison independent of which probe finished first.
  std::sort(probes.begin(), probes.end());
  // Only n8n and webui are probed. gitea is partly running, and the exited and created apps are
  // not running at all, so none of them gets a probe.
  EXPECT_EQ(probes, (std::vector<std::pair<std::uint16_t, std::string>>{{5678, "/ready"}, {8080, "/ready"}}));
  // A single podman ps call is all that list needs once Podman answers; docker is never asked.
  EXPECT_EQ(fake.runner.runs().size(), 1u);
}

// A running app answers on the port its container publishes; a TORVO_PORT changed since (here
// to the other app's port) counts from its next start, and the list says so.
TEST(ListCommand, ARunningAppIsShownAndProbedAtThePortItsContainerPublishes) {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000)};
  // inner_port 5678 is the container_port that n8n's published entry carries. This lets the list
  // find the host port 5678 even though the settings now say 3000.
  recipes[0].inner_port = 5678;
  write_text(settings_path(home.path(), "n8n"), "TORVO_PORT=3000\n");
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"},
                 ScriptedRunner::ok(R"([
  {"Names": ["torvo-n8n"], "State": "running", "Labels": {},
   "Ports": [{"host_ip": "127.0.0.1", "container_port": 5678, "host_port": 5678, "range": 1, "protocol": "tcp"}]},
  {"Names": ["torvo-gitea"], "State": "running", "Labels": {},
   "Ports": [{"host_ip": "127.0.0.1", "container_port": 3000, "host_port": 3000, "range": 1, "protocol": "tcp"}]}
]
)"));
  // Every probe gets 200, so both apps are ready. The probe ports show that n8n is asked at 5678,
  // not at its new 3000.
  fake.probe_answer = [](std::uint16_t, std::string_view) -> std::optional<std::uint16_t> { return 200; };
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"list"}));
  EXPECT_EQ(fake.output.text,
            "APP          STATE          ADDRESS\n"
            "n8n          ready          http://127.0.0.1:5678/ (the next start uses port 3000)\n"
            "gitea        ready          http://127.0.0.1:3000/\n");
  std::vector<std::pair<std::uint16_t, std::string>> probes = fake.probes;
  std::sort(probes.begin(), probes.end());
  EXPECT_EQ(probes, (std::vector<std::pair<std::uint16_t, std::string>>{{3000, "/ready"}, {5678, "/ready"}}));
}

// The three containers are running with no labels, so each is probed. The only difference between
// them is the probe answer.
TEST(ListCommand, ProbesTheRunningAppsSideBySide) {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000), app("webui", 8080)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"},
                 ScriptedRunner::ok(ps_json("torvo-n8n\trunning\t\ntorvo-gitea\trunning\t\ntorvo-webui\trunning\t\n")));
  // The check below reports, when met() is false, that the probes ran one after another. So
  // ProbesInFlight is given the count of three probes and the answers: 200 for 3000 and none for
  // the rest.
  ProbesInFlight late(3, [](std::uint16_t port, std::string_view) -> std::optional<std::uint16_t> {
    if (port == 3000) return 200;
    return std::nullopt;
  });
  // Captured by reference, so the recorded state stays in late, where met() reads it.
  fake.probe_answer = [&late](std::uint16_t port, std::string_view path) { return late(port, path); };
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"list"}));
  EXPECT_EQ(fake.output.text,
            "APP          STATE          ADDRESS\n"
            "n8n          starting       http://127.0.0.1:5678/\n"
            "gitea        ready          http://127.0.0.1:3000/\n"
            "webui        starting       http://127.0.0.1:8080/\n");
  EXPECT_TRUE(late.met()) << "the apps were probed one after another";
}

// "ls" is accepted for list here. Podman is missing, so Docker is asked, and its only container is
// another one, which leaves n8n with no container at all.
TEST(ListCommand, NotInstalledAppsAndDocker) {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  // The container's label does not make it n8n's; only the container name links a container to a
  // recipe.
  fake.runner.on("docker", {"ps"}, ScriptedRunner::ok(ps_json("other\trunning\ttorvo.recipe=1\n")));
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"ls"}));
  EXPECT_EQ(fake.output.text,
            "APP          STATE          ADDRESS\n"
            "n8n          not installed  http://127.0.0.1:5678/\n");
}

// "status" is another name for list. With neither runtime found every state is unknown, yet the
// address still uses the TORVO_PORT from the settings, 6000. The list is still printed, followed
// by the runtime message after a blank line, and the command succeeds.
TEST(ListCommand, WithoutRuntimeEveryStateIsUnknownAndTheMessageFollows) {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000)};
  write_text(settings_path(home.path(), "n8n"), "TORVO_PORT=6000\n");
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"status"}));
  EXPECT_EQ(fake.output.text,
            "APP          STATE          ADDRESS\n"
            "n8n          unknown        http://127.0.0.1:6000/\n"
            "gitea        unknown        http://127.0.0.1:3000/\n"
            "\n"
            "No usable container runtime was found.\n"
            "  Podman is not installed.\n"
            "  Docker is not installed.\n"
            "Set it up with: zelk setup\n");
  // Without a runtime no app counts as running, so none is probed.
  EXPECT_TRUE(fake.probes.empty());
}

// The expected 11 spaces after the state fill the 15-wide column only when the state is counted in
// characters, as the test's name says. Counting its bytes would call for one space fewer.
TEST(ListCommand, PaddingCountsCharactersNotBytes) {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-n8n\t\xc3\xa9tat\t\n")));
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"list"}));
  EXPECT_EQ(fake.output.text,
            "APP          STATE          ADDRESS\n"
            "n8n          \xc3\xa9tat           http://127.0.0.1:5678/\n");
}

// ---------------------------------------------------------------- doctor

TEST(DoctorCommand, NamesTheDataTheRecipesAndTheRuntime) {
  // Podman is missing and Docker answers ps. The scripted "--version" answer is the client's and
  // must not appear in the output.
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000), app("webui", 8080), app("ollama", 11434)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("docker", {"ps"}, ScriptedRunner::ok(""));
  fake.runner.on("docker", {"--version"}, ScriptedRunner::ok("  Docker version 28.2.2, build e6534b4\n"));
  fake.runner.on("docker", {"version"}, ScriptedRunner::ok("20.10.24+dfsg1\n"));
  // rootless is among the security options in this answer, so doctor prints no warning about
  // running as root.
  fake.runner.on("docker", {"info"}, ScriptedRunner::ok("[name=rootless name=seccomp,profile=default]\n"));
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"doctor"}));
  // The version is the server's, which runs the apps, not the client's.
  EXPECT_EQ(fake.output.text, "Data:    " + path_to_utf8(home.path()) +
                                  "\n"
                                  "Recipes: 4 built in\n"
                                  "Runtime: Docker (Docker Engine 20.10.24+dfsg1)\n");
  const auto runs = fake.runner.runs();
  // Five runs are made in all. The third asks for the server version only, with the format shown
  // and a 15-second limit.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[2].args, (std::vector<std::string>{"version", "--format", "{{.Server.Version}}"}));
  EXPECT_EQ(runs[2].limit, std::chrono::seconds(15));
}

// Podman that is there but does not answer is said (backups need it), and so is a runtime run as
// root, with what that exposes.
TEST(DoctorCommand, SaysWhatPodmanAndARuntimeRunAsRootMean) {
  // A Podman that fails ps with an error is reported as installed but silent, quoting what it
  // wrote. Docker is still chosen because its ps answers.
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125, "Error: cannot connect to Podman\n"));
  fake.runner.on("docker", {"ps"}, ScriptedRunner::ok(""));
  fake.runner.on("docker", {"version"}, ScriptedRunner::ok("20.10.24+dfsg1\n"));
  // Without rootless in the security options, Docker counts as running as root, and the root
  // warning follows the Podman lines.
  fake.runner.on("docker", {"info"}, ScriptedRunner::ok("[name=seccomp,profile=default]\n"));
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"doctor"}));
  EXPECT_EQ(fake.output.text,
            "Data:    " + path_to_utf8(home.path()) + "\nRecipes: 1 built in\n"
            "Runtime: Docker (Docker Engine 20.10.24+dfsg1)\n"
            "Podman:  installed, but it does not answer, and backups need it.\n"
            "    It said: Error: cannot connect to Podman\n"
            "Docker runs as root here. Then every app's container, helpers included, answers every user of this "
            "computer at its address on the runtime's network, with what it holds (its data and secrets).\n"
            "To keep the apps to yourself, run Docker rootless (see "
            "https://docs.docker.com/engine/security/rootless/), or use Podman as your own user.\n");
}

TEST(DoctorCommand, CountsAddedRecipesAndKeepsAFailedVersion) {
  TestFolder home;
  // The last recipe is made with built_in false, so it is counted apart as added on this computer.
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000), app("webui", 8080), app("ollama", 11434),
                              app("mine", 4000, {}, false)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  // A timed-out version call leaves empty parentheses, and doctor still succeeds.
  fake.runner.on("podman", {"--version"}, std::unexpected(RunError::timed_out()));
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"doctor"}));
  EXPECT_EQ(fake.output.text, "Data:    " + path_to_utf8(home.path()) +
                                  "\n"
                                  "Recipes: 4 built in, 1 added on this computer\n"
                                  "Runtime: Podman ()\n");
}

// With no recipes passed, the context has none, hence "0 built in".
TEST(DoctorCommand, VersionOutputIsKeptWhateverTheExitCode) {
  TestFolder home;
  TestContext fake(home.path());
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  // Exit code 3 and the text on the error stream are ignored. The version is the standard output
  // with its trailing newline removed.
  fake.runner.on("podman", {"--version"}, RunOutput{"podman version 4.3.1\n", "warning\n", 3});
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"doctor"}));
  EXPECT_TRUE(fake.output.text.ends_with("Recipes: 0 built in\nRuntime: Podman (podman version 4.3.1)\n"));
}

// When no runtime is usable, doctor has already printed the data and recipe lines. The error
// carries the runtime message, including what Podman wrote.
TEST(DoctorCommand, WithoutRuntimeFailsAfterTwoLines) {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678)};
  TestContext fake(home.path(), recipes);
  fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125, "Error: no connection\n"));
  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  CommandContext ctx = fake.context();
  auto result = run_command(ctx, {"doctor"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "No usable container runtime was found.\n"
            "  Podman is installed but not running." + podman_hint + "\n    It said: Error: no connection\n"
            "  Docker is not installed.\n"
            "Start it and try again.");
  EXPECT_EQ(fake.output.text, "Data:    " + path_to_utf8(home.path()) + "\nRecipes: 1 built in\n");
}

// ---------------------------------------------------------------- setup

const std::vector<std::string> winget_line{
    "attached: winget install --exact --id RedHat.Podman --accept-source-agreements --accept-package-agreements"};
// Printed before any winget call. The test without winget shows it is output even when the install
// cannot begin.
const std::string installing =
    "Installing Podman. This accepts the terms of the installer's package lists and of Podman for you. Your "
    "computer may ask for permission ...\n";
// Added to the winget failure message, as the scripted failing "wsl --status" shows, when the
// Linux subsystem check fails.
const std::string wsl_advice =
    "\n  Windows' Linux subsystem (WSL), which Podman needs, is not ready. Open PowerShell as administrator and "
    "run: wsl --install\n  Then restart the computer and run \"zelk setup\" again, or press \"Set up Podman\" in "
    "the Zelk window.";

// The members are initialized in declaration order, so home and recipes exist before fake is built
// from them. Moving fake above them would build it from an empty path and an empty list.
struct SetupFixture {
  TestFolder home;
  std::vector<Recipe> recipes{app("n8n", 5678), app("gitea", 3000)};
  TestContext fake{home.path(), recipes};
  // The platform is set before the context is taken, so the command sees the chosen platform. Each
  // call builds a fresh context from fake.
  CommandResult run(std::string platform) {
    fake.platform = std::move(platform);
    CommandContext ctx = fake.context();
    return run_command(ctx, {"setup"});
  }
};

TEST(SetupCommand, ARunningRuntimeIsOnlyReported) {
  // A new fixture per platform keeps the recorded runs and output of one round out of the next.
  for (const char* platform : {"linux", "windows"}) {
    SetupFixture setup;
    setup.fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
    setup.fake.runner.on("docker", {"ps"}, ScriptedRunner::ok(""));
    setup.fake.runner.on("docker", {"info"}, ScriptedRunner::ok("[name=seccomp,profile=default]\n"));
    ASSERT_TRUE(setup.run(platform));
    // Only on Linux do the containers' networks lie open to the computer's other users.
    EXPECT_EQ(setup.fake.output.text,
              std::string(platform) == "linux"
                  ? "Docker is running. Nothing to set up.\n"
                    "Docker runs as root here. Then every app's container, helpers included, answers every user of "
                    "this computer at its address on the runtime's network, with what it holds (its data and "
                    "secrets).\n"
                    "To keep the apps to yourself, run Docker rootless (see "
                    "https://docs.docker.com/engine/security/rootless/), or use Podman as your own user.\n"
                  : "Docker is running. Nothing to set up.\n");
    // Linux makes three runs (podman ps, docker ps and docker info, needed for the root check).
    // Windows makes only the first two.
    EXPECT_EQ(setup.fake.runner.runs().size(), std::string(platform) == "linux" ? 3u : 2u);
  }
}

TEST(SetupCommand, LinuxWithoutPodman) {
  // Docker fails ps with exit code 1 here, but it is not offered as a way out. Setup still asks
  // for Podman and prints nothing before the error.
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("docker", {"ps"}, ScriptedRunner::failed(1));
  auto result = setup.run("linux");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Podman is not installed. Install it with your system's package manager (Ubuntu and Debian: sudo apt "
            "install podman; Fedora: sudo dnf install podman), then run: zelk setup");
  EXPECT_EQ(setup.fake.output.text, "");
}

TEST(SetupCommand, MacosWithoutPodman) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  auto result = setup.run("macos");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Podman is not installed. Install it with its installer from https://podman.io (or: brew install "
            "podman), then run: zelk setup");
}

// On Linux a stopped Podman gets the general runtime message, and setup starts nothing attached,
// as the check on the recorded runs below shows.
TEST(SetupCommand, LinuxWithAStoppedPodmanGivesTheRuntimeMessage) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  auto result = setup.run("linux");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "No usable container runtime was found.\n"
            "  Podman is installed but not running." + podman_hint + "\n"
            "  Docker is not installed.\n"
            "Start it and try again.");
  for (const RecordedRun& run : setup.fake.runner.runs()) EXPECT_FALSE(run.attached);
}

TEST(SetupCommand, WindowsInstallsPodmanAndMakesItsMachine) {
  SetupFixture setup;
  auto& runner = setup.fake.runner;
  // The once answers are used in turn by the first four podman ps calls, as their labels say.
  // After that, the lasting answer from on serves every later ps.
  runner.once("podman", {"ps"}, std::unexpected(RunError::not_found()));  // the choice
  runner.once("podman", {"ps"}, std::unexpected(RunError::not_found()));  // installed?
  runner.once("podman", {"ps"}, ScriptedRunner::failed(125));             // installed now
  runner.once("podman", {"ps"}, ScriptedRunner::failed(125));             // the machine's check
  runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  runner.on("winget", {"install"}, ScriptedRunner::ok());
  // An empty machine list means no machine exists yet, so setup runs machine init before machine
  // start. The single "machine" rule answers both calls.
  runner.on("podman", {"machine", "list"}, ScriptedRunner::ok(""));
  runner.on("podman", {"machine"}, ScriptedRunner::ok());
  ASSERT_TRUE(setup.run("windows"));
  EXPECT_EQ(setup.fake.output.text,
            installing +
                "Setting up Podman for its first use. This downloads its system once ...\n"
                "Starting Podman ...\n"
                "Podman is ready. Start an app with: zelk start n8n\n");
  const auto runs = runner.runs();
  const auto lines = runner.run_lines();
  // Ten runs are expected. The fourth is winget, attached interactively with no added environment.
  // The last three are machine init, machine start and a final ps in the JSON format.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[3], winget_line[0]);
  EXPECT_EQ(runs[3].mode, AttachMode::Interactive);
  EXPECT_TRUE(runs[3].environment.empty());
  EXPECT_EQ(lines[7], "attached: podman machine init");
  EXPECT_EQ(lines[8], "attached: podman machine start");
  EXPECT_EQ(lines[9], "podman ps -a --format " + ps_format);
}

TEST(SetupCommand, WindowsWithAStoppedMachineSkipsWinget) {
  SetupFixture setup;
  // An app with data does not stop set-up from starting an existing machine.
  write_text(settings_path(setup.home.path(), "n8n"), "TORVO_PORT=5678\n");
  auto& runner = setup.fake.runner;
  // The first three ps calls fail with exit code 125, so Podman counts as installed but stopped
  // and winget is never reached. The fourth and later succeed after the start.
  runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  // The listed machine means only machine start is needed, which is why no init line is expected.
  runner.on("podman", {"machine", "list"}, ScriptedRunner::ok("podman-machine-default\n"));
  runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  ASSERT_TRUE(setup.run("windows"));
  EXPECT_EQ(setup.fake.output.text, "Starting Podman ...\nPodman is ready. Start an app with: zelk start n8n\n");
  for (const std::string& line : runner.run_lines()) EXPECT_FALSE(line.starts_with("attached: winget"));
}

TEST(SetupCommand, WindowsWithoutWinget) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  // An empty argument list makes this rule answer any winget call. Because "installing" was
  // printed before the failure, it is the whole output.
  setup.fake.runner.on("winget", {}, std::unexpected(RunError::not_found()));
  auto result = setup.run("windows");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "\"winget\" is not on this computer. Install Podman from https://podman.io and run: zelk setup");
  EXPECT_EQ(setup.fake.output.text, installing);
}

TEST(SetupCommand, WindowsWingetFailsWithWslAdvice) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  // winget fails with an exit code of its own, and the failing wsl --status adds the WSL advice
  // after the failed command line.
  setup.fake.runner.on("winget", {}, ScriptedRunner::failed(-1978335212));
  setup.fake.runner.on("wsl", {"--status"}, ScriptedRunner::failed(1));
  auto result = setup.run("windows");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Podman could not be installed: \"winget install --exact --id RedHat.Podman --accept-source-agreements "
            "--accept-package-agreements\" failed; see the output above." +
                wsl_advice);
}

TEST(SetupCommand, WindowsPodmanNotFoundAfterInstall) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  // winget succeeds but podman ps still finds no program, so setup asks for a new terminal instead
  // of going on.
  setup.fake.runner.on("winget", {}, ScriptedRunner::ok());
  auto result = setup.run("windows");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Podman was installed but is not found yet. Open a new terminal and run: zelk setup");
}

TEST(SetupCommand, WindowsMachineFailureCarriesTheAdvice) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("podman", {"machine", "list"}, ScriptedRunner::ok("m\n"));
  setup.fake.runner.on("podman", {"machine", "start"}, ScriptedRunner::failed(125));
  // Here wsl --status succeeds, so the machine failure gets the firmware virtualization advice
  // rather than the WSL advice.
  setup.fake.runner.on("wsl", {"--status"}, ScriptedRunner::ok());
  auto result = setup.run("windows");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Podman could not be started: \"podman machine start\" failed; see the output above.\n  If the output "
            "above mentions virtualization, turn it on in the computer's firmware settings (BIOS or UEFI). Then "
            "restart the computer and run \"zelk setup\" again. Help: " +
                std::string(help_address));
}

TEST(SetupCommand, StillNoRuntimeAfterTheMachineStarted) {
  SetupFixture setup;
  setup.fake.runner.on("podman", {"ps"}, ScriptedRunner::failed(125));
  setup.fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  setup.fake.runner.on("podman", {"machine", "list"}, ScriptedRunner::ok("m\n"));
  setup.fake.runner.on("podman", {"machine", "start"}, ScriptedRunner::ok());
  // On macOS a machine that starts without trouble still leaves ps failing with 125. Setup then
  // returns the runtime message, having printed only the start line.
  auto result = setup.run("macos");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "No usable container runtime was found.\n"
            "  Podman is installed but not running." + podman_hint + "\n"
            "  Docker is not installed.\n"
            "Start it and try again.");
  EXPECT_EQ(setup.fake.output.text, "Starting Podman ...\n");
}

}  // namespace
}  // namespace zelk
