#pragma once
/// Settings taken back from an app's containers. A start makes a secret anew when the settings
/// file lacks it; for an app whose containers were made with another value, or whose data
/// volumes hold data made with one, a new value would lock the app out of its own data. So
/// before the start settles the settings, the values are read back from the containers the
/// runtime keeps, or the start is refused while nothing has changed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// A container's environment as the runtime's inspect shows it ("Config.Env"), name to value.
using ContainerEnvironment = std::unordered_map<std::string, std::string>;

/// The environment of the first container of `inspect`'s JSON answer; none when the text is
/// not such an answer.
std::optional<ContainerEnvironment> inspected_environment(std::string_view json);

/// The value the secret `secret` had when the environment value was resolved to `actual`, or
/// none when `actual` cannot have come from the value or the secret's part of it is not told
/// apart from the parts beside it.
std::optional<std::string> secret_in_value(const EnvValue& value, std::string_view secret, std::string_view actual);

/// When the settings file lacks secrets (no file, an empty one, a line missing or empty) and the
/// app has containers or data volumes that may hold them: writes into the file the values its
/// containers were made with (and, when the file had no TORVO_PORT, the port its container
/// publishes), saying so in one line; refuses, with what to do, where a secret the data may
/// need cannot be read back. Nothing is asked of the runtime when the file holds every secret.
std::expected<void, std::string> take_back_settings(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                    const Recipe& recipe, const ContainerMap& containers);

}  // namespace zelk
