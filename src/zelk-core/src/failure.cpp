/*
 * Builds Failure values from error codes and from another program's words, pairing the sentence
 * for the user with the kind the program acts on. The platform file supplies kind_of_code for
 * system codes.
 */
#include "failure.h"

#include <algorithm>
#include <array>

#include "runner.h"
#include "text.h"

namespace zelk {

Failure failure_of_code(int os_error_code) {
  return Failure{os_error_text(os_error_code), kind_of_code(os_error_code)};
}

Failure failure_of(const std::error_code& error) {
  FailureKind kind = FailureKind::Other;
  // Codes outside the generic category are the system's own and go to kind_of_code. Generic ones
  // are matched by errc, where only file_exists and no_space_on_device have a kind.
  if (error.category() != std::generic_category()) {
    kind = kind_of_code(error.value());
  } else if (error == std::errc::file_exists) {
    kind = FailureKind::Taken;
  } else if (error == std::errc::no_space_on_device) {
    kind = FailureKind::DiskFull;
  }
  return Failure{error_code_text(error), kind};
}

Failure prefixed(std::string_view words, Failure failure) {
  failure.text.insert(0, words);
  return failure;
}

Failure failure_in_words(std::string words) {
  static constexpr std::array<std::string_view, 2> phrases{"no space left on device", "not enough space on the disk"};
  const std::string lower = ascii_lower(words);
  // Matched in lower case anywhere in the text, so "There is not enough space on the disk." counts
  // as a full disk.
  const bool full = std::any_of(phrases.begin(), phrases.end(),
                                [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
  return Failure{std::move(words), full ? FailureKind::DiskFull : FailureKind::Other};
}

}  // namespace zelk
