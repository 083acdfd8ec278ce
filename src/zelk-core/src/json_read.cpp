/*
 * Parses JSON text and picks typed members out of an object, each lookup giving nothing instead of
 * failing when the member is missing or of another kind.
 */
#include "json_read.h"

namespace zelk {

std::optional<JsonValue> parse_json(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value instead of a throw.
  JsonValue value = JsonValue::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const JsonValue* json_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  return &*found;
}

std::optional<std::string> json_member_text(const JsonValue& object, std::string_view key) {
  const JsonValue* member = json_member(object, key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// For example, 8080 gives 8080, while 70000, -1, 80.5 or "8080" give nothing.
std::optional<std::uint16_t> json_member_u16(const JsonValue& object, std::string_view key) {
  const JsonValue* member = json_member(object, key);
  if (!member || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto number = member->get<std::uint64_t>();
    if (number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
  }
  const auto number = member->get<std::int64_t>();
  if (number < 0 || number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

}  // namespace zelk
