#pragma once
/// The operating system's half of files.h, one file per platform (files_posix.cpp,
/// files_win.cpp). Errors are the system's text: "<message> (os error <code>)", and a Failure
/// carries its kind as well.

#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "failure.h"
#include "files.h"

namespace zelk::files_system {

/// The whole file as bytes. On Windows it is opened so that it never keeps another process
/// from replacing it, and a moment in which another process holds it is waited out.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

/// See read_plain_file_pieces in files.h.
std::expected<void, PlainFileError> read_plain_file_pieces(const std::filesystem::path& path,
                                                           const std::function<bool(std::string_view)>& each);

/// Moves the file over `to` in one step, replacing what is there.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// This process's id.
std::uint64_t process_id();

/// See keep_private in files.h.
void keep_private(const std::filesystem::path& path);

/// See make_private_folder in files.h.
std::expected<void, Failure> make_private_folder(const std::filesystem::path& folder);

}  // namespace zelk::files_system
