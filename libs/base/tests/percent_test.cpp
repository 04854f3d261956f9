/*
 * Checks percent encoding against a table in both directions, then over each byte value, and shows
 * that decoding passes malformed escapes through unchanged.
 */
#include "base/percent.hpp"

#include <gtest/gtest.h>

namespace avelin::percent {
namespace {

TEST(Percent, EncodesAllButLettersDigitsAndTheKeptBytes) {
  struct Case {
    const char* plain;
    const char* keep;
    const char* coded;
  } cases[] = {
      {"", "", ""},
      {"aZ09", "", "aZ09"},
      {"a b+c", "", "a%20b%2Bc"},
      {"user@example.org", ".", "user%40example.org"},
      {"x*-._ y", "*-._ ", "x*-._ y"},
      {"\xc3\xa4/%", "", "%C3%A4%2F%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.plain, c.keep), c.coded) << c.plain;
    EXPECT_EQ(decode(c.coded), c.plain) << c.coded;
  }
  std::string all;
  // The string holds a zero byte, so both directions must go by length.
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(Percent, DecodingLeavesWhatIsNoEscapeAsItStands) {
  // In "%%41" the first '%' has no hex pair after it ("%4") and stays; "%41" then gives 'A'.
  for (const char* text : {"%", "%4", "100%", "%zz", "%%41"})
    EXPECT_EQ(decode(text), std::string(text) == "%%41" ? "%A" : text) << text;
  EXPECT_EQ(decode("%41%42"), "AB");
  EXPECT_EQ(decode("%e4"), "\xe4");  // lower-case digits too
}

}  // namespace
}  // namespace avelin::percent
