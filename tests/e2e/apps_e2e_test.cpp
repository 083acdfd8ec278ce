#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "app_lock.h"
#include "apps_run.h"
#include "apps_start.h"
#include "e2e_support.h"
#include "envfile.h"
#include "files.h"
#include "http.h"
#include "platform.h"
#include "pull.h"
#include "ready_listener.h"
#include "scoped_env.h"
#include "test_image.h"
#include "test_context.h"
#include "zelk/commands.h"

namespace zelk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto program_limit = 120s;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The app, its helper and the app it uses, as recipe texts for the test image.
std::string base_recipe(const std::string& id, const std::string& image, std::uint16_t port) {
  return "services:\n"
         "  " + id + ":\n"
         "    image: " + image + "\n"
         "    ports:\n"
         "      - 127.0.0.1:${TORVO_PORT}:8080\n"
         "    networks:\n"
         "      - own\n"
         "networks:\n"
         "  own:\n"
         "    name: torvo-" + id + "\n"
         "x-zelk:\n"
         "  format: 2\n"
         "  id: " + id + "\n"
         "  name: Base app\n"
         "  category: Tests\n"
         "  summary: The app the other one uses.\n"
         "  port: " + std::to_string(port) + "\n"
         "  ready: /index.html\n";
}

std::string full_recipe(const std::string& id, const std::string& base_id, const std::string& image,
                        std::uint16_t port) {
  return "services:\n"
         "  " + id + ":\n"
         "    image: " + image + "\n"
         "    environment:\n"
         "      APP_SECRET: ${APP_SECRET}\n"
         "      GREETING: ${GREETING:-hello}\n"
         "      SELF: http://127.0.0.1:${TORVO_PORT}/\n"
         "    ports:\n"
         "      - 127.0.0.1:${TORVO_PORT}:8080\n"
         "    volumes:\n"
         "      - data:/data\n"
         "    networks:\n"
         "      - base\n"
         "    depends_on:\n"
         "      - cache\n"
         "  cache:\n"
         "    image: " + image + "\n"
         "    command:\n"
         "      - sh\n"
         "      - -c\n"
         "      - echo hello-from-cache; trap 'exit 0' TERM; sleep 100000 & wait\n"
         "volumes:\n"
         "  data:\n"
         "    name: torvo-" + id + "-data\n"
         "networks:\n"
         "  base:\n"
         "    name: torvo-" + base_id + "\n"
         "    external: true\n"
         "x-zelk:\n"
         "  format: 2\n"
         "  id: " + id + "\n"
         "  name: Full app\n"
         "  category: Tests\n"
         "  summary: An app with a helper, a secret, a setting and a volume.\n"
         "  port: " + std::to_string(port) + "\n"
         "  ready: /index.html\n"
         "  secrets:\n"
         "    APP_SECRET: 24\n";
}

// One container; `command` replaces the image's own (empty: the web server).
std::string single_recipe(const std::string& id, const std::string& name, const std::string& image,
                          std::uint16_t port, const std::vector<std::string>& command = {},
                          const std::string& fallback = {}) {
  std::string text = "services:\n  " + id + ":\n    image: " + image + "\n";
  if (!command.empty()) {
    text += "    command:\n";
    for (const std::string& word : command) text += "      - " + word + "\n";
  }
  text += "    ports:\n      - 127.0.0.1:${TORVO_PORT}:8080\n"
          "x-zelk:\n  format: 2\n  id: " + id + "\n  name: " + name + "\n  category: Tests\n"
          "  summary: One container.\n  port: " + std::to_string(port) + "\n  ready: /index.html\n";
  if (!fallback.empty()) text += "  fallback-image: " + fallback + "\n";
  return text;
}

class AppsOnRealRuntime : public RealRuntime {
 protected:
  void SetUp() override {
    RealRuntime::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A stand-in for the runtime's program, first on PATH: it writes down every argument list
    // and environment it is given, then runs the real program.
    // The PATH under test may hold the runtime alone, so every other program is named by path.
    auto located = runner_.run_captured(
        "sh", {"-c", "command -v " + runtime() + " && command -v env && command -v sed"}, program_limit);
    ASSERT_TRUE(located && located->success()) << describe(located);
    std::istringstream where(located->stdout_text);
    std::string real, env_program, sed_program;
    std::getline(where, real);
    std::getline(where, env_program);
    std::getline(where, sed_program);
    const fs::path wrappers = work_.path() / "wrappers";
    fs::create_directories(wrappers);
    log_ = work_.path() / "runtime-calls.log";
    const fs::path wrapper = wrappers / path_from_utf8(runtime());
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "{ printf 'ARGS'; for a in \"$@\"; do printf ' %s' \"$a\"; done; printf '\\n';"
                              " " + env_program + " | " + sed_program + " 's/^/ENV /'; } >> '" +
                                  path_to_utf8(log_) + "'\n"
                              "exec '" + real + "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    recording_path_ = path_to_utf8(wrappers) + ":" + zelk_path();
  }

  void TearDown() override {
    for (const std::string& id : ids_) {
      for (const std::string& name : {"torvo-" + id, "torvo-" + id + "-cache"}) {
        (void)runner_.run_captured(runtime(), {"rm", "-f", name}, program_limit);
      }
      (void)runner_.run_captured(runtime(), {"volume", "rm", "-f", "torvo-" + id + "-data"}, program_limit);
      for (const std::string& network : {"torvo-" + id, "torvo-" + id + "_default"}) {
        (void)runner_.run_captured(runtime(), {"network", "rm", network}, program_limit);
      }
    }
    for (const std::string& image : images_) {
      (void)runner_.run_captured(runtime(), {"rmi", "-f", image}, program_limit);
    }
    RealRuntime::TearDown();
  }

  /// A new app id, cleaned up after the test.
  std::string new_id(const std::string& word) {
    ids_.push_back(app_id(word));
    return ids_.back();
  }

  void write_recipe(const std::string& id, const std::string& text) {
    ASSERT_TRUE(read_recipe(text)) << read_recipe(text).error();
    fs::create_directories(home_.path() / "recipes");
    ASSERT_TRUE(write_file_atomically(home_.path() / "recipes" / path_from_utf8(id + ".yaml"), text));
  }

  /// Runs the built zelk program with the data folder and the recording PATH.
  RunOutput zelk(const std::vector<std::string>& args) {
    std::vector<std::string> command{"ZELK_HOME=" + path_to_utf8(home_.path()), "PATH=" + recording_path_, ZELK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    auto run = runner_.run_captured("env", command, 600s);
    EXPECT_TRUE(run) << describe(run);
    return run.value_or(RunOutput{});
  }

  std::string inspect(const std::string& container, const std::string& format) {
    return trimmed(run_runtime({"inspect", "--format", format, container}).value_or("<inspect failed>"));
  }

  bool exists(const std::vector<std::string>& args) {
    auto run = runner_.run_captured(runtime(), args, program_limit);
    return run && run->success();
  }

  std::string settings(const std::string& id) {
    return read_file(settings_path(home_.path(), id)).value_or("<no settings file>");
  }

  std::string calls() { return read_file(log_).value_or(""); }

  /// The app a volume's label torvo.app names.
  std::string inspect_volume(const std::string& volume) {
    return trimmed(run_runtime({"volume", "inspect", "--format", "{{index .Labels \"torvo.app\"}}", volume})
                       .value_or("<inspect failed>"));
  }

  /// A context for running commands in this process, with the recording PATH in force.
  struct InProcess {
    explicit InProcess(AppsOnRealRuntime& test, std::span<const Recipe> recipes)
        : path("PATH", test.recording_path_), fake(test.home_.path(), recipes) {
      fake.probe_answer = [](std::uint16_t port, std::string_view ready) { return http_probe(port, ready); };
      fake.sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
    }
    ScopedEnv path;
    TestContext fake;
  };

  std::string display() const { return GetParam().display_name; }

  /// The runtime's recorded calls got none of the recipe's names in their environment, and the
  /// secret in no argument list; no file in the data folder but the settings holds it.
  void expect_secret_only_in_the_container(const std::string& secret, const std::vector<std::string>& names) {
    std::istringstream log(calls());
    int runs = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("ARGS")) {
        EXPECT_FALSE(contains(line, secret)) << line;
        if (line.starts_with("ARGS run ") || line.starts_with("ARGS create ")) ++runs;
      }
      for (const std::string& name : names) EXPECT_FALSE(line.starts_with("ENV " + name + "=")) << line;
    }
    EXPECT_GT(runs, 0);
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      if (!entry.is_regular_file() || entry.path().filename() == ".env") continue;
      EXPECT_FALSE(contains(read_file(entry.path()).value_or(""), secret)) << entry.path();
    }
  }

  TestFolder work_;
  fs::path log_;
  std::string recording_path_;
  std::vector<std::string> ids_;
  std::vector<std::string> images_;
};

