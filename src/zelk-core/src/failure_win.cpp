/*
 * Sorts a Windows error code into a taken name, a full disk, or any other failure.
 */
#include <windows.h>

#include "failure.h"

namespace zelk {

FailureKind kind_of_code(int os_error_code) {
  switch (static_cast<DWORD>(os_error_code)) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FailureKind::Taken;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailureKind::DiskFull;
    default:
      return FailureKind::Other;
  }
}

}  // namespace zelk
