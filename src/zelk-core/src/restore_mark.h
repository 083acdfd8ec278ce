#pragma once
/// The note that a restore of an app is under way: <home>/apps/<id>/restoring. A restore writes
/// it before it makes the first volume, notes each volume before it makes it, and removes it
/// only once every volume and the settings are back. A note still there when no restore runs
/// (the restore holds the app's lock) means a restore was cut off (a kill, a power cut): the
/// app's data is not whole, and nothing may start it, copy it or take it for whole until the
/// restore is made again. Nothing here keeps state; every function may be called from any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "envfile.h"
#include "recipe.h"

namespace zelk {

struct CommandContext;

/// <home>/apps/<id>/restoring
std::filesystem::path restore_mark_path(const std::filesystem::path& home, std::string_view id);

/// What a restore noted: the backup folder it restores from (as the user named it), whether it
/// puts the backup's settings file back, and the volumes it makes, in order.
struct RestoreMark {
  std::string folder;
  bool settings = false;
  std::vector<std::string> volumes;
  bool operator==(const RestoreMark&) const = default;
};

/// The app's note; none when nothing is at its path. A note that cannot be read counts as one
/// that noted nothing.
std::optional<RestoreMark> read_restore_mark(const std::filesystem::path& home, std::string_view id);

/// Writes the note whole or not at all, making the app's folder when it is not there yet. The
/// error is the sentence's end: "in the folder "<folder>": <the system's text>".
std::expected<void, std::string> write_restore_mark(const std::filesystem::path& home, std::string_view id,
                                                    const RestoreMark& mark);

/// Removes the note; nothing when it was not there. The error is the system's text.
std::expected<void, std::string> clear_restore_mark(const std::filesystem::path& home, std::string_view id);

/// The word an app with a note is shown with: "not restored".
inline constexpr std::string_view not_restored_word = "not restored";

/// State("not restored") when the app has a note, else none: what list and the window show.
std::optional<AppState> restore_state(const std::filesystem::path& home, const Recipe& recipe);

/// "zelk restore <id> <folder>", the folder as the user types it again (in double quotes when
/// it holds a blank); "<folder>" when none is known.
std::string restore_command(std::string_view id, const std::string& folder);

/// "The restore of <name> was cut off ..." with the volumes of the note that are still there,
/// and the way on: remove them, then restore again from the folder.
std::string cut_restore_message(const Recipe& recipe, const RestoreMark& mark,
                                const std::vector<std::string>& volumes_there);

/// The refusal of start, open and backup when the app has a note, else none. Asks Podman which
/// of the noted volumes are there; one it cannot tell about is named too.
std::optional<std::string> cut_restore_refusal(const CommandContext& ctx, const Recipe& recipe);

}  // namespace zelk
