// Secrets stay the user's own on Linux and macOS: the data folder, each app's folder, every
// settings file and every backup of one are readable by their owner only, whatever the umask,
// also when a file is replaced, and a data folder an earlier version left open is tightened.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "apps.h"
#include "envfile.h"
#include "files.h"
#include "platform.h"
#include "shelf.h"
#include "test_context.h"
#include "test_folder.h"
#include "test_recipes.h"
#include "test_tar.h"
#include "update.h"
#include "whole_or_absent.h"
#include "zelk/commands.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Masks with 07777 so the file-type bits drop out and only the permission, set-id and sticky bits
// are compared, which lets the sticky 01777 case be checked exactly.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 07777;  // never a mode a test expects
  return status.st_mode & 07777;
}

// Prints four octal digits, so 0600 reads "0600" in a failure instead of its decimal 384; the
// eight-byte buffer holds any masked mode and its terminator.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// The umask of the test process for one scope: 0 lets every mode a program asks for through,
// so only a mode the program asks for itself is ever seen.
class ScopedUmask {
 public:
  // umask returns the mask in force, which is kept and restored on destruction; copying is deleted
  // so that restore happens once. The mask belongs to the whole process, so it also applies to
  // everything the code under test creates during the scope.
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

// Compares the modes as octal text and names the path; because the macro ends in a stream, a
// caller can add more with <<, as the loops below add the case name.
#define EXPECT_MODE(path, mode) EXPECT_EQ(octal(mode_of(path)), octal(mode)) << (path)

TEST(PrivateFiles, ANewFileIsTheOwnersAloneWhateverTheUmask) {
  // Under mask 0277 a file created with 0600 would come out 0400, so seeing 0600 under every mask
  // shows the code sets the mode itself rather than leaving it to creation.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    TestFolder folder;
    ScopedUmask umask(mask);
    ASSERT_TRUE(write_file_atomically(folder.path() / "new", "secret"));
    EXPECT_MODE(folder.path() / "new", 0600);
  }
}

TEST(PrivateFiles, AReplacedFileIsTheOwnersAloneWhateverTheOldOneAllowed) {
  TestFolder folder;
  ScopedUmask umask(0);
  const fs::path file = folder.path() / "settings";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // The replacement must not take on the 0644 of the file it replaces, and it must hold the new
  // content.
  ASSERT_TRUE(write_file_atomically(file, "new"));
  EXPECT_MODE(file, 0600);
  EXPECT_EQ(read_file(file).value_or(""), "new");
}

TEST(PrivateFolders, EveryFolderMadeIsTheOwnersAlone) {
  TestFolder folder;
  ScopedUmask umask(0);
  const fs::path deep = folder.path() / "a" / "b" / "c";
  ASSERT_TRUE(make_private_folder(deep));
  for (const fs::path& level : {folder.path() / "a", folder.path() / "a" / "b", deep}) EXPECT_MODE(level, 0700);
  // Trailing separators and folders that are there already are fine.
  EXPECT_TRUE(make_private_folder(folder.path() / "a" / "b" / "c" / ""));
}

TEST(PrivateFolders, AFreshFolderIsTheOwnersAloneWhateverTheUmask) {
  // As with files: under 0277 a folder created with 0700 would come out 0500, so 0700 shows the
  // mode was set explicitly.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    TestFolder folder;
    ScopedUmask umask(mask);
    ASSERT_TRUE(make_fresh_folder(folder.path() / "fresh"));
    EXPECT_MODE(folder.path() / "fresh", 0700);
  }
}

TEST(PrivateFolders, AnExistingFolderIsTightenedButNotTheFoldersAboveIt) {
  TestFolder folder;
  ScopedUmask umask(0);
  const fs::path above = folder.path() / "above";
  const fs::path target = above / "target";
  fs::create_directories(target);
  ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0775), 0);
  // Only the target is tightened, from 0775 to 0700; the folder above keeps its 0755.
  ASSERT_TRUE(make_private_folder(target));
  EXPECT_MODE(target, 0700);
  EXPECT_MODE(above, 0755);
}

