/*
 * Tests the backup and restore commands and the steps they share: the stamped folder name, the
 * default base folder, the volume list taken from a recipe, the lazy volume and file checks, and
 * the Podman-only runtime choice. Each command runs through a TestContext whose scripted runner
 * answers runtime commands by prefix rules (a longer rule wins over a shorter one, and a `once`
 * rule answers one call before the standing rule takes over) and records every run. Each test then
 * compares the printed text, the recorded command lines and the files left on disk. A backup lists
 * containers, asks which volumes exist, stops running containers, exports each volume into a
 * hidden working folder and renames it to the stamped name, then starts the app again. A restore
 * checks the backup files and refuses an app that still has data. It then writes a restore note,
 * creates and imports each volume and finally writes the settings.
 */
#include "ps_output.h"
#include "zelk/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "apps_run.h"
#include "envfile.h"
#include "files.h"
#include "platform.h"
#include "restore_mark.h"
#include "test_context.h"
#include "test_folder.h"
#include "test_recipes.h"
#include "test_tar.h"
#include "zelk/commands.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// An app whose data lies in two volumes: its own, and that of a helper that starts before it.
const char* const keep_recipe_text = R"(services:
  keep:
    image: localhost/zelk/keep:1.0
    environment:
      KEY: ${KEEP_KEY}
    ports:
      - 127.0.0.1:${TORVO_PORT}:8080
    volumes:
      - files:/files
    depends_on:
      - db
  db:
    image: localhost/zelk/keepdb:1.0
    volumes:
      - db:/var/db
      - files:/shared
volumes:
  files:
    name: torvo-keep-files
  db:
    name: torvo-keep-db
x-zelk:
  format: 2
  id: keep
  name: Keep
  category: Tests
  summary: Two volumes
  port: 40500
  ready: /
  secrets:
    KEEP_KEY: 16
)";

// The whole error text for the case where neither `podman ps` nor `docker ps` can be run. Tests
// compare complete strings, so any change to this wording in the command must be made here as
// well.
const char* const no_runtime =
    "No usable container runtime was found.\n"
    "  Podman is not installed.\n"
    "  Docker is not installed.\n"
    "Set it up with: zelk setup";

// The refusal that both backup and restore give when only Docker answers the container listing.
const char* const docker_refused = "Backups need Podman. Docker has no command to copy an app's data volumes.";

// The port 40555 differs from the recipe's 40500 on purpose, so every start of Keep in these tests
// also prints port_note().
const std::string keep_settings = "# Settings of Keep.\nTORVO_PORT=40555\nKEEP_KEY=00112233445566778899aabbccddeeff\n";

// 2024-03-05 14:07:59 UTC
const system_clock::time_point march_fifth = sys_days{2024y / March / 5} + 14h + 7min + 59s;

std::string text_of(const fs::path& path) { return read_file(path).value_or("<none>"); }

// Lists both files and folders, hidden ones included, so an empty result also proves that no
// ".incomplete" working folder was left behind.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_to_utf8(entry.path().filename()));
  // Sorted because directory_iterator gives no fixed order, and the tests compare whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- the folder name and the base folder ----------------------------------------------

struct StampCase {
  system_clock::time_point time;
  const char* name;
};

// The name keeps the UTC minute and drops seconds without rounding, so 23:59:59.999 gives 2359
// rather than rolling into the next day. Any time before the epoch, such as 1969 or 1900, comes
// out the same as the epoch itself: 1970-01-01-0000.
TEST(BackupFolderName, IsTheIdAndTheMinuteInUtc) {
  const StampCase cases[] = {
      {march_fifth, "keep-2024-03-05-1407"},
      {sys_days{2024y / March / 5} + 14h + 8min, "keep-2024-03-05-1408"},
      {sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms, "keep-1999-12-31-2359"},
      {sys_days{2100y / January / 1}, "keep-2100-01-01-0000"},
      {sys_days{1970y / January / 1} + 9min, "keep-1970-01-01-0009"},
      {system_clock::time_point{}, "keep-1970-01-01-0000"},
      {sys_days{1969y / December / 31} + 23h + 59min, "keep-1970-01-01-0000"},
      {sys_days{1900y / June / 15} + 12h, "keep-1970-01-01-0000"},
  };
  for (const StampCase& c : cases) EXPECT_EQ(backup_folder_name("keep", c.time), c.name);
}

// The base is the parent of the data folder plus the fixed backups folder name. A trailing slash
// does not change the parent, and a relative "data" gives a relative result. "/" has no parent, so
// the result is nullopt; backup turns that into its "No folder for backups" error.
TEST(DefaultBackupBase, LiesBesideTheDataFolder) {
  EXPECT_EQ(default_backup_base(path_from_utf8("/home/me/.torvo")),
            std::optional(path_from_utf8("/home/me/Valdroven AI Zelk backups")));
  EXPECT_EQ(default_backup_base(path_from_utf8("/home/me/.torvo/")),
            std::optional(path_from_utf8("/home/me/Valdroven AI Zelk backups")));
  EXPECT_EQ(default_backup_base(path_from_utf8("/data")), std::optional(path_from_utf8("/Valdroven AI Zelk backups")));
  EXPECT_EQ(default_backup_base(path_from_utf8("data")), std::optional(path_from_utf8("Valdroven AI Zelk backups")));
  EXPECT_EQ(default_backup_base(path_from_utf8("/")), std::nullopt);
}

// ---- the steps the commands share ------------------------------------------------------

TEST(AppDataVolumes, NamesEachVolumeOnceInRecipeOrder) {
  // Keep lists files before db and mounts files in both services, yet each name appears once, in
  // the recipe's volume order. The duo recipe has no named volumes, so its list is empty.
  EXPECT_EQ(app_data_volumes(read_test_recipe(keep_recipe_text)),
            (std::vector<std::string>{"torvo-keep-files", "torvo-keep-db"}));
  EXPECT_EQ(app_data_volumes(read_test_recipe(duo_recipe_text)), std::vector<std::string>{});
}

