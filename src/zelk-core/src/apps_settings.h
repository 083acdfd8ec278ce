#pragma once
/// An app's settings file made whole before a start: every secret the app needs and its port;
/// and the data folder's key for the digests of secret values.

#include <cstdint>
#include <expected>
#include <string>

#include "recipe.h"
#include "zelk/context.h"

namespace zelk {

/// The settings file, with every secret the app needs and its port. Written back
/// only when it changed, so a file the user keeps as it is stays untouched.
struct SettledSettings {
  std::string text;
  std::uint16_t port = 0;
};

std::expected<SettledSettings, std::string> settle_settings(const CommandContext& ctx, const Recipe& recipe);

/// The data folder's key for the digests of secret values, made from random bytes at its first
/// use. A key is written whole under a name of its own and then given the key's name only where
/// no key is there yet, so two programs that make one at once end up using the same one.
std::expected<std::string, std::string> settings_digest_key(const CommandContext& ctx, const Recipe& recipe);

}  // namespace zelk