std::string address(std::uint16_t port, const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

TEST_P(AppsOnRealRuntime, TheWholeLifeOfAnAppThatUsesAnother) {
  const std::string base = new_id("base");
  const std::string full = new_id("full");
  const std::uint16_t base_port = free_port();
  const std::uint16_t port = free_port();
  write_recipe(base, base_recipe(base, image_, base_port));
  write_recipe(full, full_recipe(full, base, image_, port));
  const std::string rt = display();

  // Install: the used app first, then the helper, then the app.
  RunOutput installed = zelk({"start", full});
  ASSERT_EQ(installed.exit_code, 0) << installed.stderr_text;
  EXPECT_EQ(installed.stdout_text,
            "Full app uses Base app. Starting Base app first ...\n"
            "Installing Base app with " + rt + " ...\n"
            "Waiting for Base app to answer on port " + std::to_string(base_port) + " ...\n"
            "Base app is ready: " + address(base_port) + "\n"
            "Installing Full app's helper \"cache\" with " + rt + " ...\n"
            "Installing Full app with " + rt + " ...\n"
            "Waiting for Full app to answer on port " + std::to_string(port) + " ...\n"
            "Full app is ready: " + address(port) + "\n");
  EXPECT_EQ(http_probe(port, "/index.html"), 200);

  // The settings file: the recipe's template with a secret of 2 x 24 hex digits.
  const std::string text = settings(full);
  const std::string secret = setting_value(text, "APP_SECRET").value_or("");
  EXPECT_EQ(secret.size(), 48u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  EXPECT_EQ(text, "# Settings of Full app. The Zelk reads this file when it starts the app.\n"
                  "TORVO_PORT=" + std::to_string(port) + "\nAPP_SECRET=" + secret + "\nGREETING=hello\n");
  EXPECT_TRUE(fs::exists(running_marker_path(home_.path(), full)));
  EXPECT_TRUE(fs::exists(running_marker_path(home_.path(), base)));

  // Networks, labels, the port on 127.0.0.1 only, the helper published nowhere.
  EXPECT_TRUE(exists({"network", "inspect", "torvo-" + base}));
  EXPECT_TRUE(exists({"network", "inspect", "torvo-" + full + "_default"}));
  EXPECT_EQ(inspect_volume("torvo-" + full + "-data"), full);
  const Recipe recipe = read_recipe(full_recipe(full, base, image_, port)).value();
  const ContainerRun expected =
      as_started(run_arguments(app_run_plan(recipe), recipe, port, text).value(), home_.path());
  EXPECT_EQ(inspect("torvo-" + full, "{{index .Config.Labels \"torvo.app\"}}"), full);
  EXPECT_EQ(inspect("torvo-" + full, "{{index .Config.Labels \"torvo.recipe\"}}"), expected.recipe_hash);
  EXPECT_EQ(inspect("torvo-" + full, "{{json .HostConfig.PortBindings}}"),
            "{\"8080/tcp\":[{\"HostIp\":\"127.0.0.1\",\"HostPort\":\"" + std::to_string(port) + "\"}]}");
  EXPECT_EQ(inspect("torvo-" + full + "-cache", "{{json .HostConfig.PortBindings}}"), "{}");
  EXPECT_EQ(inspect("torvo-" + full + "-cache", "{{index .Config.Labels \"torvo.app\"}}"), full);

  // The secret is in the container's environment and reached the runtime through a file,
  // never through an argument list or the runtime's own environment.
  const std::string env = inspect("torvo-" + full, "{{range .Config.Env}}{{println .}}{{end}}");
  EXPECT_TRUE(contains(env, "APP_SECRET=" + secret + "\n")) << env;
  EXPECT_TRUE(contains(env, "GREETING=hello\n")) << env;
  EXPECT_TRUE(contains(env, "SELF=" + address(port) + "\n")) << env;
  expect_secret_only_in_the_container(secret, {"APP_SECRET", "GREETING", "SELF"});
  if (DIR* procs = opendir("/proc")) {
    while (dirent* entry = readdir(procs)) {
      const std::string cmdline = read_file(fs::path("/proc") / entry->d_name / "cmdline").value_or("");
      EXPECT_FALSE(contains(cmdline, secret)) << entry->d_name;
    }
    closedir(procs);
  }

  // Starting again touches nothing.
  const std::string id_before = inspect("torvo-" + full, "{{.Id}}");
  RunOutput again = zelk({"start", full});
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  EXPECT_EQ(again.stdout_text, "Waiting for Full app to answer on port " + std::to_string(port) +
                                   " ...\nFull app is ready: " + address(port) + "\n");
  EXPECT_EQ(inspect("torvo-" + full, "{{.Id}}"), id_before);

  // A changed setting makes the app's container anew; the data in its volume stays.
  ASSERT_TRUE(run_runtime({"exec", "torvo-" + full, "sh", "-c", "echo kept > /data/mark"}));
  ASSERT_TRUE(write_settings(home_.path(), full, set_setting(text, "GREETING", "changed")));
  RunOutput updated = zelk({"install", full});
  ASSERT_EQ(updated.exit_code, 0) << updated.stderr_text;
  EXPECT_EQ(updated.stdout_text,
            "Updating Full app to the current recipe and settings. Its data is kept.\n"
            "Waiting for Full app to answer on port " + std::to_string(port) + " ...\n"
            "Full app is ready: " + address(port) + "\n");
  EXPECT_NE(inspect("torvo-" + full, "{{.Id}}"), id_before);
  EXPECT_TRUE(contains(inspect("torvo-" + full, "{{range .Config.Env}}{{println .}}{{end}}"), "GREETING=changed\n"));
  EXPECT_EQ(trimmed(run_runtime({"exec", "torvo-" + full, "cat", "/data/mark"}).value_or("")), "kept");

  // Logs of the app, and of its helper.
  RunOutput app_logs = zelk({"logs", full});
  ASSERT_EQ(app_logs.exit_code, 0) << app_logs.stderr_text;
  EXPECT_TRUE(app_logs.stdout_text.ends_with("\nThese are the logs of Full app itself. Its helpers:\n  zelk logs " +
                                             full + " cache\n"))
      << app_logs.stdout_text;
  RunOutput helper_logs = zelk({"logs", full, "cache"});
  ASSERT_EQ(helper_logs.exit_code, 0) << helper_logs.stderr_text;
  EXPECT_TRUE(contains(helper_logs.stdout_text, "hello-from-cache\n")) << helper_logs.stdout_text;
  EXPECT_FALSE(contains(helper_logs.stdout_text, "These are the logs"));

  // Stopped behind Zelk's back, both apps come back with "resume". The containers are read
  // again after each start, so Full app finds Base app running and does not start it again.
  ASSERT_TRUE(run_runtime({"stop", "torvo-" + full, "torvo-" + full + "-cache", "torvo-" + base}));
  RunOutput resumed = zelk({"resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.stderr_text << resumed.stdout_text;
  const std::string base_back = "Starting Base app with " + rt + " ...\n"
                                "Waiting for Base app to answer on port " + std::to_string(base_port) + " ...\n"
                                "Base app is ready: " + address(base_port) + "\n";
  EXPECT_EQ(resumed.stdout_text,
            base_back +
            "Starting Full app's helper \"cache\" with " + rt + " ...\n"
            "Starting Full app with " + rt + " ...\n"
            "Waiting for Full app to answer on port " + std::to_string(port) + " ...\n"
            "Full app is ready: " + address(port) + "\n");

  // Stop one, then all.
  RunOutput stopped = zelk({"stop", full});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.stderr_text;
  EXPECT_EQ(stopped.stdout_text, "Full app is stopped.\n");
  EXPECT_FALSE(fs::exists(running_marker_path(home_.path(), full)));
  EXPECT_EQ(inspect("torvo-" + full + "-cache", "{{.State.Running}}"), "false");
  EXPECT_EQ(zelk({"stop", full}).stdout_text, "Full app is already stopped.\n");
  ASSERT_EQ(zelk({"start", full}).exit_code, 0);
  RunOutput all = zelk({"stop", "--all"});
  ASSERT_EQ(all.exit_code, 0) << all.stderr_text;
  EXPECT_EQ(all.stdout_text, "Stopped: Base app, Full app. Their data stays.\n");
  EXPECT_EQ(zelk({"stop", "--all"}).stdout_text, "No app was running.\n");
  EXPECT_EQ(zelk({"resume"}).stdout_text, "No app was left running, so there is nothing to bring back.\n");

  // Remove keeps the data volume and the settings.
  RunOutput removed = zelk({"remove", full});
  ASSERT_EQ(removed.exit_code, 0) << removed.stderr_text;
  EXPECT_EQ(removed.stdout_text, "Full app is removed. Its data volumes and settings are kept.\n");
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + full}));
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + full + "-cache"}));
  EXPECT_TRUE(exists({"volume", "inspect", "torvo-" + full + "-data"}));
  // The network made for its helper goes with it; the network of the app it used stays.
  EXPECT_FALSE(exists({"network", "inspect", "torvo-" + full + "_default"}));
  EXPECT_TRUE(exists({"network", "inspect", "torvo-" + base}));
  EXPECT_EQ(settings(full), set_setting(text, "GREETING", "changed"));
  RunOutput not_installed = zelk({"remove", full});
  EXPECT_EQ(not_installed.exit_code, 1);
  EXPECT_EQ(not_installed.stderr_text, "zelk: Full app is not installed.\n");

  // Everything: first only the report, then for good; the folder named by ZELK_HOME stays, and
  // nothing is marked to come back.
  ASSERT_EQ(zelk({"start", base}).exit_code, 0);
  ASSERT_TRUE(fs::exists(running_marker_path(home_.path(), base)));
  RunOutput report = zelk({"remove", "--everything"});
  ASSERT_EQ(report.exit_code, 0) << report.stderr_text;
  EXPECT_EQ(report.stdout_text,
            "This removes for good 1 container and 1 data volume with everything saved in the apps Base app and "
            "Full app, and the apps' images and networks.\n" +
                std::string(runtime() == "podman" ? "Back up what you want to keep first: zelk backup <app>\n"
                                                  : "Backups need Podman, and the apps run with Docker here: copy "
                                                    "what you want to keep out of the apps first.\n") +
                "To go ahead: zelk remove --everything --yes\n");
  EXPECT_TRUE(exists({"container", "inspect", "torvo-" + base}));
  RunOutput everything = zelk({"remove", "--everything", "--yes"});
  ASSERT_EQ(everything.exit_code, 0) << everything.stderr_text;
  EXPECT_EQ(everything.stdout_text,
            "The data folder " + path_to_utf8(home_.path()) +
                " was named with ZELK_HOME, so it is left for you to delete.\n"
                "Every app and its data are removed. Uninstall the Zelk, and " + rt +
                " if nothing else needs it, the way you installed them.\n");
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + base}));
  EXPECT_FALSE(exists({"volume", "inspect", "torvo-" + full + "-data"}));
  EXPECT_FALSE(exists({"network", "inspect", "torvo-" + base}));
  EXPECT_FALSE(exists({"network", "inspect", "torvo-" + full + "_default"}));
  EXPECT_FALSE(exists({"image", "inspect", image_}));
  EXPECT_TRUE(fs::exists(settings_path(home_.path(), full)));
  EXPECT_EQ(zelk({"resume"}).stdout_text, "No app was left running, so there is nothing to bring back.\n");
}