// The bare `volume exists` rule fails with exit 1 for every name without its own rule. Here that
// means a and c. The rule for b succeeds, d times out and e succeeds, so b and e are the only
// volumes that count as existing.
TEST(ExistingVolumes, AsksOnlyAsFarAsItIsStepped) {
  ScriptedRunner runner;
  runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  runner.on("podman", {"volume", "exists", "b"}, ScriptedRunner::ok());
  runner.on("podman", {"volume", "exists", "d"}, std::unexpected(RunError::timed_out()));
  runner.on("podman", {"volume", "exists", "e"}, ScriptedRunner::ok());
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};

  ExistingVolumes step = existing_volumes(runner, "podman", names);
  // next() runs the checks one at a time and stops at the first volume that exists, so only a and
  // b have been asked so far.
  EXPECT_EQ(step.next(), std::optional<std::string>("b"));
  EXPECT_EQ(runner.run_lines(), (std::vector<std::string>{"podman volume exists a", "podman volume exists b"}));
  // rest() asks every remaining name, c, d and e. The timeout on d counts as "does not exist", so
  // only e is returned, and the step is then used up.
  EXPECT_EQ(step.rest(), std::vector<std::string>{"e"});
  EXPECT_EQ(step.next(), std::nullopt);
  // Five runs in all: each name is asked exactly once across next() and rest().
  EXPECT_EQ(runner.runs().size(), 5u);
  for (const RecordedRun& run : runner.runs()) {
    EXPECT_FALSE(run.attached);
    // Every existence check runs unattached, with a 120 second limit.
    EXPECT_EQ(run.limit, seconds(120));
  }
}

TEST(MissingBackupFiles, NamesEachTarWithNothingAtItsPath) {
  TestFolder folder;
  ASSERT_TRUE(write_file_atomically(folder.path() / "a.tar", "x"));
  // A folder named c.tar still counts as something at that path, so only b.tar and d.tar are
  // reported missing.
  fs::create_directories(folder.path() / "c.tar");
  const std::vector<std::string> volumes{"a", "b", "c", "d"};
  MissingBackupFiles step = missing_backup_files(folder.path(), volumes);
  EXPECT_EQ(step.next(), std::optional<std::string>("b.tar"));
  EXPECT_EQ(step.next(), std::optional<std::string>("d.tar"));
  EXPECT_EQ(step.next(), std::nullopt);
}

TEST(RequirePodmanForBackup, TakesPodmanAndRefusesTheOthers) {
  ScriptedRunner podman;
  // ps_json turns tab-separated "name, state, labels" lines into the runtime's listing. The chosen
  // runtime carries the container set read from it.
  podman.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-keep\trunning\t\n")));
  auto chosen = require_podman_for_backup(podman);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->runtime.command, "podman");
  EXPECT_TRUE(chosen->containers.contains("torvo-keep"));

  ScriptedRunner docker;
  // When Podman is not found and Docker answers, the Docker runtime is refused rather than chosen.
  docker.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  docker.on("docker", {"ps"}, ScriptedRunner::ok(""));
  EXPECT_EQ(require_podman_for_backup(docker), std::unexpected(std::string(docker_refused)));

  ScriptedRunner none;
  none.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  none.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  // When neither runtime is found, the shared no-runtime text comes back instead of the Docker
  // refusal.
  EXPECT_EQ(require_podman_for_backup(none), std::unexpected(std::string(no_runtime)));
}

// ---- the commands -------------------------------------------------------------------------

struct BackupCommands : ::testing::Test {
  TestFolder folder;
  // The data folder sits inside the temporary folder, so the default base beside it is exactly
  // `base`.
  fs::path home = folder.path() / "data";
  fs::path base = folder.path() / "Valdroven AI Zelk backups";
  // The folder name that march_fifth gives (14:07:59 UTC is minute 1407).
  fs::path stamped = base / "keep-2024-03-05-1407";
  fs::path working = base / ".keep-2024-03-05-1407.incomplete";  // where the copies go until they are whole
  // Keep must stay first, because keep() reads index 0.
  std::vector<Recipe> recipes{read_test_recipe(keep_recipe_text), read_test_recipe(solo_recipe_text)};
  TestContext fake{home, recipes};

  const Recipe& keep() const { return recipes[0]; }

  void SetUp() override {
    fs::create_directories(home);
    fake.time = march_fifth;
    // By default the container listing is empty, so the app counts as stopped unless a test
    // scripts a listing.
    fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
    fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::ok());
    // The export writes an empty volume's archive into the file it is handed.
    fake.runner.on("podman", {"volume", "export"}, ScriptedRunner::ok(tar_end()));
    // Create and import are only used by restore; they succeed unless a test overrides them.
    fake.runner.on("podman", {"volume", "create"}, ScriptedRunner::ok());
    fake.runner.on("podman", {"volume", "import"}, ScriptedRunner::ok());
    fake.runner.on("podman", {"stop"}, ScriptedRunner::ok());
    fake.runner.on("podman", {"start"}, ScriptedRunner::ok());
    // Any port answers 200, so each readiness wait ends on its first probe.
    fake.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  }

  // Each call builds a fresh context, but the runner's recorded runs and the output text
  // accumulate across calls within one test.
  CommandResult run(std::vector<std::string> args) {
    CommandContext ctx = fake.context();
    return run_command(ctx, args);
  }

  // A failed ASSERT inside this void helper returns only from the helper, so the test body goes on
  // after a failed write.
  void settings(std::string_view text) { ASSERT_TRUE(write_settings(home, "keep", text)); }

  /// What a start of Keep says once Keep is ready, while its settings keep port 40555 and its
  /// recipe gives 40500.
  std::string port_note() const {
    // Printed after "is ready" on every start here, because keep_settings holds 40555 while the
    // recipe gives 40500.
    return "Keep uses port 40555, not the recipe's 40500: its settings file keeps TORVO_PORT=40555, and that "
           "counts. To take the recipe's port, write TORVO_PORT=40500 in " +
           path_to_utf8(settings_path(home, "keep")) + " and start it again.\n";
  }

  /// The list line of each of Keep's containers in the state, labelled with the hash the
  /// settings on disk give, so that a start finds them current.
  std::string keep_list(std::string_view state) {
    // Needs settings() first: value() throws when Keep has no settings file.
    const std::string text = read_settings(home, "keep").value();
    const std::uint16_t port = settings_port(text).value();
    // Computes the same run arguments and labels a start would, so the start treats these
    // containers as current and issues `podman start` rather than making new ones.
    const std::string own =
        as_started(run_arguments(app_run_plan(keep()), keep(), port, text).value(), home).recipe_hash;
    const std::string db =
        as_started(helper_run_arguments(keep(), port, text, keep().helpers.at(0)).value(), home).recipe_hash;
    // One line per container, app first and then the helper, each in the same state and carrying
    // its own recipe hash label.
    return "torvo-keep\t" + std::string(state) + "\ttorvo.recipe=" + own + "\ntorvo-keep-db\t" + std::string(state) +
           "\ttorvo.recipe=" + db + "\n";
  }

  std::string tar(const fs::path& folder_path, std::string_view volume) {
    // Builds the path of a volume's archive; used to put a real working-folder path into a
    // scripted error message.
    return path_to_utf8(folder_path / path_from_utf8(std::string(volume) + ".tar"));
  }

  std::vector<std::string> runs_without_lists() {
    std::vector<std::string> lines;
    for (const std::string& line : fake.runner.run_lines()) {
      // Drops container listings from both runtimes, since their number depends on how often a
      // command re-reads the state.
      if (!line.starts_with("podman ps") && !line.starts_with("docker ps")) lines.push_back(line);
    }
    return lines;
  }

  // The number of listing runs, as the difference between all run lines and those without
  // listings.
  std::size_t list_calls() { return fake.runner.run_lines().size() - runs_without_lists().size(); }
};

