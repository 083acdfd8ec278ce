#pragma once
/// A new file or folder that is whole or absent: made under a working name and given its final
/// name only when all of it is on disk, so a crash, a full disk or a stop leaves the working
/// entry or nothing, never a half that looks whole. Every file Zelk writes bytes into is made
/// here (a file rewritten in place, as the settings, is a fresh file renamed over the old one:
/// files.h; an app's lock file holds no bytes and is opened where it is: app_lock_file.h), and
/// so is every folder that must be whole before it has its name (a backup). Every entry is
/// made anew by this program: a name that something has already (in a shared folder, another
/// user may have made it first) fails as taken and is never written into. What is made is
/// looked at once, right after it is made. A held folder takes its files through the hold;
/// what a step reaches by its path (a folder of make_fresh_folder, a file of write_fresh_file,
/// the final rename) stays this program's only where nobody else may rename entries beside it
/// (a folder others can write into needs the sticky bit, as /tmp has). On Linux and macOS what
/// is made is its owner's alone; on Windows it has the rights of the folder it is made in, the
/// user's alone inside the user's profile. A failure carries the system's sentence and its
/// kind, read from the system's code (failure.h). One file per platform:
/// whole_or_absent_posix.cpp, whole_or_absent_win.cpp.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "failure.h"
#include "runner.h"

namespace zelk {

/// Makes the folder itself (not its parents), failing as taken when anything is at its path,
/// and checks that what is there now is a folder and no link to one, and on Linux and macOS
/// that it is this user's and readable by its owner only (0700).
std::expected<void, Failure> make_fresh_folder(const std::filesystem::path& folder);

/// Creates the file, failing as taken when anything is at its path (a link included, which is
/// never followed), writes the bytes and puts them on disk. On Linux and macOS it is readable
/// and writable by its owner only (0600). A file left half-written by a failure is removed.
std::expected<void, Failure> write_fresh_file(const std::filesystem::path& path, std::string_view bytes);

/// Puts what another program wrote into the file on disk. A link at the path is not followed.
std::expected<void, Failure> sync_file(const std::filesystem::path& path);

/// Puts the folder's list of entries on disk (on Windows the file system does that itself).
std::expected<void, Failure> sync_folder(const std::filesystem::path& folder);

/// Gives the new file or folder its final name in one step, failing as taken when anything has
/// that name: an existing file or folder, even an empty one, is never replaced.
std::expected<void, Failure> rename_fresh(const std::filesystem::path& from, const std::filesystem::path& to);

/// A file made in a held folder, open for writing until this goes.
class FreshFile {
 public:
  FreshFile(FreshFile&& other) noexcept;
  FreshFile& operator=(FreshFile&&) = delete;
  ~FreshFile();

  /// The open file, to lend a run as its standard output.
  OutputFile output() const { return OutputFile{native_}; }
  /// Writes all the bytes after what the file holds.
  std::expected<void, Failure> write(std::string_view bytes) const { return write_output_file(output(), bytes); }
  /// Puts what was written into the file, by us or by a run, on disk.
  std::expected<void, Failure> sync() const;
  /// Hands what the file holds, from its start, to `each` piece by piece, through this handle
  /// (never by the file's path); false from `each` stops the reading.
  std::expected<void, std::string> read_back(const std::function<bool(std::string_view)>& each) const;

  /// Closes the file (Windows removes no file that is open).
  void close();

 private:
  friend class HeldFolder;
  explicit FreshFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

/// A folder this program made and holds open. Files are made in it through the hold, never by
/// a path that leads to it: when its name in a folder others can write is swapped for a link
/// after it was made, nothing is written through the link. On Windows the hold keeps the
/// folder from being renamed or removed, so it must be let go before it is given its final
/// name.
class HeldFolder {
 public:
  /// Makes the folder as make_fresh_folder does, then opens it (never through a link) and
  /// checks that what it opened is a folder (on Linux and macOS, one of this user's own).
  static std::expected<HeldFolder, Failure> make(const std::filesystem::path& folder);

  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&&) = delete;
  ~HeldFolder();

  const std::filesystem::path& path() const { return path_; }

  /// Creates a new file of that name in the folder, failing as taken when anything has the
  /// name (a link included, which is never followed). Owner-only on Linux and macOS.
  std::expected<FreshFile, Failure> create_file(const std::filesystem::path& name) const;

  /// Puts the folder's list of entries on disk.
  std::expected<void, Failure> sync() const;

  /// Whether its path still names the folder held (no other folder, no link, moved there since).
  bool at_its_path() const;

  /// Lets go of the folder.
  void release();

 private:
  HeldFolder(std::filesystem::path path, std::intptr_t native) : path_(std::move(path)), native_(native) {}
  std::filesystem::path path_;
  std::intptr_t native_;
};

/// Whether the path names a folder of this user's own (on Windows, any folder), never a link.
bool is_own_folder(const std::filesystem::path& path);

}  // namespace zelk
