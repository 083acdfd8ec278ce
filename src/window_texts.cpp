/*
 * Builds the texts the tray menu, tooltip and page show: app status words, notes for a quit, a
 * failed command or a runtime that changed, and labels for menu items. Incoming text passes
 * through first_line, which takes the first non-blank line and replaces invalid UTF-8.
 * first_line_short and tray_line then cut that line to 90 characters, and command_error_note adds
 * the quoted cause. A busy command word always takes precedence over the state that was read.
 */
#include "window_texts.h"

#include "lines.h"
#include "restore_mark.h"
#include "runtime.h"
#include "unicode.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

// An app counts as partly running only as a State kind with exactly this text; app_status_word and
// can_stop both rely on it.
bool is_partly_running(const AppState& status) {
  return status.kind == AppState::Kind::State && status.text == "partly running";
}

// The longest line the tray menu's status item and an app's progress show, in characters.
constexpr std::size_t short_line_characters = 90;

// command_error_note looks for lines that begin with this; the last such line gives the quoted
// cause.
constexpr std::string_view said_lead = "It said: ";

// The text with each byte that is not part of well-formed UTF-8 as U+FFFD, so that every
// character counts once and nothing invalid reaches the page or the menu.
std::string valid_text(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    // An undecodable byte comes back as U+FFFD of size 1. A U+FFFD already in the text takes three
    // bytes, so it is copied unchanged.
    if (c.value == 0xFFFD && c.size == 1) {
      valid.append("\xEF\xBF\xBD");
    } else {
      valid.append(text.substr(at, c.size));
    }
    at += c.size;
  }
  return valid;
}

}  // namespace

std::string program_title() { return "Valdroven AI Zelk " + std::string(zelk_version); }

std::optional<std::string> app_status_word(const AppState& status, const std::optional<std::string>& busy) {
  // A running command's word hides the read state. Any word other than the four named here reads
  // as a start.
  if (busy) {
    if (*busy == "stop") return "stopping ...";
    if (*busy == "remove") return "removing ...";
    if (*busy == "model") return "fetching a model ...";
    if (*busy == "backup") return "backing up ...";
    return "starting ...";
  }
  switch (status.kind) {
    case AppState::Kind::Unknown: return std::nullopt;
    case AppState::Kind::NotInstalled: return "not installed";
    case AppState::Kind::Starting: return "starting ...";
    case AppState::Kind::Ready: return "running";
    case AppState::Kind::State:
      // The not-restored word is shown as it stands. Any other State text is "stopped" unless it
      // is exactly "partly running".
      if (status.text == not_restored_word) return status.text;
      return is_partly_running(status) ? "partly running" : "stopped";
  }
  return std::nullopt;
}

std::string other_runtime_line(std::string_view apps_runtime, std::string_view answering) {
  const auto place = [](std::string_view name) {
    // A name missing from runtime_table gets the table's size, so it sorts after every known
    // runtime.
    for (std::size_t at = 0; at < runtime_table.size(); ++at) {
      if (runtime_table[at].display_name == name) return at;
    }
    return runtime_table.size();
  };
  const std::string a(apps_runtime);
  const std::string b(answering);
  const std::string tail = " To use " + b + " from now on, quit the Zelk and start it again.";
  // The runtimes are asked in a fixed order: a later one answers only when the earlier fails.
  if (place(apps_runtime) < place(answering)) {
    return a + " does not answer, and " + b + " answers instead. The apps show what " + a +
           " last said; none is installed, removed or taken out of the list until " + a + " answers again." + tail;
  }
  return b + " answers now in place of " + a + ", which the apps were read from. The apps show what " + a +
         " last said; none is installed, removed or taken out of the list while " + b + " answers first." + tail;
}

std::string unknown_status_word(const std::optional<AppState>& last_known) {
  if (last_known) {
    // A last-known Unknown state has no word, so it falls through to plain "not known".
    if (const auto word = app_status_word(*last_known, std::nullopt)) return "not known (last seen " + *word + ")";
  }
  return "not known";
}

