/*
 * Builds text by plain byte loops: joins lists, with "and" before the last name, writes
 * hexadecimal digits, and changes only the ASCII letters A to Z. whole_number accepts a text only
 * when std::from_chars reads all of it as one unsigned 64-bit value.
 */
#include "text.h"

#include <charconv>
#include <system_error>

namespace zelk {

namespace {

constexpr std::string_view lower_digits = "0123456789abcdef";

}  // namespace

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += between;
    text += parts[i];
  }
  return text;
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t count, std::string_view between) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += between;
    text += parts[i];
  }
  return text;
}

std::string named_list(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For three names, i=1 gives ", " and i=2 gives " and "; no names give an empty text.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High four bits first: the byte 0x2a gives "2a".
    text.push_back(lower_digits[byte >> 4]);
    text.push_back(lower_digits[byte & 0xF]);
  }
  return text;
}

std::string lower_hex_digits(std::uint64_t value, std::size_t count) {
  std::string text(count, '0');
  // Fills from the right, so digits above `count` are dropped: (0x12345, 4) gives "2345".
  for (std::size_t at = count; at > 0; --at) {
    text[at - 1] = lower_digits[value & 0xF];
    value >>= 4;
  }
  return text;
}

std::string percent_escaped(unsigned char byte) {
  static constexpr std::string_view upper_digits = "0123456789ABCDEF";
  return {'%', upper_digits[byte >> 4], upper_digits[byte & 0xF]};
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or leading blank and reports a value above 64 bits as an error; the
  // end check refuses anything left after the digits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zelk