// A folder open to all with the sticky bit keeps 01777 rather than being made 0700, and the call
// still succeeds.
TEST(PrivateFolders, ASharedStickyFolderIsLeftAsItIs) {
  TestFolder folder;
  const fs::path shared = folder.path() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_TRUE(make_private_folder(shared));
  EXPECT_MODE(shared, 01777);
}

TEST(PrivateFolders, AFileInTheWayIsTheSystemsText) {
  TestFolder folder;
  ASSERT_TRUE(write_file_atomically(folder.path() / "file", "x"));
  // Both a path below a file and the file itself fail with the system's not-a-directory message,
  // compared as exact text.
  EXPECT_EQ(make_private_folder(folder.path() / "file" / "below"), std::unexpected(Failure{"Not a directory (os error 20)"}));
  EXPECT_EQ(make_private_folder(folder.path() / "file"), std::unexpected(Failure{"Not a directory (os error 20)"}));
}

// Every write into the data folder, from a data folder that is not there yet.
struct DataFolderWrite {
  const char* name;
  // An ASSERT inside the lambda ends only the lambda, so the calling loop still goes on to its
  // mode checks.
  std::function<void(const fs::path& home)> write;
  std::vector<std::string> folders;  // below the data folder, each made 0700
  std::vector<std::string> files;    // below the data folder, each made 0600
};

const std::vector<DataFolderWrite>& data_folder_writes() {
  // Built once and shared by the two tests below. Each entry lists what its write creates below
  // the data folder; the shelves file lies directly in it, with no folder of its own.
  static const std::vector<DataFolderWrite> writes = {
      {"settings", [](const fs::path& home) { ASSERT_TRUE(write_settings(home, "n8n", "TORVO_PORT=5678\n")); },
       {"apps", "apps/n8n"}, {"apps/n8n/.env"}},
      {"recipe", [](const fs::path& home) { ASSERT_TRUE(keep_recipe(user_recipe_text(""), home)); },
       {"recipes"}, {"recipes/user.yaml"}},
      {"shelves",
       [](const fs::path& home) {
         const std::vector<std::string> addresses{"https://example.org/s.yaml"};
         ASSERT_TRUE(write_shelf_addresses(home, addresses));
       },
       {}, {"shelves"}},
  };
  return writes;
}

TEST(PrivateDataFolder, EachWriteMakesItsFoldersAndFileTheOwnersAlone) {
  for (const DataFolderWrite& write : data_folder_writes()) {
    TestFolder folder;
    ScopedUmask umask(0);
    // Neither deeper nor .torvo exists yet, so the write creates both, and deeper must come out
    // 0700 too because the code made it.
    const fs::path home = folder.path() / "deeper" / ".torvo";
    write.write(home);
    EXPECT_MODE(folder.path() / "deeper", 0700) << write.name;
    EXPECT_MODE(home, 0700) << write.name;
    for (const std::string& below : write.folders) EXPECT_MODE(home / below, 0700) << write.name;
    for (const std::string& below : write.files) EXPECT_MODE(home / below, 0600) << write.name;
  }
}

TEST(PrivateDataFolder, AFolderAnEarlierVersionLeftOpenIsTightenedAtTheNextWrite) {
  for (const DataFolderWrite& write : data_folder_writes()) {
    TestFolder folder;
    const fs::path home = folder.path() / ".torvo";
    // Making the subfolders also makes the data folder; the next line covers the write that has no
    // subfolder.
    for (const std::string& below : write.folders) fs::create_directories(home / below);
    fs::create_directories(home);
    // There is no umask scope here, so only the write itself can bring these to 0700, while the
    // test folder above must stay 0755.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    for (const std::string& below : write.folders) ASSERT_EQ(::chmod((home / below).c_str(), 0755), 0);
    write.write(home);
    EXPECT_MODE(home, 0700) << write.name;
    for (const std::string& below : write.folders) EXPECT_MODE(home / below, 0700) << write.name;
    for (const std::string& below : write.files) EXPECT_MODE(home / below, 0600) << write.name;
    EXPECT_MODE(folder.path(), 0755) << write.name;  // the folder above the data folder is not Zelk's
  }
}

