#pragma once
/// Reading a failure's kind. A failed file operation carries the system's sentence for the user
/// and the kind the program acts on; the kind is read from the system's error code (errno on
/// Linux and macOS, GetLastError on Windows), never from the sentence, whose words follow the
/// system's language. One file per platform: failure_posix.cpp, failure_win.cpp.

#include <string>
#include <string_view>
#include <system_error>

namespace zelk {

/// What a failure means for what the program does next.
enum class FailureKind {
  Other,     ///< anything else: the program says so and stops
  Taken,     ///< something already has the name asked for: another name may do
  DiskFull,  ///< the disk has no room left
};

/// A failed operation: the sentence for the user ("<message> (os error <code>)" for the
/// system's own) and its kind.
struct Failure {
  std::string text;
  FailureKind kind = FailureKind::Other;

  bool operator==(const Failure&) const = default;
};

/// The failure of a system error code: its kind and the system's sentence for it.
Failure failure_of_code(int os_error_code);

/// The failure of an error the C++ library reports, read by its category: the C library's
/// codes (std::generic_category) or the system's.
Failure failure_of(const std::error_code& error);

/// The kind of a system error code: EEXIST or ERROR_FILE_EXISTS / ERROR_ALREADY_EXISTS is
/// taken; ENOSPC or ERROR_DISK_FULL / ERROR_HANDLE_DISK_FULL is a full disk.
FailureKind kind_of_code(int os_error_code);

/// The same failure told after words that say what failed: "<words><text>".
Failure prefixed(std::string_view words, Failure failure);

/// The failure another program told in words only (the runtime, whose words were kept rather
/// than shown): a full disk when they say so ("no space left on device", "There is not enough
/// space on the disk.", in any case), else of no kind. A failure of this program's own is read
/// by its code instead.
Failure failure_in_words(std::string words);

}  // namespace zelk