// A recipe's names go to its container only: variables that would steer the runtime itself
// (its loader, its configuration) reach the container with their secret, and the runtime runs
// as it would without them.
TEST_P(AppsOnRealRuntime, WhatARecipeNamesReachesOnlyItsContainer) {
  const std::string id = new_id("names");
  const std::uint16_t port = free_port();
  std::string text = single_recipe(id, "Names", image_, port);
  text.insert(text.find("    ports:"), "    environment:\n"
                                        "      LD_PRELOAD: /nowhere/evil.so:${TOKEN}\n"
                                        "      CONTAINERS_CONF: /nowhere/${TOKEN}.conf\n"
                                        "      DOCKER_HOST: tcp://127.0.0.1:9/${TOKEN}\n"
                                        "      PLAIN: seen\n");
  text += "  secrets:\n    TOKEN: 16\n";
  write_recipe(id, text);
  RunOutput started = zelk({"start", id});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_text << started.stdout_text;
  const std::string secret = setting_value(settings(id), "TOKEN").value_or("<none>");
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_FALSE(contains(started.stdout_text + started.stderr_text, secret));

  const std::string env = inspect("torvo-" + id, "{{range .Config.Env}}{{println .}}{{end}}");
  EXPECT_TRUE(contains(env, "LD_PRELOAD=/nowhere/evil.so:" + secret + "\n")) << env;
  EXPECT_TRUE(contains(env, "CONTAINERS_CONF=/nowhere/" + secret + ".conf\n")) << env;
  EXPECT_TRUE(contains(env, "DOCKER_HOST=tcp://127.0.0.1:9/" + secret + "\n")) << env;
  EXPECT_TRUE(contains(env, "PLAIN=seen\n")) << env;
  expect_secret_only_in_the_container(secret, {"LD_PRELOAD", "CONTAINERS_CONF", "DOCKER_HOST", "PLAIN", "TOKEN"});
}

// A data volume is an app's own only when Zelk made it for that app: the data an app forgot
// kept stays out of reach of a recipe that names its volume.
TEST_P(AppsOnRealRuntime, AnAppCannotMountTheDataOfAnotherApp) {
  const std::string kept = new_id("ha-bk");
  const std::string stranger = new_id("ha");
  const std::string volume = "torvo-" + kept + "-data";
  const auto recipe = [&](const std::string& id, const std::string& name) {
    return "services:\n  " + id + ":\n    image: " + image_ + "\n    ports:\n"
           "      - 127.0.0.1:${TORVO_PORT}:8080\n    volumes:\n      - data:/data\n"
           "volumes:\n  data:\n    name: " + volume + "\n"
           "x-zelk:\n  format: 2\n  id: " + id + "\n  name: " + name + "\n  category: Tests\n"
           "  summary: Data.\n  port: " + std::to_string(free_port()) + "\n  ready: /index.html\n";
  };
  write_recipe(kept, recipe(kept, "Kept app"));
  RunOutput started = zelk({"start", kept});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_text << started.stdout_text;
  EXPECT_EQ(inspect_volume(volume), kept);
  ASSERT_EQ(zelk({"remove", kept}).exit_code, 0);
  RunOutput forgotten = zelk({"forget", kept});
  ASSERT_EQ(forgotten.exit_code, 0) << forgotten.stderr_text;

  write_recipe(stranger, recipe(stranger, "Home"));
  const std::string rt = runtime();
  const std::string how = ". Nothing was changed.\n  To keep that data for its app, give the volume another name in "
                          "the recipe of Home.\n  If that app is gone for good and its data is not wanted, remove "
                          "the volume first: " + rt + " volume rm " + volume + "\n";
  RunOutput labelled = zelk({"start", stranger});
  EXPECT_EQ(labelled.exit_code, 1);
  EXPECT_EQ(labelled.stderr_text, "zelk: Home cannot use the data volume \"" + volume +
                                      "\": it holds the data of the app \"" + kept + "\"" + how);
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + stranger}));

  // A volume made before volumes carried labels: its name says whose it is.
  ASSERT_TRUE(run_runtime({"volume", "rm", volume}));
  ASSERT_TRUE(run_runtime({"volume", "create", volume}));
  RunOutput named = zelk({"start", stranger});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.stderr_text, "zelk: Home cannot use the data volume \"" + volume +
                                   "\": by its name it holds the data of the app \"" + kept +
                                   "\", which has data on this computer" + how);
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + stranger}));
}

