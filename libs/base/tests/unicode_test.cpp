#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace avelin::unicode {
namespace {

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("ÄÖÜ ABC"), "äöü abc");
  // Full mapping: capital I with dot lowers to two code points in the root locale.
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");  // final sigma
  EXPECT_EQ(to_upper("straße"), "STRASSE");
}

// ASCII text takes a shorter way: every ASCII character lowers as it does beside a
// non-ASCII one, and only the six ASCII white space characters count as such.
TEST(Unicode, AsciiAgreesWithTheFullTables) {
  for (int c = 0; c < 0x80; ++c) {
    std::string one(1, static_cast<char>(c));
    EXPECT_EQ(to_lower(one) + "é", to_lower(one + "É")) << c;
    EXPECT_EQ(is_white_space(static_cast<char32_t>(c)), (c >= 9 && c <= 13) || c == ' ') << c;
  }
  EXPECT_TRUE(is_white_space(U'\u0085'));
}

TEST(Unicode, WhiteSpaceAndCounting) {
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2003'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not White_Space
  EXPECT_EQ(trim("\u00A0 hi \u3000"), "hi");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(char_count("añ✓😀"), 4u);
  EXPECT_EQ(grapheme_count("e\u0301👍🏽"), 2u);
  EXPECT_EQ(truncate_chars("añ✓😀", 2), "añ");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace avelin::unicode
