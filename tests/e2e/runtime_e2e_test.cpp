/*
 * End-to-end tests, each run once with Podman and once with Docker, check two things against the
 * real runtime. The first is what list_containers reads back from containers the fixture left
 * running, stopped or only created. The second is the exact output of the list, doctor and setup
 * commands of the built program. The RealRuntime fixture supplies the runtime name, the command
 * runner, the home folder and the helpers that make app containers, which are named "torvo-" plus
 * the app id. Small helpers split command output into lines and build the expected table rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e_support.h"
#include "envfile.h"
#include "platform.h"
#include "runtime.h"

namespace zelk::e2e {
namespace {

// Splits on newlines with getline: a final newline adds no empty last entry, while a blank line in
// the middle stays as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// One row of "zelk list" for an id of 12 characters or more.
std::string row(const std::string& id, const std::string& state, std::uint16_t port) {
  // resize pads a short state with spaces to 14 columns and cuts a longer one: "ready" becomes
  // "ready" plus nine spaces, so the address always starts in the same column.
  std::string padded = state;
  padded.resize(14, ' ');
  return id + " " + padded + " http://127.0.0.1:" + std::to_string(port) + "/";
}

// Only whole, exact lines match, and their order is ignored, because the rows' order in the
// listing is not asserted.
bool holds_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ContainerList : public RealRuntime {};

TEST_P(ContainerList, SeesStatesAndTheRecipeLabel) {
  const std::string running = app_id("running");
  const std::string exited = app_id("exited");
  const std::string created = app_id("created");
  const std::uint16_t port = free_port();
  // The port is kept so the expected port pair can be built; the exited app is run first and then
  // stopped, and the created one is never started.
  run_app_container(running, port, "0123abcdef456789");
  run_app_container(exited, free_port(), "fedcba9876543210");
  stop_app_container(exited);
  create_app_container(created, "00ff00ff00ff00ff");

  auto listed = list_containers(runner_, runtime());
  ASSERT_TRUE(listed) << "list failed";
  ASSERT_TRUE(listed->contains("torvo-" + running));
  ASSERT_TRUE(listed->contains("torvo-" + exited));
  ASSERT_TRUE(listed->contains("torvo-" + created));
  // The port pair is {host port, 8080}: the host side comes from free_port and the container side
  // is 8080.
  EXPECT_EQ(listed->at("torvo-" + running), (ContainerInfo{"running", "0123abcdef456789", {{port, 8080}}}));
  EXPECT_EQ(listed->at("torvo-" + exited).state, "exited");
  EXPECT_EQ(listed->at("torvo-" + exited).recipe, "fedcba9876543210");
  // A container that was only created shows no port pair, so the third ContainerInfo field is left
  // empty.
  EXPECT_EQ(listed->at("torvo-" + created), (ContainerInfo{"created", "00ff00ff00ff00ff"}));

  // Each runtime writes its labels in its own form; both are read.
  auto labels = run_runtime({"ps", "-a", "--filter", "name=torvo-" + running, "--format", "{{.Labels}}"});
  ASSERT_TRUE(labels);
  const std::string form = runtime() == "podman" ? "torvo.recipe:0123abcdef456789" : "torvo.recipe=0123abcdef456789";
  EXPECT_NE(labels->find(form), std::string::npos) << *labels;
}

INSTANTIATE_TEST_SUITE_P(Runtimes, ContainerList,
                         ::testing::Values(RuntimeUnderTest{"podman", "Podman"}, RuntimeUnderTest{"docker", "Docker"}),
                         runtime_name);

class ZelkCommands : public RealRuntime {};

TEST_P(ZelkCommands, ListShowsEveryState) {
  const std::string ready = app_id("ready");
  const std::string starting = app_id("starting");
  const std::string exited = app_id("exited");
  const std::string absent = app_id("absent");

  // The ready app is reached on the port of its settings file, not on its recipe's port.
  const std::uint16_t ready_recipe_port = free_port();
  // Each app gets its own free port so rows can be told apart by address; ready_recipe_port must
  // not appear in the ready row.
  const std::uint16_t ready_port = free_port();
  const std::uint16_t starting_port = free_port();
  const std::uint16_t exited_port = free_port();
  const std::uint16_t absent_port = free_port();
  add_recipe(ready, ready_recipe_port);
  add_recipe(starting, starting_port);
  add_recipe(exited, exited_port);
  // The absent app has a recipe but no container, which the list reports as "not installed".
  add_recipe(absent, absent_port);
  ASSERT_TRUE(write_settings(home_.path(), ready, "# Settings\nTORVO_PORT=" + std::to_string(ready_port) + "\n"));

  run_app_container(ready, ready_port, "aa");
  // The extra false argument makes the container that the list is expected to report as
  // "starting".
  run_app_container(starting, starting_port, "bb", false);
  run_app_container(exited, exited_port, "cc");
  stop_app_container(exited);
  // Waiting here ensures the ready app answers before the list is taken, so its row reads "ready"
  // and not "starting".
  ASSERT_TRUE(wait_until_ready(ready_port, "/index.html")) << "the test page never answered";

  auto listed = run_zelk({"list"});
  ASSERT_TRUE(listed && listed->success()) << describe(listed);
  EXPECT_EQ(listed->stderr_text, "");
  const std::vector<std::string> lines = lines_of(listed->stdout_text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "APP          STATE          ADDRESS");
  EXPECT_TRUE(holds_line(lines, row(ready, "ready", ready_port))) << listed->stdout_text;
  EXPECT_TRUE(holds_line(lines, row(starting, "starting", starting_port))) << listed->stdout_text;
  EXPECT_TRUE(holds_line(lines, row(exited, "exited", exited_port))) << listed->stdout_text;
  EXPECT_TRUE(holds_line(lines, row(absent, "not installed", absent_port))) << listed->stdout_text;
  EXPECT_EQ(lines.size(), 1u + 4u + 4u);  // the head, the built-in apps and the four added ones
}

// Both runtimes run as root on this machine: what that exposes is said, with the way out.
std::string root_notice(const std::string& display_name) {
  // Any display name other than "Podman" gets the Docker advice.
  const std::string how = display_name == "Podman"
                              ? "run Zelk as your own user, not as root or with sudo: Podman then runs rootless, "
                                "as you."
                              : "run Docker rootless (see https://docs.docker.com/engine/security/rootless/), or "
                                "use Podman as your own user.";
  return display_name + " runs as root here. Then every app's container, helpers included, answers every user of "
                        "this computer at its address on the runtime's network, with what it holds (its data and "
                        "secrets).\nTo keep the apps to yourself, " + how + "\n";
}

TEST_P(ZelkCommands, DoctorNamesTheRuntime) {
  // Docker's version is its server's, which runs the apps.
  const std::vector<std::string> asked = runtime() == "docker"
                                             ? std::vector<std::string>{"version", "--format", "{{.Server.Version}}"}
                                             : std::vector<std::string>{"--version"};
  // The runtime runs through env with PATH set to zelk_path(), so the version comes from the same
  // runtime binary the program finds.
  std::vector<std::string> args{"PATH=" + zelk_path(), runtime()};
  args.insert(args.end(), asked.begin(), asked.end());
  auto version = runner_.run_captured("env", args, std::chrono::seconds(60));
  ASSERT_TRUE(version && version->success()) << describe(version);
  std::string version_text = version->stdout_text;
  while (!version_text.empty() && (version_text.back() == '\n' || version_text.back() == ' ')) version_text.pop_back();
  if (runtime() == "docker") version_text = "Docker Engine " + version_text;

  auto doctor = run_zelk({"doctor"});
  ASSERT_TRUE(doctor && doctor->success()) << describe(doctor);
  // The doctor output is compared whole: data folder, four built-in recipes, runtime name with
  // version, then the root notice, which this test always expects.
  EXPECT_EQ(doctor->stdout_text, "Data:    " + path_to_utf8(home_.path()) +
                                     "\nRecipes: 4 built in\nRuntime: " + GetParam().display_name + " (" +
                                     version_text + ")\n" + root_notice(GetParam().display_name));
}

TEST_P(ZelkCommands, SetupFindsTheRuntimeRunning) {
  auto setup = run_zelk({"setup"});
  ASSERT_TRUE(setup && setup->success()) << describe(setup);
  // Setup finds the runtime already running, so it only reports that, followed by the same root
  // notice as doctor.
  EXPECT_EQ(setup->stdout_text,
            GetParam().display_name + " is running. Nothing to set up.\n" + root_notice(GetParam().display_name));
}

INSTANTIATE_TEST_SUITE_P(Runtimes, ZelkCommands,
                         ::testing::Values(RuntimeUnderTest{"podman", "Podman"}, RuntimeUnderTest{"docker", "Docker"}),
                         runtime_name);

}  // namespace
}  // namespace zelk::e2e