// What an app writes reaches a terminal as text: its clipboard write, title and screen clear
// are shown, not done; its colours stay. A pipe gets the bytes as the app wrote them.
TEST_P(AppsOnRealRuntime, LogsOnATerminalShowAnAppsEscapeSequencesAsText) {
  const std::string id = new_id("osc");
  const std::uint16_t port = free_port();
  write_recipe(id, single_recipe(id, "Loud", image_, port,
                                 {"sh", "-c",
                                  "printf \"paste=\\033]52;c;cm0gLXJmIH4=\\007 title=\\033]0;owned\\007"
                                  "\\033[2J \\033[31mred\\033[0m\\n\"; exec /entry.sh"}));
  RunOutput started = zelk({"start", id});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_text << started.stdout_text;

  // The program reads the logs with a pseudo-terminal as its output, as in a terminal window.
  const std::string through_terminal =
      "import os, pty, sys\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.execvp(sys.argv[1], sys.argv[1:])\n"
      "seen = b''\n"
      "while True:\n"
      "    try:\n"
      "        chunk = os.read(fd, 65536)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    seen += chunk\n"
      "_, status = os.waitpid(pid, 0)\n"
      "sys.stdout.buffer.write(seen)\n"
      "sys.exit(os.waitstatus_to_exitcode(status))\n";
  auto shown = runner_.run_captured("python3",
                                    {"-c", through_terminal, "env", "ZELK_HOME=" + path_to_utf8(home_.path()),
                                     "PATH=" + recording_path_, ZELK_BINARY, "logs", id},
                                    program_limit);
  ASSERT_TRUE(shown && shown->success()) << describe(shown);
  EXPECT_TRUE(contains(shown->stdout_text,
                       "paste=\\x1b]52;c;cm0gLXJmIH4=\\x07 title=\\x1b]0;owned\\x07\\x1b[2J \x1b[31mred\x1b[0m\r\n"))
      << shown->stdout_text;
  EXPECT_FALSE(contains(shown->stdout_text, "\x1b]")) << shown->stdout_text;

  RunOutput piped = zelk({"logs", id});
  ASSERT_EQ(piped.exit_code, 0) << piped.stderr_text;
  EXPECT_TRUE(contains(piped.stdout_text,
                       "paste=\x1b]52;c;cm0gLXJmIH4=\a title=\x1b]0;owned\a\x1b[2J \x1b[31mred\x1b[0m\n"))
      << piped.stdout_text;
}

// An app on the network of the app it uses answers there under its container's name only: its
// id names it to its own helpers alone, and an id that would be another app's name is refused.
TEST_P(AppsOnRealRuntime, AnAppCannotAnswerAsAnotherOnThatAppsNetwork) {
  const std::string base = new_id("base");
  const std::string user = new_id("user");
  write_recipe(base, base_recipe(base, image_, free_port()));
  write_recipe(user, full_recipe(user, base, image_, free_port()));
  RunOutput started = zelk({"start", user});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_text;

  // The image's busybox is static, so only its own resolver looks names up in the network. A
  // container on two networks may have a name server for each, and which one a lookup asks first
  // is the runtime's choice: a name resolves when any of them knows it.
  const std::string each_server =
      "for server in $(busybox sed -n 's/^nameserver //p' /etc/resolv.conf); do busybox nslookup \"$0\" "
      "\"$server\"; done";
  const auto resolves = [&](const std::string& container, const std::string& name) {
    auto run = runner_.run_captured(runtime(), {"exec", container, "busybox", "sh", "-c", each_server, name},
                                    program_limit);
    return run && contains(run->stdout_text, "Name:");
  };
  EXPECT_TRUE(resolves("torvo-" + base, "torvo-" + user));
  EXPECT_FALSE(resolves("torvo-" + base, user));
  EXPECT_TRUE(resolves("torvo-" + user + "-cache", user));
  EXPECT_TRUE(resolves("torvo-" + user, "torvo-" + base));

  // A recipe that would be named as the other app's container is not even read.
  const fs::path impostor = work_.path() / "impostor.yaml";
  ASSERT_TRUE(write_file_atomically(impostor, full_recipe("torvo-" + base, base, image_, free_port())));
  RunOutput checked = zelk({"check", path_to_utf8(impostor)});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(checked.stderr_text,
            "zelk: " + path_to_utf8(impostor) +
                "\n  x-zelk: \"id\" cannot begin with \"torvo-\": the Zelk names the containers and volumes of "
                "every app that way. Choose an id without it.\n");
}

// Two first starts of one app at once: the second waits for the first, says so, and then finds
// the app made and running. The app answers only after a few seconds, so the two overlap.
TEST_P(AppsOnRealRuntime, TwoFirstStartsAtOnceEndWellOneAfterTheOther) {
  const std::string id = new_id("twice");
  const std::uint16_t port = free_port();
  write_recipe(id, single_recipe(id, "Twice", image_, port, {"sh", "-c", "sleep 3; exec /entry.sh"}));
  RunOutput runs[2];
  {
    std::jthread one([&] { runs[0] = zelk({"start", id}); });
    std::jthread two([&] { runs[1] = zelk({"start", id}); });
  }
  const std::string ready = "Waiting for Twice to answer on port " + std::to_string(port) + " ...\nTwice is ready: " +
                            address(port) + "\n";
  const std::string installed = "Installing Twice with " + display() + " ...\n" + ready;
  const std::string waited = "Waiting for another Zelk command on Twice to end ... Press Ctrl-C to stop waiting.\n" + ready;
  for (const RunOutput& run : runs) {
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
  }
  const bool first_installed = runs[0].stdout_text == installed;
  EXPECT_EQ(runs[first_installed ? 0 : 1].stdout_text, installed);
  EXPECT_EQ(runs[first_installed ? 1 : 0].stdout_text, waited);
  EXPECT_EQ(http_probe(port, "/index.html"), 200);
}

// "stop --all" reads each app's containers once it holds that app's lock: an app started by
// another command while an app before it is still being stopped (its first process ignores
// SIGTERM, so the runtime waits its grace period) is stopped too, and is not marked to come back.
TEST_P(AppsOnRealRuntime, StopAllStopsAnAppStartedWhileAnotherAppIsBeingStopped) {
  const std::string slow = new_id("a-slow");  // the added recipes go in the order of their ids
  const std::string late = new_id("b-late");
  write_recipe(slow, single_recipe(slow, "Slow", image_, free_port(),
                                   {"sh", "-c", "trap '' TERM; httpd -f -p 8080 -h /www & wait"}));
  const std::uint16_t late_port = free_port();
  write_recipe(late, single_recipe(late, "Late", image_, late_port));
  ASSERT_EQ(zelk({"start", late}).exit_code, 0);
  ASSERT_EQ(zelk({"stop", late}).exit_code, 0);
  ASSERT_EQ(zelk({"start", slow}).exit_code, 0);

  RunOutput all;
  RunOutput started;
  {
    std::jthread stopping([&] { all = zelk({"stop", "--all"}); });
    std::this_thread::sleep_for(2s);
    started = zelk({"start", late});
  }
  EXPECT_EQ(started.exit_code, 0) << started.stderr_text;
  EXPECT_EQ(started.stdout_text, "Starting Late with " + display() + " ...\nWaiting for Late to answer on port " +
                                     std::to_string(late_port) + " ...\nLate is ready: " + address(late_port) + "\n");
  EXPECT_EQ(all.exit_code, 0) << all.stderr_text;
  EXPECT_EQ(all.stdout_text, "Stopped: Slow, Late. Their data stays.\n");
  EXPECT_EQ(inspect("torvo-" + late, "{{.State.Running}}"), "false");
  EXPECT_EQ(inspect("torvo-" + slow, "{{.State.Running}}"), "false");
  EXPECT_FALSE(fs::exists(running_marker_path(home_.path(), late)));
  EXPECT_EQ(zelk({"resume"}).stdout_text, "No app was left running, so there is nothing to bring back.\n");
}

