/*
 * Maps POSIX errno values to a FailureKind; every other code is Other.
 */
#include <cerrno>

#include "failure.h"

namespace zelk {

FailureKind kind_of_code(int os_error_code) {
  switch (os_error_code) {
    case EEXIST:
      return FailureKind::Taken;
    case ENOSPC:
      return FailureKind::DiskFull;
    default:
      return FailureKind::Other;
  }
}

}  // namespace zelk
