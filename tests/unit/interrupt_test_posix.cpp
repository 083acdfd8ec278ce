// The user's requests to stop, with real signals in a child process: once the watch runs, the
// first request is only noted, and a second one of any kind ends the program at once.

#include "interrupt.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

namespace zelk {
namespace {

struct SecondRequest {
  int first;
  int second;
};

class Interrupts : public ::testing::TestWithParam<SecondRequest> {};

TEST_P(Interrupts, TheFirstRequestIsNotedAndASecondOfAnyKindEndsTheProgram) {
  const SecondRequest request = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    watch_interrupts();
    ::raise(request.first);
    if (!interrupt_requested() || interrupt_exit_code() != 128 + request.first) ::_exit(3);
    ::raise(request.second);
    ::_exit(0);  // the second request was only noted
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), request.second);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts,
                         ::testing::Values(SecondRequest{SIGINT, SIGINT}, SecondRequest{SIGINT, SIGTERM},
                                           SecondRequest{SIGINT, SIGHUP}, SecondRequest{SIGTERM, SIGINT}));

}  // namespace
}  // namespace zelk
