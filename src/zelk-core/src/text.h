#pragma once
/// Small pieces of text the program builds in many places, written once: lists of names in a
/// sentence, hexadecimal digits, and the ASCII-only tests and case changes of names the
/// program compares (command words, runtime fields, host names), which never follow the
/// system's locale; and whole numbers as a runtime or a tool prints them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

/// The parts in order with `between` between each two: {"a", "b"} and ", " give "a, b".
std::string joined(const std::vector<std::string>& parts, std::string_view between);

/// The same for views: the first `count` parts, with `between` between each two.
std::string joined(const std::vector<std::string_view>& parts, std::size_t count, std::string_view between);

/// Names as a sentence lists them: "A", "A and B", "A, B and C".
std::string named_list(const std::vector<std::string>& names);

/// The bytes as lower-case hexadecimal digits, two for each byte in order.
std::string lower_hex(std::span<const std::uint8_t> bytes);

/// The lowest `count` hexadecimal digits of the value, in lower case, the highest first:
/// (0x2028, 4) gives "2028", (10, 2) gives "0a".
std::string lower_hex_digits(std::uint64_t value, std::size_t count);

/// The byte as an address writes it escaped: "%" and two upper-case hexadecimal digits.
std::string percent_escaped(unsigned char byte);

/// A letter of A to Z or a to z, or a digit of 0 to 9.
bool is_ascii_alnum(char c);

/// The letter A to Z made a to z; every other byte stays.
char ascii_lower(char c);

/// The text with A to Z made a to z; every other byte stays.
std::string ascii_lower(std::string_view text);

/// The text as a whole number of digits 0 to 9 only that fits 64 bits; none for anything else
/// (an empty text, a sign, a blank, a number too large).
std::optional<std::uint64_t> whole_number(std::string_view text);

}  // namespace zelk
