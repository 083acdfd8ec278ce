// The small pieces of text every message builds from: the lists of names, the hexadecimal
// digits and the ASCII lower case, each exactly as the sentences and names that use them show.

#include "text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

TEST(Text, JoinsPartsWithWhatIsAskedBetween) {
  EXPECT_EQ(joined({}, ", "), "");
  EXPECT_EQ(joined({"solo"}, ", "), "solo");
  EXPECT_EQ(joined({"solo_data", "solo_db"}, " "), "solo_data solo_db");
  const std::vector<std::string_view> parts{"data", "notes", "a.txt"};
  EXPECT_EQ(joined(parts, 2, "/"), "data/notes");
}

TEST(Text, NamesAListAsASentenceDoes) {
  EXPECT_EQ(named_list({"Solo"}), "Solo");
  EXPECT_EQ(named_list({"Solo", "Wiki"}), "Solo and Wiki");
  EXPECT_EQ(named_list({"Solo", "Wiki", "Chat"}), "Solo, Wiki and Chat");
}

TEST(Text, WritesHexadecimalDigits) {
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lower_hex(bytes), "000fa0ff");
  EXPECT_EQ(lower_hex_digits(0x2028, 4), "2028");
  EXPECT_EQ(lower_hex_digits(0x0a, 2), "0a");
  EXPECT_EQ(lower_hex_digits(0xcbf29ce484222325ULL, 16), "cbf29ce484222325");
  EXPECT_EQ(percent_escaped(' '), "%20");
  EXPECT_EQ(percent_escaped(0xe9), "%E9");
}

TEST(Text, LowerCasesAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("Docker STOP-1"), "docker stop-1");
  EXPECT_EQ(ascii_lower("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_TRUE(is_ascii_alnum('Z'));
  EXPECT_TRUE(is_ascii_alnum('7'));
  EXPECT_FALSE(is_ascii_alnum('-'));
  EXPECT_FALSE(is_ascii_alnum('\xC3'));
}

TEST(Text, ReadsWholeNumbersOfDigitsOnly) {
  EXPECT_EQ(whole_number("0"), 0u);
  EXPECT_EQ(whole_number("18446744073709551615"), 18446744073709551615ULL);
  for (const char* text : {"", "+5", "-5", " 5", "5 ", "5k", "18446744073709551616"}) {
    EXPECT_EQ(whole_number(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zelk
