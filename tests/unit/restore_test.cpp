// A restore takes only the backup's own settings, and only into an app that has none.

#include <gtest/gtest.h>

#include <filesystem>

#include "ps_output.h"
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

// Sentence appended to every refusal that blames the backup folder itself.
constexpr const char* damaged_advice =
    " The backup is damaged or unsafe: restore from another copy of it, or from a backup you made yourself with "
    "\"zelk backup\".";

struct RestoreSettings : ::testing::Test {
  TestFolder folder;
  fs::path home = folder.path() / "data";
  fs::path backup = folder.path() / "backup";
  // Two test recipes: solo, whose data is the volume torvo-solo-data, and duo, which has no data
  // volume.
  std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text), read_test_recipe(duo_recipe_text)};
  TestContext fake{home, recipes};

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(backup);
    // Default runtime: nothing listed, no volume there yet, and create and import succeed; single
    // tests override single calls.
    fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
    fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
    fake.runner.on("podman", {"volume", "create"}, ScriptedRunner::ok());
    fake.runner.on("podman", {"volume", "import"}, ScriptedRunner::ok());
    // The backup holds solo's volume as a tar with one file; each test adds its own settings.env.
    ASSERT_TRUE(write_file_atomically(backup / "torvo-solo-data.tar", tar_file("f", "data") + tar_end()));
  }

  CommandResult run(std::vector<std::string> args) {
    CommandContext ctx = fake.context();
    return run_command(ctx, args);
  }

  // True when the restore made a volume or an app folder for either app, the two things a refused
  // restore must not leave behind.
  bool made_anything() {
    for (const std::string& line : fake.runner.run_lines()) {
      if (line.find("volume create") != std::string::npos) return true;
    }
    return fs::exists(app_folder(home, "solo")) || fs::exists(app_folder(home, "duo"));
  }
};

TEST_F(RestoreSettings, OnlyTheLinesOfNamesTheAppUsesAreTaken) {
  // Mixes solo's names with names it does not use, a line with no name and a name that starts with
  // non-printing bytes.
  ASSERT_TRUE(write_file_atomically(backup / "settings.env",
                                    "# Settings of Solo.\nTORVO_PORT=40124\nSOLO_KEY=k\nSOLO_TOKEN=t\nCOLOUR=red\n\n"
                                    "GITEA_ADMIN_PASSWORD=theirs\nPATH=/tmp/evil\nLD_PRELOAD=/tmp/x.so\njunk\n"
                                    "\x1b[2JWIPE=1\n"));
  auto result = run({"restore", "solo", path_to_utf8(backup)});
  ASSERT_TRUE(result) << result.error();
  // Comments, blank lines and the names solo uses are kept in their order; every other line is
  // dropped.
  EXPECT_EQ(read_file(settings_path(home, "solo")).value_or("<none>"),
            "# Settings of Solo.\nTORVO_PORT=40124\nSOLO_KEY=k\nSOLO_TOKEN=t\nCOLOUR=red\n\n");
  EXPECT_EQ(fake.output.text,
            "Putting back torvo-solo-data ...\n"
            "Left out of the backup's settings, as Solo does not use them: GITEA_ADMIN_PASSWORD, PATH, LD_PRELOAD, "
            "line 10, \\x1b[2JWIPE.\n"
            "Solo is restored. Start it: zelk start solo\n");
}

TEST_F(RestoreSettings, ASettingsCopyThatIsALinkOrAFolderIsRefused) {
  // Another app's settings, which a hostile backup points its copy at.
  const fs::path other = folder.path() / "other.env";
  ASSERT_TRUE(write_file_atomically(other, "SOLO_KEY=another app's secret\n"));
  const std::string link = path_to_utf8(backup / "settings.env");
  std::error_code linked;
  // The error_code overload reports failure instead of throwing, so the test goes on where no link
  // can be made.
  fs::create_symlink(other, backup / "settings.env", linked);
  // The C++ library of the Windows build makes no symbolic links; there the folder is tried alone.
  if (!linked) {
    EXPECT_EQ(run({"restore", "solo", path_to_utf8(backup)}),
              std::unexpected(link + " is a symbolic link, not a copy of settings, so nothing was restored." +
                              damaged_advice));
    fs::remove(backup / "settings.env");
  }
  // A folder under the same name must be refused as well.
  fs::create_directories(backup / "settings.env");
  EXPECT_EQ(run({"restore", "solo", path_to_utf8(backup)}),
            std::unexpected(link + " is a folder, not a copy of settings, so nothing was restored." + damaged_advice));
  // Neither refusal made a volume, an app folder or any output.
  EXPECT_FALSE(made_anything());
  EXPECT_EQ(fake.output.text, "");
}

