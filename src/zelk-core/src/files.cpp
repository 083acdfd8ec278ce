#include "files.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <system_error>

#include "files_system.h"
#include "platform.h"
#include "text.h"
#include "whole_or_absent.h"

namespace zelk {

namespace {

// A temporary name beside the file that no other writer picks: this process's id keeps
// processes apart (the console and the window program share the data folder), the counter
// keeps this process's threads apart, and random bytes keep a name of an ended process with
// the same id apart. The random bytes only make a name, they guard no secret; when the
// system gives none, the id and the counter still do, and an exclusive create catches the rest.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  std::array<std::uint8_t, 8> random{};
  (void)fill_random(random);
  const std::string suffix = "." + std::to_string(files_system::process_id()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + lower_hex(random);
  std::filesystem::path temp = path;
  temp += suffix + ".tmp";
  return temp;
}

// How many fresh names a write tries when its name is taken; one is taken only by chance.
constexpr int name_attempts = 4;

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  std::filesystem::path temp;
  for (int attempt = 1;; ++attempt) {
    temp = temporary_beside(path);
    auto made = write_fresh_file(temp, bytes);
    if (made) break;
    if (made.error().kind != FailureKind::Taken || attempt == name_attempts) {
      return std::unexpected(std::move(made.error().text));
    }
  }
  if (auto replaced = files_system::replace_file(temp, path); !replaced) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(replaced.error());
  }
  return {};
}

void keep_private(const std::filesystem::path& path) { files_system::keep_private(path); }

std::expected<void, Failure> make_private_folder(const std::filesystem::path& folder) {
  return files_system::make_private_folder(folder);
}

std::expected<void, std::string> make_data_folder(const std::filesystem::path& home,
                                                  const std::filesystem::path& below) {
  if (auto made = files_system::make_private_folder(home); !made) return std::unexpected(made.error().text);
  std::filesystem::path level = home;
  for (const std::filesystem::path& part : below) {
    level /= part;
    if (auto made = files_system::make_private_folder(level); !made) return std::unexpected(made.error().text);
  }
  return {};
}

std::expected<std::string, PlainFileError> read_plain_file(const std::filesystem::path& path, std::size_t limit) {
  std::string bytes;
  bool too_large = false;
  auto read = files_system::read_plain_file_pieces(path, [&](std::string_view piece) {
    too_large = piece.size() > limit - bytes.size();
    if (!too_large) bytes.append(piece);
    return !too_large;
  });
  if (!read) return std::unexpected(read.error());
  if (too_large) return std::unexpected(PlainFileError{PlainFileError::Kind::TooLarge, {}});
  return bytes;
}

std::expected<void, PlainFileError> read_plain_file_pieces(const std::filesystem::path& path,
                                                           const std::function<bool(std::string_view)>& each) {
  return files_system::read_plain_file_pieces(path, each);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  return files_system::read_whole_file(path);
}

}  // namespace zelk