// ---- backup ------------------------------------------------------------------------------

TEST_F(BackupCommands, BackupOfAStoppedAppCopiesWithoutStoppingOrStarting) {
  settings(keep_settings);
  // Every listing says exited, so nothing is stopped and nothing is started again.
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));

  auto result = run({"backup", "keep"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fake.output.text, "Copying torvo-keep-files ...\n"
                              "Copying torvo-keep-db ...\n"
                              "Keep is backed up in " + path_to_utf8(stamped) +
                                  ". Keep the whole folder: it holds the app's data and its passwords.\n");
  // The exports run attached, with output written into a file. The existence checks come first,
  // one per volume, in recipe order.
  EXPECT_EQ(runs_without_lists(),
            (std::vector<std::string>{
                "podman volume exists torvo-keep-files", "podman volume exists torvo-keep-db",
                "attached: podman volume export torvo-keep-files > file",
                "attached: podman volume export torvo-keep-db > file"}));
  // A single listing: the one that chooses the runtime.
  EXPECT_EQ(list_calls(), 1u);
  // The working folder has been renamed, so the stamped folder is the only entry left in the base.
  EXPECT_EQ(entry_names(base), std::vector<std::string>{"keep-2024-03-05-1407"});
  for (const RecordedRun& r : fake.runner.runs()) {
    if (r.attached) {
      // Attached runs show only errors and get no extra environment.
      EXPECT_EQ(r.mode, AttachMode::ErrorsOnly);
      EXPECT_TRUE(r.environment.empty());
    }
  }
  EXPECT_EQ(text_of(stamped / "settings.env"), keep_settings);
  // No readiness probe was made, because the app was never started.
  EXPECT_TRUE(fake.probes.empty());
}

TEST_F(BackupCommands, BackupOfARunningAppStopsItForTheCopyAndStartsItAgain) {
  settings(keep_settings);
  // Only the first listing says running; every later one says exited, so the restart finds the
  // containers stopped.
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));

  auto result = run({"backup", "keep"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fake.output.text, "Stopping Keep for the copy ...\n"
                              "Copying torvo-keep-files ...\n"
                              "Copying torvo-keep-db ...\n"
                              "Starting Keep's helper \"db\" with Podman ...\n"
                              "Starting Keep with Podman ...\n"
                              "Waiting for Keep to answer on port 40555 ...\n"
                              "Keep is ready: http://127.0.0.1:40555/\n" + port_note() +
                              "Keep is backed up in " + path_to_utf8(stamped) +
                                  ". Keep the whole folder: it holds the app's data and its passwords.\n");
  // Stops go app first and then helper; starts go helper first and then app. This mirrors the
  // recipe's depends_on, where keep needs db.
  EXPECT_EQ(runs_without_lists(),
            (std::vector<std::string>{
                "podman volume exists torvo-keep-files", "podman volume exists torvo-keep-db", "podman stop torvo-keep",
                "podman stop torvo-keep-db",
                "attached: podman volume export torvo-keep-files > file",
                "attached: podman volume export torvo-keep-db > file",
                "podman start torvo-keep-db", "podman start torvo-keep"}));
  EXPECT_EQ(list_calls(), 2u);  // the choice, and the choice again before the start
  // The running marker comes from the start made after the copy.
  EXPECT_TRUE(fs::exists(running_marker_path(home, "keep")));
  EXPECT_EQ(text_of(settings_path(home, "keep")), keep_settings);  // the start changed nothing
}

TEST_F(BackupCommands, OnlyRunningContainersAreStopped) {
  settings(keep_settings);
  const std::string list = keep_list("running");
  // Keeps the first line (the app, running and labelled) and replaces the helper line with an
  // unlabelled exited one.
  const std::string helper_exited = list.substr(0, list.find('\n') + 1) + "torvo-keep-db\texited\t\n";
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(helper_exited)));
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));

  ASSERT_TRUE(run({"backup", "keep"}));
  std::vector<std::string> stops;
  for (const std::string& line : runs_without_lists()) {
    if (line.starts_with("podman stop")) stops.push_back(line);
  }
  // Only the running container is stopped; the exited helper is left alone.
  EXPECT_EQ(stops, std::vector<std::string>{"podman stop torvo-keep"});
  EXPECT_TRUE(fake.output.text.starts_with("Stopping Keep for the copy ...\n")) << fake.output.text;
}

