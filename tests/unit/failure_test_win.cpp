/*
 * Checks on Windows that failure_of_code sorts system error codes into kinds: disk-full codes
 * become DiskFull, already-exists codes become Taken, and access-denied and path-not-found become
 * Other. In every case the sentence os_error_text gives for that code is kept.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "failure.h"
#include "runner.h"

namespace zelk {
namespace {

struct CodeCase {
  DWORD code;
  FailureKind kind;
};

TEST(FailureOfCode, ReadsTheKindFromTheSystemsCodeAndKeepsItsSentence) {
  const CodeCase cases[] = {
      {ERROR_DISK_FULL, FailureKind::DiskFull},      {ERROR_HANDLE_DISK_FULL, FailureKind::DiskFull},
      {ERROR_FILE_EXISTS, FailureKind::Taken},       {ERROR_ALREADY_EXISTS, FailureKind::Taken},
      {ERROR_ACCESS_DENIED, FailureKind::Other},     {ERROR_PATH_NOT_FOUND, FailureKind::Other},
  };
  for (const CodeCase& c : cases) {
    const int code = static_cast<int>(c.code);
    EXPECT_EQ(failure_of_code(code), (Failure{os_error_text(code), c.kind})) << code;
  }
}

}  // namespace
}  // namespace zelk