// A start that only waits for its app to answer gives way to a stop of the app: the stop waits
// a moment, not the start's four minutes, and the start says why it ended.
TEST_P(AppsOnRealRuntime, AStopEndsAStartThatWaitsForAnAppThatNeverAnswers) {
  const std::string id = new_id("mute");
  const std::uint16_t port = free_port();
  write_recipe(id, single_recipe(id, "Mute", image_, port, {"sh", "-c", "trap 'exit 0' TERM; sleep 100000 & wait"}));
  RunOutput started;
  RunOutput stopped;
  {
    std::jthread starting([&] { started = zelk({"start", id}); });
    // The start holds the app and waits for it to answer.
    for (int look = 0; look < 600 && !contains(calls(), "ARGS run "); ++look) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    stopped = zelk({"stop", id});
  }
  EXPECT_EQ(stopped.exit_code, 0) << stopped.stderr_text;
  EXPECT_EQ(stopped.stdout_text,
            "Waiting for another Zelk command on Mute to end ... Press Ctrl-C to stop waiting.\nMute is stopped.\n");
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_EQ(started.stdout_text, "Installing Mute with " + display() + " ...\nWaiting for Mute to answer on port " +
                                     std::to_string(port) + " ...\n");
  EXPECT_EQ(started.stderr_text, "zelk: Mute is being stopped by another Zelk command, so this start ended before "
                                 "Mute answered. To start it again: zelk start " + id + "\n");
  EXPECT_EQ(inspect("torvo-" + id, "{{.State.Running}}"), "false");
  EXPECT_FALSE(fs::exists(running_marker_path(home_.path(), id)));
  EXPECT_FALSE(fs::exists(end_request_path(home_.path(), id)));
}

// The runtime restarts a container that ends at once for ever (its restart policy): the start
// that gives up on it stops it, and keeps it for its logs.
// An app whose helper stands in for a database: at its first start it keeps the password it is
// given in its volume, and later it refuses to start with any other.
std::string guarded_recipe(const std::string& id, const std::string& image, std::uint16_t port) {
  return "services:\n"
         "  " + id + ":\n"
         "    image: " + image + "\n"
         "    environment:\n"
         "      DB_URL: db://app:${DB_PASSWORD}@cache/main\n"
         "    ports:\n"
         "      - 127.0.0.1:${TORVO_PORT}:8080\n"
         "    depends_on:\n"
         "      - cache\n"
         "  cache:\n"
         "    image: " + image + "\n"
         "    environment:\n"
         "      PASSWORD: ${DB_PASSWORD}\n"
         "    volumes:\n"
         "      - data:/var/db\n"
         "    command:\n"
         "      - sh\n"
         "      - -c\n"
         "      - if [ -f /var/db/pw ]; then busybox printenv PASSWORD | busybox cmp -s - /var/db/pw || "
         "{ echo password authentication failed; exit 1; }; else busybox printenv PASSWORD > /var/db/pw; fi; "
         "trap 'exit 0' TERM; sleep 100000 & wait\n"
         "volumes:\n"
         "  data:\n"
         "    name: torvo-" + id + "-data\n"
         "x-zelk:\n"
         "  format: 2\n"
         "  id: " + id + "\n"
         "  name: Guarded app\n"
         "  category: Tests\n"
         "  summary: A helper that keeps its first password.\n"
         "  port: " + std::to_string(port) + "\n"
         "  ready: /index.html\n"
         "  secrets:\n"
         "    DB_PASSWORD: 24\n";
}

// The settings file lost, or a second data folder: the start takes the password back from the
// containers instead of making a new one that the helper's data would refuse; with the
// containers gone and the data left, it refuses and changes nothing.
TEST_P(AppsOnRealRuntime, LostSettingsAreTakenBackFromTheContainersAndNeverMadeAnewOverData) {
  const std::string id = new_id("guard");
  const std::uint16_t port = free_port();
  const std::string recipe = guarded_recipe(id, image_, port);
  write_recipe(id, recipe);
  RunOutput first = zelk({"start", id});
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  const std::string password = setting_value(settings(id), "DB_PASSWORD").value_or("");
  ASSERT_EQ(password.size(), 48u);
  const std::string helper_id = inspect("torvo-" + id + "-cache", "{{.Id}}");
  const std::string taken_back = "The settings of Guarded app had no DB_PASSWORD. It was taken back from its "
                                 "containers, which were made with it, and written to ";

  // The settings file deleted while the app runs.
  fs::remove(settings_path(home_.path(), id));
  RunOutput again = zelk({"start", id});
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  EXPECT_EQ(again.stdout_text, taken_back + path_to_utf8(settings_path(home_.path(), id)) + ".\n" +
                                   "Waiting for Guarded app to answer on port " + std::to_string(port) +
                                   " ...\nGuarded app is ready: " + address(port) + "\n");
  EXPECT_EQ(setting_value(settings(id), "DB_PASSWORD"), password);
  EXPECT_EQ(inspect("torvo-" + id + "-cache", "{{.Id}}"), helper_id);  // not made anew

  // A second data folder, which has never seen the app.
  TestFolder second;
  fs::create_directories(second.path() / "recipes");
  ASSERT_TRUE(write_file_atomically(second.path() / "recipes" / path_from_utf8(id + ".yaml"), recipe));
  auto other = runner_.run_captured(
      "env", {"ZELK_HOME=" + path_to_utf8(second.path()), "PATH=" + recording_path_, ZELK_BINARY, "start", id}, 600s);
  ASSERT_TRUE(other) << describe(other);
  ASSERT_EQ(other->exit_code, 0) << other->stdout_text << other->stderr_text;
  EXPECT_TRUE(other->stdout_text.starts_with(taken_back + path_to_utf8(settings_path(second.path(), id)) + ".\n"))
      << other->stdout_text;
  EXPECT_EQ(setting_value(read_file(settings_path(second.path(), id)).value_or(""), "DB_PASSWORD"), password);
  EXPECT_EQ(http_probe(port, "/index.html"), 200);

  // The containers removed, the data kept, the settings file lost: nothing is made.
  RunOutput removed = zelk({"remove", id});
  ASSERT_EQ(removed.exit_code, 0) << removed.stderr_text;
  fs::remove(settings_path(home_.path(), id));
  RunOutput refused = zelk({"start", id});
  EXPECT_EQ(refused.exit_code, 1);
  const std::string file = path_to_utf8(settings_path(home_.path(), id));
  EXPECT_EQ(refused.stderr_text,
            "zelk: The settings of Guarded app (" + file + ") have no DB_PASSWORD, and no container of Guarded app "
            "is left to read it from, only its data (torvo-" + id + "-data). A new one would lock Guarded app out "
            "of its own data, so nothing was changed.\n"
            "  To keep the data: copy settings.env from a backup of Guarded app to " + file + ", then start " + id +
            " again.\n"
            "  If the data are not wanted: \"" + runtime() + " volume rm torvo-" + id + "-data\", then start " + id +
            " again; it starts empty.\n");
  EXPECT_FALSE(fs::exists(settings_path(home_.path(), id)));
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + id + "-cache"}));

  // The file put back from the second folder: the data opens again.
  ASSERT_TRUE(write_settings(home_.path(), id, read_file(settings_path(second.path(), id)).value_or("")));
  RunOutput restored = zelk({"start", id});
  EXPECT_EQ(restored.exit_code, 0) << restored.stderr_text;
}