TEST_F(BackupCommands, TwoBackupsInOneMinuteEachGetAFolder) {
  settings(keep_settings);
  ASSERT_TRUE(run({"backup", "keep"}));
  // Different settings let the test tell the two backups apart on disk.
  settings("TORVO_PORT=40556\n");
  fake.time = march_fifth - 50s;  // 14:07:09, the same minute
  fake.output.text.clear();

  auto again = run({"backup", "keep"});
  ASSERT_TRUE(again) << again.error();
  // A second backup in the same minute gets the suffix "-2" instead of overwriting the first.
  const fs::path second = base / "keep-2024-03-05-1407-2";
  EXPECT_EQ(fake.output.text, "Copying torvo-keep-files ...\n"
                              "Copying torvo-keep-db ...\n"
                              "Keep is backed up in " + path_to_utf8(second) +
                                  ". Keep the whole folder: it holds the app's data and its passwords.\n");
  // The first backup's settings copy is unchanged by the second run.
  EXPECT_EQ(text_of(stamped / "settings.env"), keep_settings);
  EXPECT_EQ(text_of(second / "settings.env"), "TORVO_PORT=40556\n");
  EXPECT_EQ(entry_names(base), (std::vector<std::string>{"keep-2024-03-05-1407", "keep-2024-03-05-1407-2"}));
}

TEST_F(BackupCommands, ACopyThatARestoreWouldRefuseKeepsNoBackup) {
  settings(keep_settings);
  // In the ustar format, type flag '3' is a character device. Each export is checked the way a
  // restore would check it, and a refused entry ends the backup.
  fake.runner.on("podman", {"volume", "export"}, ScriptedRunner::ok(tar_entry("null", '3') + tar_end()));
  auto result = run({"backup", "keep"});
  EXPECT_EQ(result, std::unexpected(std::string(
                        "The copy of torvo-keep-files could not be restored: the entry \"null\" is a device. No "
                        "backup was kept. Remove or replace that entry in Keep's data, then back up again.")));
  // The check comes right after the first copy, so the second volume is never copied.
  EXPECT_EQ(fake.output.text, "Copying torvo-keep-files ...\n");
  EXPECT_FALSE(fs::exists(stamped));
  // Both the working folder and any stamped folder are removed on refusal.
  EXPECT_FALSE(fs::exists(working));
}

TEST_F(BackupCommands, AFullDiskSaysSoAndLeavesNothing) {
  settings(keep_settings);
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));
  fake.runner.keeps_output = true;  // as in the window program, where the runtime's words are kept
  // Only the db export fails, and its error text names an archive in the working folder, the way
  // the runtime reports a write error.
  fake.runner.on("podman", {"volume", "export", "torvo-keep-db"},
                 ScriptedRunner::failed(125, "Error: write " + tar(working, "torvo-keep-db") +
                                                 ": no space left on device\n"));

  auto result = run({"backup", "keep"});
  // The message names the base folder rather than the working file, and points to a named folder
  // as the way out.
  EXPECT_EQ(result, std::unexpected("The disk is full: there is no room in " + path_to_utf8(base) +
                                    " for the backup of Keep, so nothing was kept. Make room there, or name another "
                                    "folder: zelk backup keep <folder>"));
  // The base folder still exists, but nothing is left inside it.
  EXPECT_TRUE(entry_names(base).empty());
  // Even after a full disk, the last run starts the app again.
  EXPECT_EQ(runs_without_lists().back(), "podman start torvo-keep");  // the app runs again
}

TEST_F(BackupCommands, ACtrlCDuringTheCopyKeepsNothingAndSaysHowTheAppIsLeft) {
  // One case per state before the backup: the runs after the existence checks, the printed text
  // and the error.
  struct StopCase {
    const char* state;
    std::vector<std::string> runs;
    std::string output;
    const char* message;
  };
  const std::string first_copy =
      "attached: podman volume export torvo-keep-files > file";
  const std::vector<StopCase> cases{
      {"exited", {first_copy}, "Copying torvo-keep-files ...\n",
       "The backup was stopped; nothing was kept. Keep is left stopped, as it was."},
      {"running",
       {"podman stop torvo-keep", "podman stop torvo-keep-db", first_copy, "podman start torvo-keep-db",
        "podman start torvo-keep"},
       "Stopping Keep for the copy ...\n"
       "Copying torvo-keep-files ...\n"
       "Starting Keep's helper \"db\" with Podman ...\n"
           "Starting Keep with Podman ...\n"
           "Waiting for Keep to answer on port 40555 ...\n"
           "Keep is ready: http://127.0.0.1:40555/\n" + port_note(),
       "The backup was stopped; nothing was kept. Keep runs again."},
  };
  settings(keep_settings);
  // After the per-case `once` listing, every listing says exited.
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));
  for (const StopCase& c : cases) {
    fake.output.text.clear();
    // Runs accumulate across both cases, so this offset slices out only the current case's runs.
    const std::size_t earlier = runs_without_lists().size();
    fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list(c.state))));
    // The Ctrl-C comes while the first copy runs: the copy is the first attached run.
    int watches = 0;
    // requested() reports an interrupt once the latest recorded run is attached, which first
    // happens with the first export. The restart's runs are unattached, so the request reads false
    // again and the start completes.
    const InterruptWatch interrupts{
        .watch = [&] { ++watches; },
        .requested = [&] { return !fake.runner.runs().empty() && fake.runner.runs().back().attached; },
    };
    CommandContext ctx = fake.context();
    ctx.interrupts = &interrupts;
    EXPECT_EQ(run_command(ctx, {"backup", "keep"}), std::unexpected(std::string(c.message))) << c.state;
    EXPECT_EQ(fake.output.text, c.output) << c.state;
    std::vector<std::string> expected_runs{"podman volume exists torvo-keep-files",
                                           "podman volume exists torvo-keep-db"};
    expected_runs.insert(expected_runs.end(), c.runs.begin(), c.runs.end());
    const std::vector<std::string> all = runs_without_lists();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end()), expected_runs)
        << c.state;
    // The watch is set up exactly once per command.
    EXPECT_EQ(watches, 1) << c.state;
    EXPECT_TRUE(entry_names(base).empty()) << c.state;
  }
}

