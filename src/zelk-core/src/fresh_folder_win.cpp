#include <windows.h>

#include "fresh_folder.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

std::unexpected<Failure> failed(DWORD error) { return std::unexpected(failure_of_code(static_cast<int>(error))); }

}  // namespace

std::expected<void, Failure> make_fresh_folder(const fs::path& folder) {
  // Inside the user's profile a new folder gets the profile's rights: the user's alone.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return failed(GetLastError());
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return failed(ERROR_ACCESS_DENIED);
  }
  return {};
}

std::expected<void, Failure> sync_file(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(GetLastError());
  const DWORD error = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (error != ERROR_SUCCESS) return failed(error);
  return {};
}

std::expected<void, Failure> sync_folder(const fs::path&) {
  // NTFS records a folder's entries in its journal; there is nothing to flush for them.
  return {};
}

std::expected<void, Failure> rename_fresh_folder(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an entry of the new name makes the move fail.
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return failed(GetLastError());
  return {};
}

}  // namespace zelk