TEST_P(AppsOnRealRuntime, AnAppWhoseContainerEndsAtOnceSaysSoAndIsStoppedButKept) {
  const std::string id = new_id("ends");
  const std::string said = "No settings were found in /data";
  write_recipe(id, single_recipe(id, "Ends at once", image_, free_port(), {"sh", "-c", "echo " + said + "; exit 3"}));
  RunOutput started = zelk({"start", id});
  EXPECT_EQ(started.exit_code, 1);
  // The runtime has restarted it many times by the first look.
  EXPECT_EQ(started.stderr_text, "zelk: Ends at once does not stay running. See: zelk logs " + id + "\n");
  EXPECT_FALSE(fs::exists(running_marker_path(home_.path(), id)));

  const std::string container = "torvo-" + id;
  EXPECT_EQ(inspect(container, "{{.State.Status}}"), "exited");
  const std::string restarts = inspect(container, "{{.RestartCount}}");
  std::this_thread::sleep_for(3s);  // time for several restarts, were it still restarting
  EXPECT_EQ(inspect(container, "{{.RestartCount}}"), restarts);
  EXPECT_EQ(inspect(container, "{{.State.Status}}"), "exited");

  RunOutput logs = zelk({"logs", id});
  EXPECT_EQ(logs.exit_code, 0) << logs.stderr_text;
  std::istringstream lines(logs.stdout_text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line, said);
  EXPECT_GE(count, 1u);
}

// Neither image can be had: a registry whose name is not found, and the local registry, which
// has no such image. Each is asked for once, through the runtime's API, and the run that would
// ask again is not made.
TEST_P(AppsOnRealRuntime, AnImageThatCannotBeFetchedSaysWhyOnce) {
  const std::string id = new_id("unfetchable");
  const std::string unknown_host = "nohost.invalid/zelk-e2e/none:1.0";
  const std::string missing = "127.0.0.1:5000/zelk-e2e-" + std::to_string(::getpid()) + "/none:1.0";
  write_recipe(id, single_recipe(id, "Unfetchable", unknown_host, free_port(), {}, missing));
  RunOutput started = zelk({"start", id});
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_EQ(started.stdout_text, "Installing Unfetchable with " + display() +
                                     " ...\nThe image did not arrive from nohost.invalid. Trying " + missing +
                                     " ...\n");
  EXPECT_EQ(started.stderr_text,
            "zelk: Unfetchable could not be installed.\nThe image " + unknown_host +
                " could not be fetched: there is no connection (the name nohost.invalid could not be found).\n"
                "The image " + missing + " is not there: 127.0.0.1:5000 has no image of that name and version.\n"
                "Check the connection, then try again: zelk start " + id + "\n");
  std::istringstream log(calls());
  for (std::string line; std::getline(log, line);) {
    EXPECT_FALSE(line.starts_with("ARGS run") || line.starts_with("ARGS create") || line.starts_with("ARGS pull"))
        << line;
  }
  EXPECT_FALSE(exists({"container", "inspect", "torvo-" + id}));
}

// An app that dies a few seconds after each start is restarted by the runtime for ever, and is
// up at most looks: its restart count gives it away, and the start stops it, kept for its logs.
TEST_P(AppsOnRealRuntime, AnAppThatKeepsDyingIsFoundByItsRestartsAndStopped) {
  const std::string id = new_id("dies");
  write_recipe(id, single_recipe(id, "Dies later", image_, free_port(), {"sh", "-c", "sleep 3; exit 3"}));
  RunOutput started = zelk({"start", id});
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_EQ(started.stderr_text, "zelk: Dies later does not stay running. See: zelk logs " + id + "\n");
  EXPECT_TRUE(started.stdout_text.ends_with("Stopping Dies later so that " + display() +
                                            " does not start it again and again ...\n"))
      << started.stdout_text;
  const std::string container = "torvo-" + id;
  EXPECT_EQ(inspect(container, "{{.State.Status}}"), "exited");
  const std::string restarts = inspect(container, "{{.RestartCount}}");
  std::this_thread::sleep_for(4s);  // time for a restart and a death, were it still restarting
  EXPECT_EQ(inspect(container, "{{.RestartCount}}"), restarts);
  EXPECT_FALSE(fs::exists(running_marker_path(home_.path(), id)));
}

// A running app moved to a port that another program holds is refused before its container is
// made anew: it stays up on its old port.
TEST_P(AppsOnRealRuntime, AnAppMovedToABusyPortIsRefusedAndStaysUp) {
  const std::string id = new_id("moved");
  const std::uint16_t port = free_port();
  write_recipe(id, single_recipe(id, "Moved app", image_, port));
  RunOutput installed = zelk({"start", id});
  ASSERT_EQ(installed.exit_code, 0) << installed.stderr_text;

  const ReadyListener other_program;  // holds its port on 127.0.0.1
  const fs::path file = settings_path(home_.path(), id);
  const std::string moved_to = std::to_string(other_program.port());
  ASSERT_TRUE(write_file_atomically(file, set_setting(settings(id), "TORVO_PORT", moved_to)));
  RunOutput moved = zelk({"start", id});
  EXPECT_EQ(moved.exit_code, 1);
  EXPECT_EQ(moved.stderr_text, "zelk: Moved app cannot use port " + moved_to +
                                   " on 127.0.0.1: another program holds it. Nothing was changed. Stop that program, "
                                   "or give Moved app another port: TORVO_PORT in " + path_to_utf8(file) + "\n");
  EXPECT_EQ(moved.stdout_text, "");
  EXPECT_EQ(inspect("torvo-" + id, "{{.State.Running}}"), "true");
  EXPECT_EQ(http_probe(port, "/index.html"), std::optional<std::uint16_t>(200));
  EXPECT_TRUE(other_program.requests().empty());
}

