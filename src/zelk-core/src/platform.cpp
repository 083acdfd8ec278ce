#include "platform.h"

#include <array>
#include <system_error>

namespace zelk {

std::optional<DataFolderProblem> data_folder_problem(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(home, error);
  const std::string named = "The data folder " + path_to_utf8(home);
  if (status.type() != fs::file_type::not_found && !error && !fs::is_directory(status)) {
    return DataFolderProblem{named + " is a file, not a folder, so the Zelk has nowhere to keep the apps' settings "
                                     "and recipes. Set ZELK_HOME to a folder (or move that file away), then try again.",
                             true};
  }
  // A folder not made yet is made in the first one above it that is there.
  fs::path there = home;
  while (fs::status(there, error).type() == fs::file_type::not_found && there.has_relative_path()) {
    there = there.parent_path();
  }
  if (!fs::is_directory(there, error)) return std::nullopt;
  if (std::optional<std::string> refused = folder_write_refusal(there)) {
    return DataFolderProblem{named + " cannot be written (" + *refused +
                                 "): the Zelk keeps the apps' settings and marks there, so what changes them fails. Make "
                                 "it writable, or set ZELK_HOME to a folder you can write.",
                             false};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> env_path_join(std::string_view variable,
                                                   std::span<const std::string_view> parts) {
  std::optional<std::filesystem::path> path = env_path(variable);
  if (!path) return std::nullopt;
  for (std::string_view part : parts) *path /= path_from_utf8(part);
  return path;
}

std::optional<std::filesystem::path> find_podman_desktop() {
  // Podman Desktop's installer puts it under the user's programs folder (the folder's name
  // changed between releases) or, installed for everyone, under Program Files.
  static constexpr std::array<std::string_view, 3> user_install = {"Programs", "Podman Desktop",
                                                                   "Podman Desktop.exe"};
  static constexpr std::array<std::string_view, 3> older_user_install = {"Programs", "podman-desktop",
                                                                         "Podman Desktop.exe"};
  static constexpr std::array<std::string_view, 2> machine_install = {"Podman Desktop",
                                                                      "Podman Desktop.exe"};
  const std::array<std::optional<std::filesystem::path>, 3> candidates = {
      env_path_join("LOCALAPPDATA", user_install),
      env_path_join("LOCALAPPDATA", older_user_install),
      env_path_join("ProgramFiles", machine_install),
  };
  for (const std::optional<std::filesystem::path>& candidate : candidates) {
    if (!candidate) continue;
    std::error_code error;
    // Any entry counts whose metadata can be read, as when the program is started by path.
    if (std::filesystem::exists(std::filesystem::status(*candidate, error))) return candidate;
  }
  return std::nullopt;
}

}  // namespace zelk