TEST_F(RestoreSettings, TheSettingsOfAnInstalledAppAreNeverWrittenOver) {
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", "TORVO_PORT=40124\nSOLO_KEY=backup\n"));
  // solo already has its own settings, with another port and key.
  ASSERT_TRUE(write_settings(home, "solo", "TORVO_PORT=40123\nSOLO_KEY=mine\n"));
  EXPECT_EQ(run({"restore", "solo", path_to_utf8(backup)}),
            std::unexpected("Solo already has settings on this computer, in " +
                            path_to_utf8(settings_path(home, "solo")) +
                            ". A backup's settings go back only into an app without them, so its passwords are not "
                            "written over. To take the backup's settings instead: zelk remove solo, then delete that "
                            "file, then restore again."));
  // The existing settings stay byte for byte.
  EXPECT_EQ(read_file(settings_path(home, "solo")).value_or("<none>"), "TORVO_PORT=40123\nSOLO_KEY=mine\n");

  // An app without data volumes, installed and running, keeps the secrets it runs with.
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-duo\trunning\t\ntorvo-duo-db\trunning\t\n")));
  // duo has no settings file but both its containers run, so it counts as installed.
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", "DUO_SECRET=backup\n"));
  EXPECT_EQ(run({"restore", "duo", path_to_utf8(backup)}),
            std::unexpected(std::string("Duo is installed on this computer. A backup's settings go back only into an "
                                        "app that is not installed, so its passwords are not written over. To take "
                                        "the backup's settings instead: zelk remove duo, then restore again.")));
  // Neither refusal wrote duo's settings or created any volume.
  EXPECT_FALSE(fs::exists(settings_path(home, "duo")));
  for (const std::string& line : fake.runner.run_lines()) EXPECT_EQ(line.find("volume create"), std::string::npos);
}

TEST_F(RestoreSettings, AFolderThatHoldsNoBackupIsRefused) {
  const std::string gone = path_to_utf8(folder.path() / "no such folder");
  // A missing folder is refused with the usage line for the same app.
  EXPECT_EQ(run({"restore", "duo", gone}),
            std::unexpected(gone + " is not a folder on this computer. Name the folder that holds the backup: zelk "
                                   "restore duo <folder>"));
  // An app without data volumes has only its settings to put back.
  EXPECT_EQ(run({"restore", "duo", path_to_utf8(backup)}),
            std::unexpected(path_to_utf8(backup) + " is not a backup of Duo: settings.env is missing."));
  // Neither refusal made a volume, an app folder or any output.
  EXPECT_FALSE(made_anything());
  EXPECT_EQ(fake.output.text, "");
}

TEST_F(RestoreSettings, ACtrlCThatEndsTheCreateStillTakesItsVolumeAway) {
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", "TORVO_PORT=40124\n"));
  // The same Ctrl-C ends the runtime's create, which made the volume before it ended.
  fake.runner.once("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::ok());
  // The create itself fails with exit code 130.
  fake.runner.on("podman", {"volume", "create"}, ScriptedRunner::failed(130));
  fake.runner.on("podman", {"volume", "rm"}, ScriptedRunner::ok());
  bool watched = false;
  // What the app's folder says while the create runs: a restore under way, with the volume.
  std::optional<RestoreMark> noted;
  // The first callback records that the watch was started; the second reports an interrupt once a
  // volume create has run, and at that moment reads the mark the restore had written.
  const InterruptWatch ctrl_c{[&] { watched = true; }, [&] {
                                for (const std::string& line : fake.runner.run_lines()) {
                                  if (!line.starts_with("podman volume create")) continue;
                                  if (!noted) noted = read_restore_mark(home, "solo");
                                  return true;
                                }
                                return false;
                              }};
  CommandContext ctx = fake.context();
  ctx.interrupts = &ctrl_c;
  EXPECT_EQ(run_command(ctx, {"restore", "solo", path_to_utf8(backup)}),
            std::unexpected(std::string("The restore of Solo was stopped. The volume this restore had made "
                                        "(torvo-solo-data) is removed again, and the settings are as they were.")));
  EXPECT_TRUE(watched);
  // The restore ends by removing the volume that the stopped create left.
  EXPECT_EQ(fake.runner.run_lines().back(), "podman volume rm torvo-solo-data");
  EXPECT_FALSE(fs::exists(settings_path(home, "solo")));
  // Before the create, the mark named the backup folder, a true flag and the volume the restore
  // was about to make.
  EXPECT_EQ(noted, (RestoreMark{path_to_utf8(backup), true, {"torvo-solo-data"}}));
  EXPECT_FALSE(fs::exists(restore_mark_path(home, "solo")));  // the volume is gone, and so is the note
}

}  // namespace
}  // namespace zelk
