#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "whole_or_absent.h"
#include "process_win.h"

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

std::expected<void, Failure> write_fresh_file(const fs::path& path, std::string_view bytes) {
  // No sharing: nobody else opens the file before it has its final name. CREATE_NEW fails on
  // any entry at the path, a link included.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(failure_of_code(static_cast<int>(GetLastError())));
  DWORD error = ERROR_SUCCESS;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - written, 1u << 30);
    DWORD put = 0;
    if (!WriteFile(file, bytes.data() + written, static_cast<DWORD>(piece), &put, nullptr)) {
      error = GetLastError();
      break;
    }
    written += put;
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileW(path.c_str());
    return std::unexpected(failure_of_code(static_cast<int>(error)));
  }
  return {};
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), native_(other.native_) {
  other.native_ = -1;
}

HeldFolder::~HeldFolder() { release(); }

void HeldFolder::release() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

std::expected<HeldFolder, Failure> HeldFolder::make(const fs::path& folder) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return failed(GetLastError());
  // Without FILE_SHARE_DELETE nobody renames or removes the folder while it is held, so its
  // path keeps leading to it; a link put there before the hold is not opened through.
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError());
  HeldFolder held(folder, reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return failed(GetLastError());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return failed(ERROR_ACCESS_DENIED);
  }
  return held;
}

std::expected<FreshFile, Failure> HeldFolder::create_file(const fs::path& name) const {
  // CREATE_NEW fails on any entry of the name, a link included; the handle is not inherited.
  const HANDLE handle = CreateFileW((path_ / name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError());
  return FreshFile(reinterpret_cast<std::intptr_t>(handle));
}

bool HeldFolder::at_its_path() const {
  if (native_ == -1) return false;
  const win::Handle named(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  BY_HANDLE_FILE_INFORMATION held{};
  BY_HANDLE_FILE_INFORMATION found{};
  return named && GetFileInformationByHandle(reinterpret_cast<HANDLE>(native_), &held) &&
         GetFileInformationByHandle(named.get(), &found) &&
         held.dwVolumeSerialNumber == found.dwVolumeSerialNumber && held.nFileIndexHigh == found.nFileIndexHigh &&
         held.nFileIndexLow == found.nFileIndexLow;
}

std::expected<void, Failure> HeldFolder::sync() const {
  // NTFS records a folder's entries in its journal; there is nothing to flush for them.
  return {};
}

FreshFile::FreshFile(FreshFile&& other) noexcept : native_(other.native_) { other.native_ = -1; }

FreshFile::~FreshFile() { close(); }

void FreshFile::close() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

std::expected<void, Failure> FreshFile::sync() const {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(native_))) return failed(GetLastError());
  return {};
}

std::expected<void, std::string> FreshFile::read_back(const std::function<bool(std::string_view)>& each) const {
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t at = 0;;) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at & 0xffffffffu);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(native_), buffer.data(), static_cast<DWORD>(buffer.size()), &got, &place)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return {};
      return std::unexpected(os_error_text(static_cast<int>(error)));
    }
    if (got == 0 || !each(std::string_view(buffer.data(), got))) return {};
    at += got;
  }
}

bool is_own_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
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

std::expected<void, Failure> rename_fresh(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an entry of the new name makes the move fail.
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return failed(GetLastError());
  return {};
}

}  // namespace zelk