namespace {

std::string work_named(const WorkUnderWay& work) {
  if (work.word == "stop") return "the stop of " + work.name;
  if (work.word == "remove") return "the removal of " + work.name;
  if (work.word == "model") return "the model's download for " + work.name;
  if (work.word == "backup") return "the backup of " + work.name;
  return "the start of " + work.name;
}

}  // namespace

std::string quit_waiting_note(const std::vector<WorkUnderWay>& work) {
  std::string list;
  bool backup = false;
  for (std::size_t at = 0; at < work.size(); ++at) {
    // Only the last pair is joined with "and": three items give "A, B and C", and a single item
    // gets no separator.
    if (at > 0) list += at + 1 == work.size() ? " and " : ", ";
    list += work_named(work[at]);
    backup = backup || work[at].word == "backup";
  }
  std::string note = "Quitting once " + list + " has ended.";
  if (backup) note += " A backup stops now, takes away its unfinished copy and starts its app again.";
  return note + " Quit again to end the Zelk at once and leave that work unfinished.";
}

std::string quit_outcome(std::string_view name, std::string_view word, const std::expected<void, std::string>& result) {
  // A failure ignores the word and gives the first line of the command's error note.
  if (!result) return first_line(command_error_note(name, result.error()));
  const std::string who(name);
  if (word == "stop") return who + " was stopped.";
  if (word == "remove") return who + " was removed.";
  if (word == "model") return "The model for " + who + " was fetched.";
  if (word == "backup") return who + " was backed up.";
  return who + " was started.";
}

std::string quit_ending(const std::vector<std::string>& outcomes) {
  std::string text;
  // Each outcome is followed by one space, so the closing sentence follows directly.
  for (const std::string& outcome : outcomes) text += outcome + " ";
  return text + "The Zelk ends now.";
}

std::string open_label(const AppState& status) {
  switch (status.kind) {
    case AppState::Kind::Ready: return "Open";
    case AppState::Kind::NotInstalled: return "Install and open";
    // Unknown, Starting and State kinds all read "Start and open".
    default: return "Start and open";
  }
}

bool can_stop(const AppState& status) {
  return status.kind == AppState::Kind::Starting || status.kind == AppState::Kind::Ready ||
         is_partly_running(status);
}

bool can_forget(bool built_in, const AppState& status) {
  // Only a recipe that is not built in and is not installed can be forgotten.
  return !built_in && status.kind == AppState::Kind::NotInstalled;
}

std::string first_line(std::string_view text) {
  for (const std::string_view line : split_lines(text)) {
    const std::string_view candidate = trim_white_space(line);
    // Blank lines are skipped, and text with no visible line gives an empty string.
    if (!candidate.empty()) return valid_text(candidate);
  }
  return {};
}

std::string first_line_short(std::string_view text) { return shorten_text(first_line(text), short_line_characters); }

std::string tray_line(std::string_view text) {
  // A menu item shows one line; a tab in it would start the item's shortcut column.
  std::string line = first_line(text);
  for (char& c : line) {
    // Only ASCII control bytes and DEL become spaces. The bytes of a multibyte UTF-8 character are
    // 0x80 or above, so they stay whole.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return shorten_text(line, short_line_characters);
}

std::string command_error_note(std::string_view name, std::string_view error) {
  std::string first = first_line(error);
  // The name is added only when the line does not already start with it: "Gitea" with "pull
  // failed" gives "Gitea: pull failed".
  std::string note = first.starts_with(name) ? std::move(first) : std::string(name) + ": " + first;
  // The quoted cause is the last "It said:" line: the message ends with it.
  std::string_view cause;
  for (std::string_view line : split_lines(error)) {
    line = trim_white_space(line);
    if (line.starts_with(said_lead)) cause = trim_white_space(line.substr(said_lead.size()));
  }
  // The cause goes on a second line, so first_line of the note drops it again.
  if (!cause.empty()) note += "\n" + std::string(said_lead) + valid_text(cause);
  return note;
}

ItemLook update_item_text(const std::optional<KnownUpdate>& update) {
  if (!update) return {"Look for a newer version", true};
  // The flag is false only while an update is installing.
  if (update->installing) return {"Updating ...", false};
  return {"Update to version " + update->offer.version, true};
}

}  // namespace zelk
