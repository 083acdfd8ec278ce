#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "runner.h"
#include "scoped_env.h"
#include "test_context.h"
#include "test_folder.h"
#include "test_recipes.h"
#include "zelk/commands.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The system's messages in German for one scope: glibc takes the language from LANGUAGE once
// the messages' locale is another than "C".
struct GermanMessages {
  GermanMessages() : before(std::setlocale(LC_MESSAGES, nullptr)) { std::setlocale(LC_MESSAGES, "C.UTF-8"); }
  ~GermanMessages() { std::setlocale(LC_MESSAGES, before.c_str()); }
  ScopedEnv language{"LANGUAGE", "de"};
  std::string before;
};

TEST(BackupOnAFullDisk, IsKnownByTheSystemsCodeInAnyLanguage) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small disk for the test";
  TestFolder folder;
  const fs::path home = folder.path() / "data";
  const fs::path small = folder.path() / "small disk";
  fs::create_directories(home);
  fs::create_directories(small);
  // Room for megabytes but for no new entry: the folder of the backup cannot be made, while the
  // disk's free room gives no hint.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m,nr_inodes=1") != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted here";
  }
  struct Unmount {
    const fs::path& folder;
    ~Unmount() { (void)::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{small};

  const GermanMessages german;
  if (os_error_text(ENOSPC).starts_with("No space")) GTEST_SKIP() << "the system has no German messages here";
  const std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text)};
  TestContext fake{home, recipes};
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::ok());
  CommandContext ctx = fake.context();

  const CommandResult result = run_command(ctx, {"backup", "solo", path_to_utf8(small)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The disk is full: there is no room in " + path_to_utf8(small) +
                                " for the backup of Solo, so nothing was kept. Make room there, or name another "
                                "folder: zelk backup solo <folder>");
  EXPECT_TRUE(fs::is_empty(small));
}

}  // namespace
}  // namespace zelk
