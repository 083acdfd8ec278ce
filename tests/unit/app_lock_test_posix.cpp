// The lock file is not handed to the programs a command starts: one left running (a browser
// that "open" started, say) does not keep the app locked once the command has ended.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "app_lock.h"
#include "test_folder.h"

namespace zelk {
namespace {

TEST(AppLockFile, AProgramStartedWhileTheLockIsHeldDoesNotKeepIt) {
  TestFolder folder;
  auto held = try_lock_app(folder.path(), "solo");
  ASSERT_TRUE(held && *held);
  // The pipe closes in the child when it runs the program: only then is the program what runs.
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  char byte = 0;
  while (::read(started[0], &byte, 1) > 0) {
  }
  ::close(started[0]);
  held->reset();  // the command ends; its program runs on
  bool free = false;
  std::thread([&] {
    auto again = try_lock_app(folder.path(), "solo");
    free = again && again->has_value();
  }).join();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(free) << "the program started while the lock was held keeps it";
}

}  // namespace
}  // namespace zelk
