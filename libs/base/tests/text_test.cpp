/*
 * Pins down the exact texts the formatters give and the exact inputs the parsers take, mostly
 * through tables of input and expected output. Refused input is expected as nullopt, not as an
 * exception or a partial value. The float test switches the process-wide C locale, so its checks
 * have to sit between its two setlocale calls.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace avelin::text {
namespace {

using namespace std::chrono_literals;

TEST(Text, Quoted) {
  // The length 5 in the "nul\0x" entry keeps the bytes from the zero on; a view built from the
  // bare literal would end at "nul".
  struct Case { std::string_view in, out; } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string_view("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"Grüße ✓", "\"Grüße ✓\""},
      {"bad\xff", "\"bad\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
  EXPECT_EQ(quoted(std::filesystem::path("/tmp/a b")), "\"/tmp/a b\"");
}

TEST(Text, OptionalAndMap) {
  EXPECT_EQ(optional(std::optional<int64_t>(5)), "Some(5)");
  EXPECT_EQ(optional(std::optional<int64_t>()), "None");
  EXPECT_EQ(optional(std::optional<std::string>("x")), "Some(\"x\")");
  EXPECT_EQ(map({{11, 40}, {12, 41}}), "{11: 40, 12: 41}");
  EXPECT_EQ(map({}), "{}");
}

TEST(Text, Durations) {
  // 1000000001ns needs the leading zeros of its nine-digit fraction, and 3600s stays as it is
  // because seconds are the largest unit.
  struct Case { std::chrono::nanoseconds d; std::string_view out; } cases[] = {
      {1500ms, "1.5s"}, {250ms, "250ms"}, {12us, "12µs"}, {7ns, "7ns"}, {0ns, "0ns"},
      {1s, "1s"}, {1000000001ns, "1.000000001s"}, {1234567ns, "1.234567ms"},
      {1500ns, "1.5µs"}, {3600s, "3600s"}, {-250ms, "-250ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration(c.d), c.out);
}

TEST(Text, StrictIntegers) {
  EXPECT_EQ(parse_int<int32_t>("42"), 42);
  EXPECT_EQ(parse_int<int32_t>("+42"), 42);
  EXPECT_EQ(parse_int<int32_t>("-42"), -42);
  EXPECT_EQ(parse_int<int32_t>("2147483647"), 2147483647);
  EXPECT_EQ(parse_int<int32_t>("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(parse_int<uint32_t>("+7"), 7u);
  // 2147483648 is one past the int32_t maximum; the last entry is a full-width digit, several
  // UTF-8 bytes of which none is an ASCII digit.
  for (std::string_view bad : {"", "+", "-", " 1", "1 ", "1.0", "0x10", "+-1", "2147483648", "1e3", "１"}) {
    EXPECT_EQ(parse_int<int32_t>(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_int<uint32_t>("-1"), std::nullopt);
  EXPECT_EQ(parse_int<int64_t>("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse_int<int64_t>("9223372036854775808"), std::nullopt);
}

TEST(Text, FloatsRoundTripWhateverTheLocale) {
  // A locale with a decimal comma must not leak into the system's texts.
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "no de_DE.UTF-8 locale (scripts/bootstrap makes it)";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale really is in force
  // 5e-324 is the smallest subnormal double, and 1.0 / 3 needs many digits to read back as the
  // same value.
  for (double v : {0.1, 1.0 / 3, 1e100, -2.5, 5e-324, 123456789.125}) {
    auto t = float_text(v);
    EXPECT_EQ(t.find(','), std::string::npos) << t;
    EXPECT_EQ(parse_float(t), v) << t;
  }
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(2.0), "2");
  EXPECT_EQ(parse_float("+1.5"), 1.5);
  EXPECT_EQ(parse_float("1,5"), std::nullopt);
  EXPECT_EQ(parse_float(" 1"), std::nullopt);
  std::setlocale(LC_ALL, "C");
}

TEST(Text, Utf8AndHex) {
  EXPECT_TRUE(is_valid_utf8("Grüße"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // A bad byte or a cut sequence anywhere after, inside or before runs of ASCII.
  for (size_t at = 0; at < 20; ++at) {
    // Twenty bytes span two eight-byte words and a shorter tail, so moving the insertion point
    // tries each offset within a word as well as the tail.
    std::string ascii(20, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii.substr(0, at) + "ü" + ascii.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xFF" + ascii.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xC3")) << at;
  }
  // The literals are split because 'b' is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(repair_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(hex_lower("\x01\xAB"), "01ab");
  EXPECT_EQ(hex_upper("\x01\xAB"), "01AB");
  EXPECT_EQ(from_hex("01aB"), std::string("\x01\xAB"));
  EXPECT_EQ(from_hex("0"), std::nullopt);
  EXPECT_EQ(from_hex("zz"), std::nullopt);
}

}  // namespace
}  // namespace avelin::text