TEST_F(BackupCommands, BackupIntoANamedFolderMakesTheStampedFolderInsideIt) {
  // Neither folder exists yet; the backup makes the whole chain.
  const fs::path mine = folder.path() / "my backups" / "deeper";
  const fs::path inside = mine / "keep-2024-03-05-1407";
  auto result = run({"backup", "keep", path_to_utf8(mine)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_directory(inside));
  // The default base is left untouched when a folder is named.
  EXPECT_FALSE(fs::exists(base));
  EXPECT_FALSE(fs::exists(inside / "settings.env"));  // the app had no settings file
  // Index 2 is the first run after the two existence checks.
  EXPECT_EQ(runs_without_lists().at(2), "attached: podman volume export torvo-keep-files > file");
  EXPECT_TRUE(fake.output.text.ends_with("Keep is backed up in " + path_to_utf8(inside) +
                                         ". Keep the whole folder: it holds the app's data and its passwords.\n"));
}

TEST_F(BackupCommands, OnlyTheVolumesThatExistAreCopied) {
  // The longer rule for torvo-keep-files overrides the fixture's successful check, so only db is
  // copied.
  fake.runner.on("podman", {"volume", "exists", "torvo-keep-files"}, ScriptedRunner::failed(1));
  ASSERT_TRUE(run({"backup", "keep"}));
  EXPECT_EQ(fake.output.text, "Copying torvo-keep-db ...\n"
                              "Keep is backed up in " + path_to_utf8(stamped) +
                                  ". Keep the whole folder: it holds the app's data and its passwords.\n");
}

TEST_F(BackupCommands, AnAppWithoutDataHasNothingToBackUp) {
  // No volume exists, which ends the backup before any folder is made.
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  auto result = run({"backup", "keep"});
  EXPECT_EQ(result, std::unexpected(std::string("Keep has no data on this computer yet.")));
  EXPECT_FALSE(fs::exists(base));
  EXPECT_EQ(runs_without_lists(),
            (std::vector<std::string>{"podman volume exists torvo-keep-files", "podman volume exists torvo-keep-db"}));
}

TEST_F(BackupCommands, BackupIsRefusedWithDockerAndWithoutARuntime) {
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("docker", {"ps"}, ScriptedRunner::ok(""));
  EXPECT_EQ(run({"backup", "keep"}), std::unexpected(std::string(docker_refused)));
  EXPECT_EQ(run({"restore", "keep", path_to_utf8(base)}), std::unexpected(std::string(docker_refused)));
  // With Docker, neither command runs anything besides the listings.
  EXPECT_TRUE(runs_without_lists().empty());

  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  EXPECT_EQ(run({"backup", "keep"}), std::unexpected(std::string(no_runtime)));
  // A refused runtime prints nothing; the whole message is in the error.
  EXPECT_EQ(fake.output.text, "");
}

TEST_F(BackupCommands, BackupNamesItsUsageAndUnknownApps) {
  EXPECT_EQ(run({"backup"}), std::unexpected(std::string("Usage: zelk backup <app> [folder]")));
  auto unknown = run({"backup", "nope"});
  ASSERT_FALSE(unknown);
  // An unknown app gives the same error that app_argument builds, and that error names the app.
  EXPECT_EQ(unknown.error(), app_argument({"backup", "nope"}, recipes, "backup").error());
  EXPECT_NE(unknown.error().find("nope"), std::string::npos);
  // Argument errors come before any runtime call.
  EXPECT_TRUE(fake.runner.runs().empty());
}

TEST_F(BackupCommands, ADataFolderWithoutAParentNeedsAFolderNamed) {
  // A data folder at "/" has no parent, so no default base can be found.
  TestContext rooted{path_from_utf8("/"), recipes};
  rooted.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  rooted.runner.on("podman", {"volume", "exists"}, ScriptedRunner::ok());
  CommandContext ctx = rooted.context();
  EXPECT_EQ(run_command(ctx, {"backup", "keep"}),
            std::unexpected(std::string("No folder for backups was found. Name one: zelk backup <app> <folder>")));
  // The failure comes before any "Copying" line.
  EXPECT_EQ(rooted.output.text, "");
}

TEST_F(BackupCommands, AFolderThatCannotBeMadeIsNamed) {
  ASSERT_TRUE(write_file_atomically(folder.path() / "a file", "x"));
  const fs::path inside = folder.path() / "a file" / "keep-2024-03-05-1407";
  std::error_code expected;
  // Makes the same failing call the backup will make, to learn this system's message and error
  // number.
  fs::create_directories(inside, expected);
  ASSERT_TRUE(expected);

  auto result = run({"backup", "keep", path_to_utf8(folder.path() / "a file")});
  // The error shows the folder, the system's message and its numeric code in the form "(os error
  // N)".
  EXPECT_EQ(result, std::unexpected(path_to_utf8(inside) + " could not be made: " + expected.message() +
                                    " (os error " + std::to_string(expected.value()) + ")"));
  EXPECT_EQ(fake.output.text, "");
}

TEST_F(BackupCommands, SettingsThatCannotBeCopiedStopTheBackupBeforeAnythingStops) {
  settings(keep_settings);
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  fs::remove(settings_path(home, "keep"));
  // A folder now stands where the settings file should be, so copying it fails.
  fs::create_directories(settings_path(home, "keep") / "in the way");
  auto result = run({"backup", "keep"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("The settings could not be copied: ")) << result.error();
  EXPECT_TRUE(result.error().ends_with(")")) << result.error();
  EXPECT_EQ(fake.output.text, "");
  // The settings are copied after the existence checks but before any stop, so only the two checks
  // ran.
  EXPECT_EQ(runs_without_lists().size(), 2u);  // the two volume questions only
  EXPECT_TRUE(entry_names(base).empty());
}

TEST_F(BackupCommands, AFailedStopEndsTheBackup) {
  settings(keep_settings);
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  // The trailing blank lines in the runtime's error are trimmed in the quoted "It said:" text.
  fake.runner.on("podman", {"stop", "torvo-keep-db"}, ScriptedRunner::failed(125, "Error: cannot stop\n\n"));
  auto result = run({"backup", "keep"});
  EXPECT_EQ(result,
            std::unexpected(std::string("\"podman stop torvo-keep-db\" failed.\n    It said: Error: cannot stop")));
  EXPECT_EQ(fake.output.text, "Stopping Keep for the copy ...\n");
  // Nothing runs after the failed stop.
  EXPECT_EQ(runs_without_lists().back(), "podman stop torvo-keep-db");
}

TEST_F(BackupCommands, AFailedCopySkipsTheRestStartsTheAppAgainAndIsReported) {
  settings(keep_settings);
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));
  // A failure with no error text is reported by its exit code.
  fake.runner.on("podman", {"volume", "export", "torvo-keep-files"}, ScriptedRunner::failed(125));

  auto result = run({"backup", "keep"});
  EXPECT_EQ(result, std::unexpected(std::string("\"podman volume export torvo-keep-files\" failed (exit code 125).\n"
                                                "Nothing was kept: what was copied so far is removed. Keep runs "
                                                "again.")));
  EXPECT_EQ(fake.output.text, "Stopping Keep for the copy ...\n"
                              "Copying torvo-keep-files ...\n"
                              "Starting Keep's helper \"db\" with Podman ...\n"
                              "Starting Keep with Podman ...\n"
                              "Waiting for Keep to answer on port 40555 ...\n"
                              "Keep is ready: http://127.0.0.1:40555/\n" + port_note());
  for (const std::string& line : runs_without_lists()) EXPECT_EQ(line.find("torvo-keep-db -o"), std::string::npos);
}

