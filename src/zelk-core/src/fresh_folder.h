#pragma once
/// A folder built under a working name and given its final name only when all of it is on disk:
/// a crash, a full disk or a stop leaves the working folder or nothing, never a half that looks
/// whole. Every entry is made anew by this program: a name that something has already (in a
/// shared folder, another user may have made it first) fails as taken and is never written
/// into. A new folder is looked at once, right after it is made; later steps reach it by its
/// name, so it stays this program's only where nobody else may rename entries beside it (a
/// folder others can write into needs the sticky bit, as /tmp has). On Linux and macOS what is
/// made is its owner's alone; on Windows it has the rights of the folder it is made in, the
/// user's alone inside the user's profile. A failure carries the system's sentence and its
/// kind, read from the system's code (failure.h).

#include <expected>
#include <filesystem>
#include <string_view>

#include "failure.h"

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

/// Gives the folder the new name in one step, failing as taken when anything has that name:
/// an existing folder, even an empty one, is never replaced.
std::expected<void, Failure> rename_fresh_folder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelk
