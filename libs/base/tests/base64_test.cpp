/*
 * Checks the base64 coder both ways: known pairs and all byte values must come back unchanged, and
 * malformed texts must be refused, with padding required (the default) or optional.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace avelin::base64 {
namespace {

TEST(Base64, EncodesTheRfcVectorsAndReadsThemBack) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(encode(plain), coded);
    EXPECT_EQ(decode(coded), plain) << coded;
    EXPECT_EQ(decode(coded, Padding::Optional), plain) << coded;
  }
  // Covers NUL and the bytes from 0x80 up, which the vectors lack; 256 is 3 * 85 + 1, so the text
  // ends in a one-byte group.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(Base64, RefusesWhatIsNotBase64) {
  // The flags say whether decode gives a value by default and with Padding::Optional. In "Zm9="
  // the '9' is 61 (111101), whose last two bits belong to no byte.
  struct Case {
    const char* text;
    bool strict_ok;
    bool optional_ok;
  } cases[] = {
      {"Zm8", false, true},       // padding left out
      {"Zg", false, true},
      {"Z", false, false},        // a lone sextet is no byte
      {"Zm9=", false, true},      // non-zero bits under the padding
      {"Zm=8", false, false},     // data after padding
      {"Zm8=Zm8=", false, false}, // padding inside
      {"Zm 8=", false, false},    // whitespace
      {"Zm8*", false, false},
      {"Zm8===", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text).has_value(), c.strict_ok) << c.text;
    EXPECT_EQ(decode(c.text, Padding::Optional).has_value(), c.optional_ok) << c.text;
  }
}

}  // namespace
}  // namespace avelin::base64