TEST_F(BackupCommands, AFailedCopyOfAStoppedAppIsReportedAtOnce) {
  // A program that cannot be found is reported as "(the program was not found)".
  fake.runner.on("podman", {"volume", "export"}, std::unexpected(RunError::not_found()));
  auto result = run({"backup", "keep"});
  EXPECT_EQ(result, std::unexpected(std::string(
                        "\"podman volume export torvo-keep-files\" failed (the program was not found).\nNothing was "
                        "kept: what was copied so far is removed. Keep is left stopped, as it was.")));
  EXPECT_EQ(fake.output.text, "Copying torvo-keep-files ...\n");

  // A copy that something ended (the runtime killed, the machine short of memory).
  fake.runner.on("podman", {"volume", "export"}, RunOutput{{}, {}, std::nullopt});
  EXPECT_EQ(run({"backup", "keep"}),
            std::unexpected(std::string("\"podman volume export torvo-keep-files\" failed (stopped by a signal).\n"
                                        "Nothing was kept: what was copied so far is removed. Keep is left stopped, "
                                        "as it was.")));
  // Neither failed run leaves a folder behind.
  EXPECT_TRUE(entry_names(base).empty());
}

TEST_F(BackupCommands, AFailedStartAfterTheCopyIsTheErrorShown) {
  settings(keep_settings);
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("exited"))));
  fake.runner.on("podman", {"volume", "export"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"start"}, ScriptedRunner::failed(125, "Error: no such container\n"));

  auto result = run({"backup", "keep"});
  // When the restart also fails, its error replaces the copy's failure as the error returned.
  EXPECT_EQ(result, std::unexpected(std::string(
                        "\"podman start torvo-keep-db\" failed.\n    It said: Error: no such container")));
}

TEST_F(BackupCommands, ARuntimeGoneAfterTheCopyIsTheErrorShown) {
  settings(keep_settings);
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(keep_list("running"))));
  // Only the first listing works; the listing before the restart finds no runtime at all.
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  fake.runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  EXPECT_EQ(run({"backup", "keep"}), std::unexpected(std::string(no_runtime)));
  // The copy is whole and kept; the line says where before the start's error.
  EXPECT_EQ(fake.output.text, "Stopping Keep for the copy ...\n"
                              "Copying torvo-keep-files ...\n"
                              "Copying torvo-keep-db ...\n"
                              "Keep is backed up in " + path_to_utf8(stamped) +
                                  ". Keep the whole folder: it holds the app's data and its passwords.\n");
}

// ---- restore -----------------------------------------------------------------------------

struct RestoreCommands : BackupCommands {
  // The backup folder sits outside `base`, so tests can check that restore never makes the base.
  fs::path backup = folder.path() / "backup";

  void SetUp() override {
    BackupCommands::SetUp();
    // By default no volume exists, which is the only state a restore accepts; removals succeed.
    fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
    fake.runner.on("podman", {"volume", "rm"}, ScriptedRunner::ok());
    fs::create_directories(backup);
    // Each archive holds one file plus the end marker, matching the two volume names the recipe
    // gives.
    ASSERT_TRUE(write_file_atomically(backup / "torvo-keep-files.tar", tar_file("files", "files") + tar_end()));
    ASSERT_TRUE(write_file_atomically(backup / "torvo-keep-db.tar", tar_file("db", "db") + tar_end()));
  }

  std::string backup_text() const { return path_to_utf8(backup); }
};

