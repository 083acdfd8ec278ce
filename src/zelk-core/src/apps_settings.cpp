/*
 * Makes an app's settings file whole before a start and provides the data folder's key for secret
 * digests. settle_settings reads the file, or starts from the recipe's settings text when there is
 * no file, and fills every secret in use that is missing or empty with random hex. It also makes
 * sure TORVO_PORT holds a port, and writes the text back only when it differs from what was read.
 * settings_digest_key reads the shared key file, or creates it from random bytes in a way that
 * lets two programs starting at once settle on one key.
 */
#include "apps_settings.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "envfile.h"
#include "files.h"
#include "lines.h"
#include "platform.h"
#include "text.h"
#include "text_files.h"
#include "unicode.h"
#include "utf8.h"
#include "whole_or_absent.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;

std::string could_not_write(const Recipe& recipe, std::string_view error) {
  return "The settings of " + recipe.name + " could not be written: " + std::string(error);
}

/// The settings text as the user left it, with each line ended by "\n".
std::string normalised(std::string_view text) {
  std::string result;
  // The result is compared with the raw file text, so any difference this makes to the lines leads
  // to a write-back.
  for (std::string_view line : split_lines(text)) {
    result.append(line);
    result.push_back('\n');
  }
  return result;
}

bool is_key_text(std::string_view text) {
  // Exactly 64 lower-case hex digits, the form in which settings_digest_key writes its 32 random
  // bytes.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::expected<SettledSettings, std::string> settle_settings(const CommandContext& ctx, const Recipe& recipe) {
  // The folder is made private before the file in it is read or written.
  if (auto kept = keep_app_folder_private(ctx.home, recipe.id); !kept) return std::unexpected(kept.error());
  const fs::path path = settings_path(ctx.home, recipe.id);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  const bool present = status.type() != fs::file_type::not_found;
  // A status error is fatal only for a file that is there; a missing file is simply made from the
  // recipe.
  if (present && error) return std::unexpected(could_not_write(recipe, error_code_text(error)));

  std::string old_text;
  std::optional<std::string> settled_from_mark;
  if (present) {
    auto read = read_file(path);
    if (!read) return std::unexpected(could_not_write(recipe, read.error()));
    if (!is_valid_utf8(*read)) {
      return std::unexpected("The settings file " + path_to_utf8(path) + " of " + recipe.name + " is not UTF-8 text. " +
                             std::string(save_as_utf8));
    }
    // Written back without the mark an editor may have put first, which no line starts with.
    old_text = std::move(*read);
    if (without_byte_order_mark(old_text).size() != old_text.size()) {
      settled_from_mark = std::string(without_byte_order_mark(old_text));
    }
  }

  // With no file, the recipe's own settings text is the starting point.
  std::string text = normalised(present ? (settled_from_mark ? *settled_from_mark : old_text) : recipe.settings);
  for (const auto& [name, length] : secrets_in_use(recipe)) {
    // With no file, every secret is made fresh, even when the recipe's settings text holds a value
    // for it. In a file, a non-empty value is kept.
    if (present) {
      auto value = setting_value(text, name);
      if (value && !value->empty()) continue;
    }
    // length random bytes give 2 * length hex digits, so a length of 16 gives a 32-digit value.
    std::vector<std::uint8_t> bytes(length);
    if (auto filled = ctx.fill_random(bytes); !filled) return std::unexpected(could_not_write(recipe, filled.error()));
    text = set_setting(text, name, lower_hex(bytes));
  }

  SettledSettings settled;
  // Only a file's port is trusted; a new file always takes the recipe's port.
  std::optional<std::uint16_t> stored = present ? settings_port(text) : std::nullopt;
  std::optional<std::string> no_port;  // the value the user wrote, which is no port
  if (stored) {
    settled.port = *stored;
  } else {
    // Kept only to tell the user what was replaced.
    if (present) no_port = setting_value(text, "TORVO_PORT");
    settled.port = recipe.port;
    text = set_setting(text, "TORVO_PORT", std::to_string(recipe.port));
  }

  // old_text still holds any byte order mark, so a file that had one is written back without it.
  if (text != old_text) {
    if (auto written = write_settings(ctx.home, recipe.id, text); !written) {
      return std::unexpected("The settings of " + recipe.name + " could not be written " + written.error());
    }
  }
  // Said only once the write has succeeded, so the message matches what the file now holds.
  if (no_port) {
    const std::string port = std::to_string(settled.port);
    say(ctx.output, "TORVO_PORT in " + path_to_utf8(path) + " is \"" + visible_text(*no_port) +
                        "\", which is not a port (a number from 1 to 65535). " + recipe.name + " uses port " + port +
                        ", the one its recipe gives, and the file now says TORVO_PORT=" + port + ".");
  }
  settled.text = std::move(text);
  return settled;
}

std::expected<std::string, std::string> settings_digest_key(const CommandContext& ctx, const Recipe& recipe) {
  const fs::path path = settings_key_path(ctx.home);
  if (auto kept = read_file(path); kept && is_key_text(*kept)) return std::move(*kept);
  // The first 32 bytes make the key and the last 8 a random suffix for the temporary name, so two
  // programs making a key at once write different files.
  std::vector<std::uint8_t> bytes(40);
  if (auto filled = ctx.fill_random(bytes); !filled) return std::unexpected(could_not_write(recipe, filled.error()));
  const std::string key = lower_hex(std::span(bytes).first(32));
  fs::path fresh = path;
  fresh += "." + lower_hex(std::span(bytes).last(8)) + ".new";
  if (auto made = make_data_folder(ctx.home); !made) return std::unexpected(could_not_write(recipe, made.error()));
  if (auto written = write_fresh_file(fresh, key); !written) {
    return std::unexpected(could_not_write(recipe, written.error().text));
  }
  // A failure of kind Taken means a file already holds the key's name; one whose content is no key
  // still ends in the error below.
  auto named = rename_fresh(fresh, path);
  if (!named) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    // Another program's key took the name first: that one is the data folder's.
    if (auto kept = read_file(path); named.error().kind == FailureKind::Taken && kept && is_key_text(*kept)) return std::move(*kept);
    return std::unexpected(could_not_write(recipe, named.error().text));
  }
  return key;
}

}  // namespace zelk
