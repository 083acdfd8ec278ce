#pragma once
/// Reading JSON that another program printed (the container runtime's lists and inspections),
/// with nlohmann/json and without exceptions: text that is not JSON, or a value of another
/// type than asked for, gives none. Nothing here keeps state; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk {

using JsonValue = nlohmann::json;

/// The JSON value of the whole text (blanks around it allowed), or none when the text is
/// not one JSON value.
std::optional<JsonValue> parse_json(std::string_view text);

/// The object's member `key` as text; none when the value is no object, the member is
/// missing, or it is not a string.
std::optional<std::string> json_member_text(const JsonValue& object, std::string_view key);

/// The object's member `key` as a whole number from 0 to 65535; none otherwise.
std::optional<std::uint16_t> json_member_u16(const JsonValue& object, std::string_view key);

/// The object's member `key`, or none when the value is no object or has no such member.
const JsonValue* json_member(const JsonValue& object, std::string_view key);

}  // namespace zelk
