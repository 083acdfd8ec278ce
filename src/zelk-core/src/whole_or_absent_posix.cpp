#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "whole_or_absent.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

std::unexpected<Failure> failed(int error) { return std::unexpected(failure_of_code(error)); }

// fsync of a descriptor opened for reading: Linux and macOS put the file's data on disk for it.
std::expected<void, Failure> sync_opened(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
  if (fd < 0) return failed(errno);
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return failed(error);
  return {};
}

}  // namespace

std::expected<void, Failure> make_fresh_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return failed(errno);
  // What was made could have been swapped for another's folder or a link since; only a folder
  // of this user's own goes on.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return failed(errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return failed(EPERM);
  // The umask may have narrowed the mode given to mkdir(), never widened it.
  if (::chmod(folder.c_str(), 0700) != 0) return failed(errno);
  return {};
}

std::expected<void, Failure> write_fresh_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL fails on any entry at the path, a link included; O_NOFOLLOW says so once more.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure_of_code(errno));
  // The mode given to open() is narrowed by the umask; fchmod sets it exactly, still before
  // anything is written.
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  std::size_t written = 0;
  while (error == 0 && written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    written += static_cast<std::size_t>(put);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return std::unexpected(failure_of_code(error));
  }
  return {};
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), native_(other.native_) {
  other.native_ = -1;
}

HeldFolder::~HeldFolder() { release(); }

void HeldFolder::release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

std::expected<HeldFolder, Failure> HeldFolder::make(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return failed(errno);
  // What is opened is what every later file goes into; a link put there since is not opened.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  HeldFolder held(folder, fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failed(errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return failed(EPERM);
  // The umask may have narrowed the mode given to mkdir(), never widened it.
  if (::fchmod(fd, 0700) != 0) return failed(errno);
  return held;
}

std::expected<FreshFile, Failure> HeldFolder::create_file(const fs::path& name) const {
  const int fd = ::openat(static_cast<int>(native_), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  FreshFile file(fd);
  if (::fchmod(fd, 0600) != 0) return failed(errno);
  return file;
}

bool HeldFolder::at_its_path() const {
  struct stat held {};
  struct stat named {};
  return native_ >= 0 && ::fstat(static_cast<int>(native_), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::expected<void, Failure> HeldFolder::sync() const {
  if (::fsync(static_cast<int>(native_)) != 0) return failed(errno);
  return {};
}

FreshFile::FreshFile(FreshFile&& other) noexcept : native_(other.native_) { other.native_ = -1; }

FreshFile::~FreshFile() { close(); }

void FreshFile::close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

std::expected<void, Failure> FreshFile::sync() const {
  if (::fsync(static_cast<int>(native_)) != 0) return failed(errno);
  return {};
}

std::expected<void, std::string> FreshFile::read_back(const std::function<bool(std::string_view)>& each) const {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(static_cast<int>(native_), buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0 || !each(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return {};
    at += got;
  }
}

bool is_own_folder(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

std::expected<void, Failure> sync_file(const fs::path& path) { return sync_opened(path, 0); }

std::expected<void, Failure> sync_folder(const fs::path& folder) { return sync_opened(folder, O_DIRECTORY); }

std::expected<void, Failure> rename_fresh(const fs::path& from, const fs::path& to) {
  // Plain rename() would replace an empty folder of that name.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    Failure failure = failure_of_code(error);
    // A folder with entries at the new name says so rather than that it exists.
    if (error == ENOTEMPTY) failure.kind = FailureKind::Taken;
    return std::unexpected(std::move(failure));
  }
  return {};
}

}  // namespace zelk