// A stranger's image carries a label whose value holds a line break, tabs and a made-up list
// line saying that another app's container exited with another recipe, and a label named
// a.torvo.recipe. Run beside that app, it changes nothing of what Zelk reads about either.
TEST_P(AppsOnRealRuntime, AStrangersImageLabelsChangeNothingZelkReads) {
  const std::string real = new_id("real");
  const std::string stranger = new_id("stranger");
  const std::uint16_t real_port = free_port();
  const std::uint16_t stranger_port = free_port();
  write_recipe(real, single_recipe(real, "Real app", image_, real_port));
  const std::string made_up = "x\ntorvo-" + real + "\texited\tmap[torvo.recipe:ff]\ttorvo.recipe=ff\ny";

  const fs::path context = work_.path() / "stranger-image";
  fs::create_directories(context);
  ASSERT_TRUE(write_file_atomically(context / "Dockerfile",
                                    "FROM " + image_ + "\nARG MADE_UP\nLABEL made-up=\"${MADE_UP}\" a.torvo.recipe=abcd\n"));
  const std::string hostile = "localhost/zelk-e2e-" + std::to_string(::getpid()) + "-stranger:1";
  images_.push_back(hostile);
  auto built = runner_.run_captured("env",
                                    {"DOCKER_BUILDKIT=0", runtime(), "build", "-q", "--build-arg", "MADE_UP=" + made_up,
                                     "-t", hostile, path_to_utf8(context)},
                                    program_limit);
  ASSERT_TRUE(built && built->success()) << describe(built);
  ASSERT_EQ(trimmed(run_runtime({"image", "inspect", "--format", "{{index .Config.Labels \"made-up\"}}", hostile})
                        .value_or("")),
            trimmed(made_up));
  write_recipe(stranger, single_recipe(stranger, "Stranger app", hostile, stranger_port));

  ASSERT_EQ(zelk({"start", real}).exit_code, 0);
  RunOutput strange = zelk({"start", stranger});
  ASSERT_EQ(strange.exit_code, 0) << strange.stderr_text;

  RunOutput listed = zelk({"list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr_text;
  const auto row = [](const std::string& id, std::uint16_t port) {
    return id + " ready          " + address(port) + "\n";
  };
  EXPECT_TRUE(contains(listed.stdout_text, row(real, real_port))) << listed.stdout_text;
  EXPECT_TRUE(contains(listed.stdout_text, row(stranger, stranger_port))) << listed.stdout_text;
  EXPECT_FALSE(contains(listed.stdout_text, "\ny ")) << listed.stdout_text;

  // Each container's recipe hash is read from its own label torvo.recipe: neither is made anew.
  for (const auto& [id, name, port] : {std::tuple{real, std::string("Real app"), real_port},
                                      std::tuple{stranger, std::string("Stranger app"), stranger_port}}) {
    const std::string id_before = inspect("torvo-" + id, "{{.Id}}");
    RunOutput again = zelk({"start", id});
    ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
    EXPECT_EQ(again.stdout_text, "Waiting for " + name + " to answer on port " + std::to_string(port) + " ...\n" +
                                     name + " is ready: " + address(port) + "\n");
    EXPECT_EQ(inspect("torvo-" + id, "{{.Id}}"), id_before);
  }
}

// TORVO_PORT changed to another app's port while the app runs: the list shows the app where it
// answers, the port its container publishes, and says which port its next start uses.
TEST_P(AppsOnRealRuntime, AnAppIsListedAtThePortItsContainerPublishes) {
  const std::string moved = new_id("moved");
  const std::string other = new_id("other");
  const std::uint16_t moved_port = free_port();
  const std::uint16_t other_port = free_port();
  write_recipe(moved, single_recipe(moved, "Moved app", image_, moved_port));
  write_recipe(other, single_recipe(other, "Other app", image_, other_port));
  ASSERT_EQ(zelk({"start", moved}).exit_code, 0);
  ASSERT_EQ(zelk({"start", other}).exit_code, 0);
  ASSERT_TRUE(write_file_atomically(settings_path(home_.path(), moved),
                                    set_setting(settings(moved), "TORVO_PORT", std::to_string(other_port))));

  RunOutput listed = zelk({"list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr_text;
  EXPECT_TRUE(contains(listed.stdout_text, moved + " ready          " + address(moved_port) +
                                               " (the next start uses port " + std::to_string(other_port) + ")\n"))
      << listed.stdout_text;
  EXPECT_TRUE(contains(listed.stdout_text, other + " ready          " + address(other_port) + "\n"))
      << listed.stdout_text;
}

TEST_P(AppsOnRealRuntime, AnAppThatNeverAnswersGivesUpAfterItsAttempts) {
  // The container runs but never listens; the probe and the sleep are the test's, so the 120
  // attempts take no time, while every fifth one lists the real containers.
  const std::string id = new_id("mute");
  std::vector<Recipe> recipes{read_recipe(single_recipe(id, "Mute", image_, free_port(),
                                                        {"sh", "-c", "trap 'exit 0' TERM; sleep 100000 & wait"}))
                                  .value()};
  InProcess here(*this, recipes);
  here.fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  here.fake.sleep = [&](std::chrono::nanoseconds pause) { here.fake.sleeps.push_back(pause); };
  CommandContext ctx = here.fake.context(&runner_);
  CommandResult result = run_command(ctx, {"start", id});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Mute was started but did not answer on " + address(recipes[0].port, "/index.html") +
                                " within 240 seconds. See: zelk logs " + id);
  EXPECT_EQ(here.fake.probes.size(), 120u);
  EXPECT_EQ(here.fake.sleeps, std::vector<std::chrono::nanoseconds>(120, 2s));
  EXPECT_EQ(inspect("torvo-" + id, "{{.State.Running}}"), "true");
}

TEST_P(AppsOnRealRuntime, OpenStartsTheAppAndOpensItsAddress) {
  const std::string id = new_id("open");
  std::vector<Recipe> recipes{read_recipe(single_recipe(id, "Opened app", image_, free_port())).value()};
  const std::string where = address(recipes[0].port);
  {
    InProcess here(*this, recipes);
    CommandContext ctx = here.fake.context(&runner_);
    ASSERT_TRUE(run_command(ctx, {"open", id}));
    EXPECT_EQ(here.fake.opened, std::vector<std::string>{where});
    EXPECT_TRUE(here.fake.output.text.ends_with(" is ready: " + where + "\nOpened " + where + "\n"))
        << here.fake.output.text;
  }
  {
    // Ready now: nothing is started, the address opens at once.
    InProcess here(*this, recipes);
    CommandContext ctx = here.fake.context(&runner_);
    ASSERT_TRUE(run_command(ctx, {"open", id}));
    EXPECT_EQ(here.fake.output.text, "Opened " + where + "\n");
  }
}

// "model" against an app with the id "ollama" (run in this process, since an added recipe
// cannot take a built-in id), whose image has a stand-in "ollama" program: a pull of a name
// that starts with "missing" fails, every other one succeeds.
TEST_P(AppsOnRealRuntime, ModelAsksOllamaInsideItsContainer) {
  const std::string image = "localhost/zelk-e2e-" + std::to_string(::getpid()) + "-ollama:1";
  const std::string maker = "zelk-e2e-" + std::to_string(::getpid()) + "-maker";
  ASSERT_TRUE(run_runtime({"run", "--name", maker, image_, "sh", "-c",
                           "printf '#!/bin/sh\\ncase \"$2\" in missing*) echo \"no $2\" >&2; exit 1;; esac\\n"
                           "echo \"pulled $2\"\\n' > /bin/ollama && chmod 755 /bin/ollama"}));
  ASSERT_TRUE(run_runtime({"commit", "--change", "CMD [\"/entry.sh\"]", maker, image}));
  images_.push_back(image);
  (void)runner_.run_captured(runtime(), {"rm", "-f", maker}, program_limit);

  // The container gets a name of this test's own, so that no other test that stops or removes
  // every known app (the built-in Ollama among them) touches it.
  std::vector<Recipe> recipes{read_recipe(single_recipe("ollama", "Ollama", image, free_port())).value()};
  const std::string own = new_id("ollama");
  recipes[0].container = "torvo-" + own;
  {
    InProcess here(*this, recipes);
    CommandContext ctx = here.fake.context(&runner_);
    CommandResult fetched = run_command(ctx, {"model"});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_TRUE(here.fake.output.text.ends_with(
        "Fetching the model llama3.2:3b into Ollama, about 2 GB the first time ...\n"
        "The model llama3.2:3b is ready. In Open WebUI, choose it at the top of a new chat.\n"))
        << here.fake.output.text;
  }
  {
    InProcess here(*this, recipes);
    CommandContext ctx = here.fake.context(&runner_);
    CommandResult failed = run_command(ctx, {"model", "missing:1b"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error(),
        "Ollama could not fetch missing:1b (exit code 1). Check the name and the connection. See: zelk logs ollama");
    EXPECT_EQ(here.fake.output.text, "Fetching the model missing:1b into Ollama ...\n");
  }
}

// An app installed while only Docker answered is kept by Docker: once Podman answers, a start
// does not make it anew, empty, in Podman, but says where it is and how to go on.
class KeptByDocker : public AppsOnRealRuntime {
 protected:
  void TearDown() override {
    if (!id_.empty()) (void)runner_.run_captured("docker", {"rm", "-f", "torvo-" + id_}, program_limit);
    if (docker_image_) (void)runner_.run_captured("docker", {"rmi", "-f", image_}, program_limit);
    AppsOnRealRuntime::TearDown();
  }
  std::string id_;
  bool docker_image_ = false;
};

TEST_P(KeptByDocker, AFirstStartWithPodmanSaysWhereTheAppIs) {
  auto docker = runner_.run_captured("sh", {"-c", "docker ps -q >/dev/null && command -v docker"}, program_limit);
  if (!docker || !docker->success()) {
    if (in_ci()) FAIL() << "Docker does not answer here: " << describe(docker);
    GTEST_SKIP() << "Docker does not answer here: " << describe(docker);
  }
  const fs::path only_docker = work_.path() / "only-docker";
  fs::create_directories(only_docker);
  fs::create_symlink(path_from_utf8(trimmed(docker->stdout_text)), only_docker / "docker");
  ASSERT_TRUE(import_test_image(runner_, "docker", work_.path() / "docker-image", image_));
  docker_image_ = true;

  id_ = new_id("kept");
  const std::string name = "Kept app";
  write_recipe(id_, single_recipe(id_, name, image_, free_port()));
  const std::vector<std::string> docker_start{"ZELK_HOME=" + path_to_utf8(home_.path()),
                                               "PATH=" + path_to_utf8(only_docker), ZELK_BINARY, "start", id_};
  auto in_docker = runner_.run_captured("env", docker_start, 600s);
  ASSERT_TRUE(in_docker && in_docker->success()) << describe(in_docker);

  RunOutput with_podman = zelk({"start", id_});
  EXPECT_EQ(with_podman.exit_code, 1);
  EXPECT_EQ(with_podman.stderr_text,
            "zelk: " + name + " is not installed in Podman, but Docker keeps it: torvo-" + id_ +
                ". The Zelk uses Podman while it answers, so a start here would make " + name +
                " anew, without that data. Nothing was changed.\n"
                "  To go on with the copy in Docker, start it there: docker start torvo-" + id_ +
                ". The Zelk uses Docker only where Podman is not installed (or not on its PATH).\n"
                "  To make it anew in Podman instead, remove it from Docker first (its data goes with it): "
                "docker rm -f torvo-" + id_ + "\n");
  EXPECT_FALSE(exists({"container", "exists", "torvo-" + id_}));
  auto still = runner_.run_captured("docker", {"inspect", "--format", "{{.State.Running}}", "torvo-" + id_},
                                    program_limit);
  ASSERT_TRUE(still && still->success()) << describe(still);
  EXPECT_EQ(trimmed(still->stdout_text), "true");

  // Every command on the app names where it is, with a step that can be taken here.
  const std::string head = "zelk: " + name + " is not installed in Podman, but Docker keeps it: torvo-" + id_ +
                           ". The Zelk uses Podman while it answers.\n  ";
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands{
      {{"stop", id_}, "To stop it in Docker: docker stop torvo-" + id_},
      {{"remove", id_}, "To remove it from Docker (its data volumes stay): docker rm -f torvo-" + id_},
      {{"logs", id_}, "Its logs in Docker: docker logs --tail 200 torvo-" + id_},
      {{"backup", id_}, "Docker has no command to copy an app's data volumes, so the Zelk cannot back it up there."},
  };
  for (const auto& [args, step] : commands) {
    RunOutput said = zelk(args);
    EXPECT_EQ(said.exit_code, 1) << args[0];
    EXPECT_EQ(said.stderr_text, head + step + "\n") << args[0];
  }
  RunOutput listed = zelk({"list"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_TRUE(contains(listed.stdout_text, id_ + " in Docker      http://127.0.0.1:")) << listed.stdout_text;
  EXPECT_TRUE(listed.stdout_text.ends_with("\n\n" + id_ + ": Docker keeps " + name + " (torvo-" + id_ +
                                           "), and the Zelk uses Podman while it answers. How to go on: zelk start " +
                                           id_ + "\n"))
      << listed.stdout_text;
  still = runner_.run_captured("docker", {"inspect", "--format", "{{.State.Running}}", "torvo-" + id_}, program_limit);
  ASSERT_TRUE(still && still->success()) << describe(still);
  EXPECT_EQ(trimmed(still->stdout_text), "true");
}

INSTANTIATE_TEST_SUITE_P(Runtimes, KeptByDocker, ::testing::Values(RuntimeUnderTest{"podman", "Podman"}),
                         runtime_name);

INSTANTIATE_TEST_SUITE_P(Runtimes, AppsOnRealRuntime,
                         ::testing::Values(RuntimeUnderTest{"podman", "Podman"}, RuntimeUnderTest{"docker", "Docker"}),
                         runtime_name);

// ---- image pulls through Podman's API from a local registry -------------------------------

constexpr const char* registry = "127.0.0.1:5000";

class PullThroughPodmansApi : public AppsOnRealRuntime {
 protected:
  void SetUp() override {
    AppsOnRealRuntime::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto answers = runner_.run_captured("curl", {"-sf", std::string("http://") + registry + "/v2/"}, 20s);
    TestContext fake(home_.path());
    const std::optional<std::string> endpoint = find_podman_api(fake.context(&runner_));
    const bool api_ok = endpoint && fs::exists(path_from_utf8(*endpoint));
    if (!(answers && answers->success()) || !api_ok) {
      const std::string why = "No local registry on 127.0.0.1:5000 or no Podman API service; "
                              "scripts/services.sh starts both.";
      if (in_ci()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // The test image, only in the registry.
    remote_ = std::string(registry) + "/zelk-e2e-" + std::to_string(::getpid()) + "/page:1.0";
    images_.push_back(remote_);
    ASSERT_TRUE(run_runtime({"push", "--tls-verify=false", image_, remote_}));
    (void)runner_.run_captured("podman", {"rmi", "-f", remote_}, program_limit);
    ASSERT_FALSE(exists({"image", "exists", remote_}));
  }

  /// The runtime calls in their order, arguments only.
  std::vector<std::string> argument_lines() {
    std::vector<std::string> lines;
    std::istringstream log(calls());
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("ARGS ")) lines.push_back(line.substr(5));
    }
    return lines;
  }

  std::string remote_;
};

TEST_P(PullThroughPodmansApi, AnImageOnlyInTheRegistryArrivesBeforeTheRun) {
  const std::string id = new_id("pull");
  const std::uint16_t port = free_port();
  write_recipe(id, single_recipe(id, "Pulled app", remote_, port));
  RunOutput started = zelk({"start", id});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_text;
  EXPECT_EQ(started.stdout_text,
            "Installing Pulled app with Podman ...\n"
            "Waiting for Pulled app to answer on port " + std::to_string(port) + " ...\n"
            "Pulled app is ready: " + address(port) + "\n");
  // Missing, then there after the pull through the API, and only then the run.
  std::vector<std::string> lines;
  for (const std::string& line : argument_lines()) {
    if (line.starts_with("image exists") || line.starts_with("info") || line.starts_with("run")) {
      lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"image exists", "info --format", "image exists", "run -d"}));
  EXPECT_EQ(inspect("torvo-" + id, "{{.ImageName}}"), remote_);
}

TEST_P(PullThroughPodmansApi, TheFallbackImageIsPulledWhenTheFirstDoesNotExist) {
  const std::string id = new_id("fallback");
  const std::uint16_t port = free_port();
  const std::string missing = std::string(registry) + "/zelk-e2e-" + std::to_string(::getpid()) + "/none:1.0";
  write_recipe(id, single_recipe(id, "Fallback app", missing, port, {}, remote_));
  RunOutput started = zelk({"start", id});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_text;
  EXPECT_EQ(started.stdout_text,
            "Installing Fallback app with Podman ...\n"
            "The image did not arrive from 127.0.0.1:5000. Trying " + remote_ + " ...\n"
            "Waiting for Fallback app to answer on port " + std::to_string(port) + " ...\n"
            "Fallback app is ready: " + address(port) + "\n");
  EXPECT_EQ(inspect("torvo-" + id, "{{.ImageName}}"), remote_);
  const std::vector<std::string> lines = argument_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("run -d --name torvo-" + id)) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" " + remote_)) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Runtimes, PullThroughPodmansApi, ::testing::Values(RuntimeUnderTest{"podman", "Podman"}),
                         runtime_name);

}  // namespace
}  // namespace zelk::e2e
