#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace avelin::unicode {
namespace {

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("ÄÖÜ ABC"), "äöü abc");
  // Full mapping: capital I with dot lowers to two code points in the root locale.
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");  // final sigma
  EXPECT_EQ(to_upper("straße"), "STRASSE");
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