TEST(PrivateDataFolder, TheStartOfAnAppWritesItsSettingsAndMarkerPrivately) {
  TestFolder folder;
  ScopedUmask umask(0);
  const fs::path home = folder.path() / "data";
  const std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text)};
  TestContext fake(home, recipes);
  // Scripted answers let the start go through without a real runtime: podman calls succeed in
  // general, while the volume exists, image exists, info and df calls are set to fail. The
  // readiness probe answers 200 at once.
  fake.runner.on("podman", {}, ScriptedRunner::ok());
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"image", "exists"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"info"}, ScriptedRunner::failed(125));
  fake.runner.on("df", {}, ScriptedRunner::failed(1));
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  CommandContext ctx = fake.context();
  ASSERT_TRUE(run_command(ctx, {"start", "solo"}));
  EXPECT_MODE(home, 0700);
  EXPECT_MODE(home / "apps", 0700);
  EXPECT_MODE(app_folder(home, "solo"), 0700);
  EXPECT_MODE(settings_path(home, "solo"), 0600);
  EXPECT_MODE(running_marker_path(home, "solo"), 0600);
}

// Whether another local user (nobody) can open the file: a child process under that user's id
// looks for it from the folder it started in (the folders above may be closed to others on
// this computer). Only root can start one.
bool another_user_reads(const fs::path& folder, const fs::path& relative) {
  const pid_t child = ::fork();
  // The child changes into the folder while still root. It then drops its supplementary groups,
  // then its group ids, and its user ids last, because once the user id is given up the others
  // could no longer be changed. A failed step exits 2, a failed open exits 1 and a successful open
  // exits 0.
  if (child == 0) {
    constexpr uid_t nobody = 65534;
    if (::chdir(folder.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      ::_exit(2);
    }
    ::_exit(::open(relative.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  // A failed fork or wait counts as not readable, and so does any exit other than 0, including the
  // 2 from a failed drop.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What Zelk reads without writing it back, left open to others by an earlier version or by
// hand: once read, it is the user's alone again, though nothing in it changed.
struct DataFolderRead {
  const char* name;
  std::function<void(const fs::path& home)> put;   // the files as they were left
  std::function<void(const fs::path& home)> read;  // what reads them
  std::vector<std::string> folders;                // below the data folder, 0755 before, 0700 after
  std::string file;                                // below the data folder, 0644 before, 0600 after
};

// Starts solo in a fresh context on the given home and returns the command's result, so a caller
// can assert success or compare a refusal's text. Unlike the start test above, it sets no answer
// for image exists.
std::expected<void, std::string> start_solo(const fs::path& home) {
  const std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text)};
  TestContext fake(home, recipes);
  fake.runner.on("podman", {}, ScriptedRunner::ok());
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"info"}, ScriptedRunner::failed(125));
  fake.runner.on("df", {}, ScriptedRunner::failed(1));
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  CommandContext ctx = fake.context();
  return run_command(ctx, {"start", "solo"});
}

TEST(PrivateDataFolder, WhatIsReadIsTheOwnersAloneAgainThoughNothingIsWritten) {
  const bool root = ::geteuid() == 0;
  const std::vector<DataFolderRead> reads = {
      {"settings read by a start",
       [](const fs::path& home) { ASSERT_TRUE(start_solo(home)); },
       [](const fs::path& home) { ASSERT_TRUE(start_solo(home)); }, {"apps", "apps/solo"}, "apps/solo/.env"},
      {"settings read by the window",
       [](const fs::path& home) { ASSERT_TRUE(write_settings(home, "solo", "TORVO_PORT=40100\n")); },
       [](const fs::path& home) { ASSERT_TRUE(read_settings(home, "solo")); }, {"apps", "apps/solo"},
       "apps/solo/.env"},
      {"the list of shelves",
       [](const fs::path& home) {
         ASSERT_TRUE(write_shelf_addresses(home, std::vector<std::string>{"https://example.org/course/s.yaml"}));
       },
       [](const fs::path& home) { ASSERT_EQ(shelf_addresses(home).size(), 1u); }, {}, "shelves"},
      {"the added recipes",
       [](const fs::path& home) { ASSERT_TRUE(keep_recipe(user_recipe_text(""), home)); },
       [](const fs::path& home) { ASSERT_EQ(load_catalogue(home).notices.size(), 0u); }, {"recipes"}, ""},
  };
  for (const DataFolderRead& read : reads) {
    TestFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);  // not Zelk's: others may pass through
    const fs::path home = folder.path() / "data";
    read.put(home);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    for (const std::string& below : read.folders) ASSERT_EQ(::chmod((home / below).c_str(), 0755), 0);
    // The added-recipes case names no file, so recipes/user.yaml is used for the other-user and
    // write-time checks, but its mode is not required to become 0600.
    const fs::path relative = fs::path("data") / (read.file.empty() ? "recipes/user.yaml" : read.file);
    const fs::path file = folder.path() / relative;
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    if (root) {
      ASSERT_TRUE(another_user_reads(folder.path(), relative)) << read.name;  // the fault is really there
    }
    // The write time is recorded so the read can be shown to tighten the modes without rewriting
    // the file.
    const auto before = fs::last_write_time(file);

    read.read(home);
    EXPECT_EQ(fs::last_write_time(file), before) << read.name;  // nothing was written
    EXPECT_MODE(home, 0700) << read.name;
    for (const std::string& below : read.folders) EXPECT_MODE(home / below, 0700) << read.name;
    if (!read.file.empty()) {
      EXPECT_MODE(file, 0600) << read.name;
    }
    if (root) {
      EXPECT_FALSE(another_user_reads(folder.path(), relative)) << read.name;
    }
  }
  // The skip comes after every case has run, so without root the modes are still checked and the
  // test is reported as skipped for the access part.
  if (!root) GTEST_SKIP() << "only root can try the files as another local user; the modes were checked";
}