TEST_F(RestoreCommands, PutsTheVolumesAndTheSettingsBack) {
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", keep_settings));

  auto result = run({"restore", "keep", backup_text()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fake.output.text, "Putting back torvo-keep-files ...\n"
                              "Putting back torvo-keep-db ...\n"
                              "Keep is restored. Start it: zelk start keep\n");
  // Each volume is created and then imported from standard input ("-"), one after the other, after
  // both existence checks.
  EXPECT_EQ(
      runs_without_lists(),
      (std::vector<std::string>{"podman volume exists torvo-keep-files", "podman volume exists torvo-keep-db",
                                "podman volume create torvo-keep-files",
                                "attached: podman volume import torvo-keep-files -",
                                "podman volume create torvo-keep-db",
                                "attached: podman volume import torvo-keep-db -"}));
  for (const RecordedRun& r : fake.runner.runs()) {
    if (r.attached) {
      EXPECT_EQ(r.mode, AttachMode::ErrorsOnly);
    }
  }
  EXPECT_EQ(text_of(settings_path(home, "keep")), keep_settings);
  // A restore leaves the app stopped, so no running marker is written.
  EXPECT_FALSE(fs::exists(running_marker_path(home, "keep")));
}

TEST_F(RestoreCommands, MakesTheAppFolderForTheSettings) {
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", keep_settings));
  // Without a data folder at all, the restore has to make the app's folder before writing the
  // settings.
  fs::remove_all(home);
  ASSERT_TRUE(run({"restore", "keep", backup_text()}));
  EXPECT_EQ(text_of(settings_path(home, "keep")), keep_settings);
}

TEST_F(RestoreCommands, ABackupWithoutSettingsLeavesTheSettingsAlone) {
  settings("TORVO_PORT=40600\n");
  ASSERT_TRUE(run({"restore", "keep", backup_text()}));
  EXPECT_EQ(fake.output.text, "Putting back torvo-keep-files ...\n"
                              "Putting back torvo-keep-db ...\n"
                              "Keep is restored. Start it: zelk start keep\n");
  // Without a settings.env in the backup, the current settings stay as they are.
  EXPECT_EQ(text_of(settings_path(home, "keep")), "TORVO_PORT=40600\n");
  // No other app's settings are touched.
  EXPECT_FALSE(fs::exists(settings_path(home, "solo")));
}

TEST_F(RestoreCommands, AFolderMissingTwoFilesNamesBoth) {
  fs::remove(backup / "torvo-keep-files.tar");
  fs::remove(backup / "torvo-keep-db.tar");
  auto result = run({"restore", "keep", backup_text()});
  // Every missing archive is named, in recipe order.
  EXPECT_EQ(result, std::unexpected(backup_text() +
                                    " is not a backup of Keep: torvo-keep-files.tar, torvo-keep-db.tar is missing."));
  // The archive check comes before any runtime question.
  EXPECT_TRUE(runs_without_lists().empty());
  EXPECT_EQ(fake.output.text, "");
}

TEST_F(RestoreCommands, AFolderMissingOneFileNamesIt) {
  fs::remove(backup / "torvo-keep-db.tar");
  EXPECT_EQ(run({"restore", "keep", backup_text()}),
            std::unexpected(backup_text() + " is not a backup of Keep: torvo-keep-db.tar is missing."));
}

TEST_F(RestoreCommands, AnAppWithDataInItsSecondVolumeIsRefused) {
  // Only the db volume has data here, so the refusal names torvo-keep-db.
  fake.runner.on("podman", {"volume", "exists", "torvo-keep-db"}, ScriptedRunner::ok());
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", keep_settings));
  settings("TORVO_PORT=40600\n");

  auto result = run({"restore", "keep", backup_text()});
  const std::string refusal = "Keep still has data on this computer, in torvo-keep-db. A backup goes back only into "
                              "an app without data, so nothing is written over. To replace the data: zelk remove "
                              "keep, then \"podman volume rm torvo-keep-files torvo-keep-db\"";
  // The closing step common to both refusals.
  const std::string again = ", then restore again: zelk restore keep " + backup_text();
  // Settings other than the backup's would refuse the restore after the volumes: a step too.
  EXPECT_EQ(result, std::unexpected(refusal + ", then delete the settings file " +
                                    path_to_utf8(settings_path(home, "keep")) + again));
  EXPECT_EQ(runs_without_lists(),
            (std::vector<std::string>{"podman volume exists torvo-keep-files", "podman volume exists torvo-keep-db"}));
  // A refused restore leaves the current settings alone.
  EXPECT_EQ(text_of(settings_path(home, "keep")), "TORVO_PORT=40600\n");
  EXPECT_EQ(fake.output.text, "");

  settings(keep_settings);  // the backup's own
  // When the current settings match the backup's, the step about deleting them is left out.
  EXPECT_EQ(run({"restore", "keep", backup_text()}), std::unexpected(refusal + again));
}

TEST_F(RestoreCommands, TheFirstVolumeWithDataEndsTheQuestions) {
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::ok());
  auto result = run({"restore", "keep", backup_text()});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Keep still has data on this computer, in torvo-keep-files. "))
      << result.error();
  // The checks stop at the first volume with data.
  EXPECT_EQ(runs_without_lists(), std::vector<std::string>{"podman volume exists torvo-keep-files"});
}

TEST_F(RestoreCommands, AFailedImportEndsTheRestore) {
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", keep_settings));
  fake.runner.on("podman", {"volume", "import", "torvo-keep-files"}, ScriptedRunner::failed(2));
  auto result = run({"restore", "keep", backup_text()});
  EXPECT_EQ(result, std::unexpected(std::string("\"podman volume import torvo-keep-files\" failed (exit code 2).\nThe "
                                                "volume this restore had made (torvo-keep-files) is removed again, "
                                                "and the settings are as they were.")));
  EXPECT_EQ(fake.output.text, "Putting back torvo-keep-files ...\n");
  const std::vector<std::string> runs = runs_without_lists();
  // Two checks, a create, the failed import, then the removal of the volume that was just made.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[3], "attached: podman volume import torvo-keep-files -");
  EXPECT_EQ(runs[4], "podman volume rm torvo-keep-files");
  // The settings file did not exist before the restore and still does not.
  EXPECT_FALSE(fs::exists(settings_path(home, "keep")));
}

TEST_F(RestoreCommands, AFailedCreateEndsTheRestore) {
  // Only the second create fails; the first volume was already made and imported.
  fake.runner.on("podman", {"volume", "create", "torvo-keep-db"},
                 ScriptedRunner::failed(125, "Error: volume with name torvo-keep-db already exists\n"));
  auto result = run({"restore", "keep", backup_text()});
  // The cleanup names only torvo-keep-files, the volume this restore had made.
  EXPECT_EQ(result, std::unexpected(std::string("\"podman volume create torvo-keep-db\" failed.\n    It said: Error: "
                                                "volume with name torvo-keep-db already exists\nThe volume this "
                                                "restore had made (torvo-keep-files) is removed again, and the "
                                                "settings are as they were.")));
  EXPECT_EQ(fake.output.text, "Putting back torvo-keep-files ...\nPutting back torvo-keep-db ...\n");
}

