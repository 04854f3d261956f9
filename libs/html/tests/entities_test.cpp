/*
 * Checks the reference lookups and unescape with accepted and refused inputs, where an empty
 * optional in a case table stands for refusal.
 */
#include "html/entities.hpp"

#include <gtest/gtest.h>

namespace avelin::html {
namespace {

TEST(HtmlEntities, NamedAndNumericReferences) {
  EXPECT_EQ(named_reference("amp"), "&");
  EXPECT_EQ(named_reference("eacute"), "é");
  EXPECT_EQ(named_reference("AElig"), "Æ");
  EXPECT_EQ(named_reference("zwnj"), "\u200c");
  EXPECT_EQ(named_reference("NotNestedGreaterGreater"), "\u2aa2\u0338");
  // Names are case-sensitive and come without the semicolon, so near misses of "amp" must fail.
  EXPECT_FALSE(named_reference("Amp"));
  EXPECT_FALSE(named_reference("amp;"));
  EXPECT_FALSE(named_reference(""));

  struct Case {
    const char* ref;
    std::optional<char32_t> c;
  } cases[] = {
      {"#65", U'A'},
      {"#x41", U'A'},
      {"#X1F600", U'\U0001F600'},
      {"#x10FFFF", 0x10FFFF},
      {"#0", {}},
      {"#xD800", {}},
      {"#x110000", {}},
      {"#99999999999", {}},
      {"#", {}},
      {"#x", {}},
      {"#12a", {}},
      {"65", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numeric_reference(c.ref), c.c) << c.ref;
}

// Mixes named, decimal and hexadecimal references in one value, and shows that a single bad
// reference, as in "a&b" with no semicolon, fails the whole call.
TEST(HtmlEntities, Unescape) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"a&amp;b", "a&b"}, {"x?a=1&#38;b=&#x32;", "x?a=1&b=2"},
      {"plain", "plain"}, {"&eacute;t&eacute;", "été"},
      {"&nosuch;", {}},   {"a&b", {}},
      {"&#0;", {}},       {"&;", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace avelin::html