TEST(PrivateDataFolder, AnAppFolderThatIsALinkIsRefusedAndNothingGoesThere) {
  TestFolder folder;
  const fs::path home = folder.path() / "data";
  const fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(home / "apps");
  fs::create_directories(elsewhere);
  // The app folder of solo is made a link to a folder outside the data folder before anything is
  // written there.
  fs::create_directory_symlink(elsewhere, app_folder(home, "solo"));
  const std::string refusal = "The folder \"" + path_to_utf8(app_folder(home, "solo")) +
                              "\" is a link to another place, and the Zelk keeps an app's settings and passwords "
                              "inside its data folder only. Put a folder of that name in place of the link (with "
                              "what the link leads to, if you want to keep it), then try again.";
  EXPECT_EQ(start_solo(home), std::unexpected(refusal));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Nor does a restore put settings there, nor is anything read through it.
  EXPECT_EQ(write_settings(home, "solo", "TORVO_PORT=40100\n"),
            std::unexpected("in the folder \"" + path_to_utf8(app_folder(home, "solo")) + "\": it is " +
                            refusal.substr(refusal.find("a link"))));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ASSERT_TRUE(write_file_atomically(elsewhere / ".env", "TORVO_PORT=40100\nSOLO_KEY=abc\n"));
  // Even with a settings file behind the link, reading through it yields no settings.
  EXPECT_EQ(read_settings(home, "solo"), std::nullopt);
}

TEST(PrivateDataFolder, TheDownloadFolderIsTheOwnersAlone) {
  TestFolder folder;
  ScopedUmask umask(0);
  const fs::path home = folder.path() / "data";
  ScriptedRunner runner;
  runner.on("curl", {}, ScriptedRunner::failed(22, "curl: (22) The requested URL returned error: 404\n"));
  // curl fails with a 404, so the download fails, yet the data folder and the update folder it
  // made are already 0700.
  ASSERT_FALSE(download_update(home, runner, UpdateOffer{"9.0.0", "setup.exe", std::string(64, 'a'), 10}));
  EXPECT_MODE(home, 0700);
  EXPECT_MODE(update_folder(home), 0700);
}

struct BackupModes : ::testing::Test {
  // Members are initialised in declaration order, and home needs folder while fake needs home and
  // recipes, so this order must stay.
  TestFolder folder;
  fs::path home = folder.path() / "data";
  std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text)};
  TestContext fake{home, recipes};

  void SetUp() override {
    fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
    fake.runner.on("podman", {"volume"}, ScriptedRunner::ok());
    // The export writes an empty volume's archive into the file it is handed.
    fake.runner.on("podman", {"volume", "export"}, ScriptedRunner::ok(tar_end()));
    // Settings are written before every test, so each backup has a settings file to copy.
    ASSERT_TRUE(write_settings(home, "solo", "TORVO_PORT=40100\nSECRET=abc\n"));
  }

  CommandResult run(std::vector<std::string> args) {
    CommandContext ctx = fake.context();
    return run_command(ctx, args);
  }

  static fs::path only_entry(const fs::path& base) {
    // Returns the last entry the iteration met, which in the folders it is used on is the only
    // one, or an empty path for an empty folder.
    fs::path found;
    for (const auto& entry : fs::directory_iterator(base)) found = entry.path();
    return found;
  }
};