TEST_F(RestoreCommands, AnAppFolderThatCannotBeWrittenStopsTheRestoreBeforeAnyVolumeIsMade) {
  // The note that a restore is under way goes into the app's folder before the first volume.
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", keep_settings));
  fs::create_directories(home / "apps");
  // A file in place of the app's folder makes the restore note impossible to write.
  ASSERT_TRUE(write_file_atomically(home / "apps" / "keep", "a file where the app's folder goes"));
  auto result = run({"restore", "keep", backup_text()});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Nothing was restored: the note that the restore of Keep is under way could "
                                         "not be written in the folder \"" +
                                         path_to_utf8(home / "apps" / "keep") + "\": "))
      << result.error();
  EXPECT_EQ(fake.output.text, "");
  // Only the existence checks ran; no volume was created.
  EXPECT_EQ(runs_without_lists(), (std::vector<std::string>{"podman volume exists torvo-keep-files",
                                                            "podman volume exists torvo-keep-db"}));
}

TEST_F(RestoreCommands, ACutOffRestoreIsRefusedEverywhereUntilItIsMadeAgain) {
  // A kill during the restore of the second volume: the note names both, the settings it had
  // put back are the backup's, and only the first volume is there.
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", keep_settings));
  // The settings on disk are the backup's, as a restore would have left them.
  ASSERT_TRUE(write_settings(home, "keep", keep_settings));
  // The note records the backup folder, a flag and both volume names.
  ASSERT_TRUE(
      write_restore_mark(home, "keep", RestoreMark{backup_text(), true, {"torvo-keep-files", "torvo-keep-db"}}));
  // Of the two volumes, only the first exists, as after a kill during the second import.
  fake.runner.on("podman", {"volume", "exists", "torvo-keep-files"}, ScriptedRunner::ok());
  const std::string cut = "The restore of Keep was cut off before it was done, so its data is not whole. It had made "
                          "the volume torvo-keep-files. To go on, remove it with \"podman volume rm "
                          "torvo-keep-files\", then restore again: zelk restore keep " + backup_text();

  ASSERT_TRUE(run({"list"}));
  // A cut-off restore shows in the list as "not restored".
  EXPECT_EQ(fake.output.text, "APP          STATE          ADDRESS\n"
                              "keep         not restored   http://127.0.0.1:40555/\n"
                              "solo         not installed  http://127.0.0.1:40123/app\n");
  for (const char* command : {"start", "open", "backup"}) {
    // Each of these commands is refused with the same text, which names only the volume that
    // exists.
    EXPECT_EQ(run({command, "keep"}), std::unexpected(cut)) << command;
  }
  EXPECT_EQ(run({"restore", "keep", backup_text()}), std::unexpected(cut));
  // Open did not reach the browser.
  EXPECT_TRUE(fake.opened.empty());
  // The refused backup made no base folder.
  EXPECT_FALSE(fs::exists(base));
  for (const std::string& line : runs_without_lists()) {
    EXPECT_FALSE(line.starts_with("podman volume create") || line.starts_with("podman run") ||
                 line.starts_with("attached: podman run") || line.starts_with("attached: podman volume export"))
        << line;
  }

  // The way on: the volume goes, and the restore is made again, settings and all.
  fake.runner.on("podman", {"volume", "exists", "torvo-keep-files"}, ScriptedRunner::failed(1));
  fake.output.text.clear();
  auto again = run({"restore", "keep", backup_text()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fake.output.text, "Putting back torvo-keep-files ...\n"
                              "Putting back torvo-keep-db ...\n"
                              "Keep is restored. Start it: zelk start keep\n");
  // A completed restore removes its note.
  EXPECT_FALSE(fs::exists(restore_mark_path(home, "keep")));
  EXPECT_EQ(text_of(settings_path(home, "keep")), keep_settings);
}

TEST_F(RestoreCommands, RestoreNamesItsUsage) {
  EXPECT_EQ(run({"restore"}), std::unexpected(std::string("Usage: zelk restore <app> <folder>")));
  EXPECT_EQ(run({"restore", "keep"}), std::unexpected(std::string("Usage: zelk restore <app> <folder>")));
  CommandContext ctx = fake.context();
  // Calling the command function directly gives the same usage error as going through run_command.
  EXPECT_EQ(cmd_restore(ctx, {"restore", "keep"}), std::unexpected(std::string("Usage: zelk restore <app> <folder>")));
  auto unknown = run({"restore", "nope", backup_text()});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), app_argument({"restore", "nope"}, recipes, "restore").error());
  EXPECT_TRUE(fake.runner.runs().empty());
}

TEST_F(RestoreCommands, ABackupMadeHereGoesBack) {
  // What backup writes is what restore reads: the settings copy and one file per volume.
  settings(keep_settings);
  // Both volumes exist, so the backup copies both of them.
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::ok());
  ASSERT_TRUE(run({"backup", "keep"}));
  // The fake export wrote only an empty archive, so real content is put into each file before the
  // restore.
  ASSERT_TRUE(write_file_atomically(stamped / "torvo-keep-files.tar", tar_file("files", "files") + tar_end()));
  ASSERT_TRUE(write_file_atomically(stamped / "torvo-keep-db.tar", tar_file("db", "db") + tar_end()));
  // With the settings removed, the restore must write them back from the backup's copy.
  fs::remove(settings_path(home, "keep"));
  // Now no volume has data, so the restore is accepted.
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  fake.output.text.clear();

  auto restored = run({"restore", "keep", path_to_utf8(stamped)});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(text_of(settings_path(home, "keep")), keep_settings);
  EXPECT_EQ(fake.output.text, "Putting back torvo-keep-files ...\n"
                              "Putting back torvo-keep-db ...\n"
                              "Keep is restored. Start it: zelk start keep\n");
}

}  // namespace
}  // namespace zelk