TEST_F(BackupModes, TheDefaultBackupFolderAndTheSettingsCopyAreTheOwnersAlone) {
  ScopedUmask umask(0);
  // The settings file is opened to 0644 first, yet its copy in the backup must still be 0600.
  ASSERT_EQ(::chmod(settings_path(home, "solo").c_str(), 0644), 0);  // as an earlier version left it
  auto result = run({"backup", "solo"});
  ASSERT_TRUE(result) << result.error();
  const fs::path base = folder.path() / "Valdroven AI Zelk backups";
  const fs::path backup = only_entry(base);
  EXPECT_MODE(base, 0700);
  EXPECT_MODE(backup, 0700);
  EXPECT_MODE(backup / "settings.env", 0600);
  EXPECT_EQ(read_file(backup / "settings.env").value_or(""), "TORVO_PORT=40100\nSECRET=abc\n");
}

TEST_F(BackupModes, ANamedBaseFolderKeepsItsModeAndTheBackupInItIsPrivate) {
  ScopedUmask umask(0);
  const fs::path mine = folder.path() / "my backups";
  fs::create_directories(mine);
  ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
  auto result = run({"backup", "solo", path_to_utf8(mine)});
  ASSERT_TRUE(result) << result.error();
  const fs::path backup = only_entry(mine);
  EXPECT_MODE(mine, 0755);
  EXPECT_MODE(backup, 0700);
  EXPECT_MODE(backup / "settings.env", 0600);
  // A second backup in the same minute gets a private folder of its own; the first is left as it is.
  ASSERT_EQ(::chmod(backup.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((backup / "settings.env").c_str(), 0644), 0);
  ASSERT_TRUE(run({"backup", "solo", path_to_utf8(mine)}));
  fs::path second = backup;
  // The second run falls in the same minute, so its folder gets the first one's name plus -2.
  // Loosening the first folder beforehand shows that the second run leaves it as it was.
  second += "-2";
  EXPECT_MODE(second, 0700);
  EXPECT_MODE(second / "settings.env", 0600);
  EXPECT_MODE(backup, 0755);
  EXPECT_MODE(backup / "settings.env", 0644);
}

TEST_F(BackupModes, AWorkingNameSomeoneElseMadeFirstIsNeverUsed) {
  // In a shared folder another user can make the guessable names first: a link to a folder of
  // theirs, and a folder they own. The backup makes a folder of its own beside them.
  const fs::path base = folder.path() / "shared";
  const fs::path theirs = folder.path() / "theirs";
  fs::create_directories(theirs);
  fs::create_directories(base);
  // This is the working name of a backup of solo in this context, with the time shown as
  // 1970-01-01-0000; the finished backup is read from the name without the leading dot and the
  // suffix.
  const std::string working = ".solo-1970-01-01-0000.incomplete";
  fs::create_directory_symlink(theirs, base / working);
  const fs::path foreign = base / (working + "-2");
  fs::create_directories(foreign);
  // Handing the folder to id 65534 needs root, so the test fails here otherwise.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0) << "the test runs as root, which can give a folder away";

  auto result = run({"backup", "solo", path_to_utf8(base)});
  ASSERT_TRUE(result) << result.error();
  // The next name in the -2, -3 sequence must not be left behind once the backup is done.
  const fs::path own = base / (working + "-3");
  std::vector<std::string> exports;
  for (const std::string& line : fake.runner.run_lines()) {
    // Only lines starting with "attached: " are kept, and exactly one, the volume export, must
    // have run.
    if (line.starts_with("attached: ")) exports.push_back(line);
  }
  EXPECT_EQ(exports, std::vector<std::string>{"attached: podman volume export torvo-solo-data > file"});
  EXPECT_EQ(read_file(base / "solo-1970-01-01-0000" / "settings.env").value_or(""), "TORVO_PORT=40100\nSECRET=abc\n");
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_TRUE(fs::is_empty(foreign));
  EXPECT_TRUE(fs::is_symlink(base / working));
  EXPECT_FALSE(fs::exists(own));
}

TEST_F(BackupModes, TheWorkingFoldersACutOffBackupLeftGoAndOnlyThose) {
  // A kill -9 left two working folders of solo's, each with the settings copy and part of a
  // copy. Beside them: what only looks like one (a link, a folder of another user's, another
  // app's, a finished backup), which stays.
  const fs::path base = folder.path() / "shared";
  const fs::path theirs = folder.path() / "theirs";
  fs::create_directories(theirs / "inside");
  // Two working folders of solo's from the same minute, the second with -2, each holding a
  // settings copy and a partial archive.
  const std::vector<std::string> left{".solo-2024-01-02-0304.incomplete", ".solo-2024-01-02-0304-2.incomplete"};
  for (const std::string& name : left) {
    fs::create_directories(base / name);
    ASSERT_TRUE(write_file_atomically(base / name / "settings.env", "TORVO_PORT=40100\nSECRET=abc\n"));
    ASSERT_TRUE(write_file_atomically(base / name / "torvo-solo-data.tar", std::string(1024, 'x')));
  }
  fs::create_directory_symlink(theirs, base / ".solo-2024-01-02-0305.incomplete");
  const fs::path foreign = base / ".solo-2024-01-02-0306.incomplete";
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0) << "the test runs as root, which can give a folder away";
  // These stay: the link, the folder owned by 65534, a name whose time is not all digits, a name
  // beginning .solo-data-, and a finished backup.
  const std::vector<std::string> stays{".solo-2024-01-02-0305.incomplete", ".solo-2024-01-02-0306.incomplete",
                                       ".solo-2024-01-02-03x7.incomplete", ".solo-data-2024-01-02-0304.incomplete",
                                       "solo-2024-01-02-0304"};
  for (const std::string& name : stays) fs::create_directories(base / name);

  auto result = run({"backup", "solo", path_to_utf8(base)});
  ASSERT_TRUE(result) << result.error();
  // Both removed folders are listed, left[1] before left[0], ahead of the copy line and the
  // closing line.
  EXPECT_EQ(fake.output.text, "Removed the unfinished copies that cut-off backups of Solo had left: " +
                                  path_to_utf8(base / left[1]) + ", " + path_to_utf8(base / left[0]) +
                                  ".\nCopying torvo-solo-data ...\nSolo is backed up in " +
                                  path_to_utf8(base / "solo-1970-01-01-0000") +
                                  ". Keep the whole folder: it holds the app's data and its passwords.\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no set order, so both lists are sorted before comparing; the result
  // must be exactly the names that stay plus the new backup.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = stays;
  expected.push_back("solo-1970-01-01-0000");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The link to theirs was not followed during the cleanup, so what lies behind it is still there.
  EXPECT_TRUE(fs::is_directory(theirs / "inside"));
}

TEST_F(BackupModes, ARestoredSettingsFileIsTheOwnersAlone) {
  ScopedUmask umask(0);
  const fs::path from = folder.path() / "from";
  fs::create_directories(from);
  ASSERT_TRUE(write_file_atomically(from / "settings.env", "TORVO_PORT=40101\n"));
  ASSERT_EQ(::chmod((from / "settings.env").c_str(), 0644), 0);
  // The backup holds one archive, an empty tar, beside a settings file opened to 0644.
  for (const char* tar : {"torvo-solo-data.tar"}) ASSERT_TRUE(write_file_atomically(from / tar, tar_end()));
  // No volume exists and the whole data folder is removed, so the restore itself must make the
  // home, the app folder and the settings file.
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  fs::remove_all(home);
  auto result = run({"restore", "solo", path_to_utf8(from)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_MODE(home, 0700);
  EXPECT_MODE(app_folder(home, "solo"), 0700);
  EXPECT_MODE(settings_path(home, "solo"), 0600);
}

}  // namespace
}  // namespace zelk
