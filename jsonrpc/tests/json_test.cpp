// The API's writers and its typed reader: member order, escapes, the bounds, and the error
// texts that callers see.
#include <gtest/gtest.h>

#include <charconv>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "api/types/json_reader.hpp"
#include "api/types/json_writer.hpp"
#include "support/samples.hpp"

namespace avelin::api {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using testing::read_error;

// Checks JSON text in both directions. Values built with Boost.JSON go through write_sorted or
// write_fixed and are compared with literal text or with Boost's own serializer. In the other
// direction, parse_json turns text into a tape, and decoders take values off it through a JsonIn
// cursor. Most decoder failures are compared word for word through read_error, which gives an
// empty string when the decode succeeds.
TEST(JsonWriter, SortsMembersByteWiseAtEveryLevelAndKeepsFixedOrderOnRequest) {
  object inner{{"b", 1}, {"a", 2}};
  object o{{"zeta", 1}, {"Zeta", 2}, {"9", 3}, {"10", 4}, {"list", array{inner, nullptr}}, {"a", inner}};
  // Keys compare by their bytes, not as numbers or by letter: "10" comes before "9" because 0x31 <
  // 0x39, and "Zeta" before "a" because 0x5A < 0x61. The object inside the list is sorted too,
  // while the list keeps the order of its elements.
  EXPECT_EQ(write_sorted(o),
            R"({"10":4,"9":3,"Zeta":2,"a":{"a":2,"b":1},"list":[{"a":2,"b":1},null],"zeta":1})");
  EXPECT_EQ(write_fixed(o), boost::json::serialize(o));
  EXPECT_EQ(write_sorted(sorted_copy(o)), write_sorted(o));
  // write_fixed does no sorting of its own, so this holds only if sorted_copy has reordered the
  // nested objects as well as the outer one.
  EXPECT_EQ(write_fixed(sorted_copy(o)), write_sorted(o));
}

TEST(JsonWriter, WritesScalarsAsAReaderTakesThemBack) {
  struct Case {
    value v;
    std::string text;
  } cases[] = {
      {value("q\"b\\n\n\t\x01\x7f\xc3\xa4"), "\"q\\\"b\\\\n\\n\\t\\u0001\x7f\xc3\xa4\""},
      {value(int64_t(-9223372036854775807LL - 1)), "-9223372036854775808"},
      {value(uint64_t(18446744073709551615ULL)), "18446744073709551615"},
      {value(1.0), "1.0"},
      {value(0.1), "0.1"},
      {value(std::numeric_limits<double>::infinity()), "null"},
      {value(true), "true"},
      {value(nullptr), "null"},
      {value(array{}), "[]"},
      {value(object{}), "{}"},
  };
  for (const auto& c : cases) {
    std::string w = write_sorted(c.v);
    EXPECT_EQ(w, c.text);
    // Infinity has no JSON form and is written as null, which would not compare equal to the
    // double it came from, so it is left out of the round trip. is_double has to be tested first
    // because get_double requires a value of that kind.
    if (!c.v.is_double() || std::isfinite(c.v.get_double())) {
      EXPECT_EQ(boost::json::parse(w), c.v) << w;
    }
  }
}

TEST(JsonWriter, ArraysOfNumbersWithOtherValuesAndRunsLongerThanAWritingStep) {
  array extremes{int64_t(-9223372036854775807LL - 1), uint64_t(18446744073709551615ULL), 0, -1};
  array mixed{1, "a", 2, 3, true, nullptr, array{4, 5}, 6};
  array lists;
  // Mixes both kinds of whole number in one run: i = 3 gives the signed -3000009, and i = 1 gives
  // the unsigned 1099511627776.
  for (int64_t i = 0; i < 2500; ++i) lists.push_back(i % 3 == 0 ? value(-i * 1000003) : value(uint64_t(i) << 40));
  array with_text_inside = lists;
  // The string splits the run of 2500 numbers into 1024 before it and 1475 after it, so the writer
  // has to leave the run and take it up again with the commas intact.
  with_text_inside[1024] = "x";
  // Each count of digits at its edges, both kinds of whole number, and the edge of 32 bits.
  array digits;
  // For p = 1000 this adds 999, 1000, 1001 and 5000, each once unsigned and once signed. The
  // largest value is 50,000,000,000, so neither type overflows.
  for (uint64_t p = 1; p <= 10'000'000'000ULL; p *= 10)
    for (uint64_t n : {p - 1, p, p + 1, p * 5}) {
      digits.push_back(n);
      digits.push_back(int64_t(n));
    }
  for (uint64_t n : {0xffff'fffeULL, 0xffff'ffffULL, 0x1'0000'0000ULL}) {
    digits.push_back(n);
    digits.push_back(int64_t(n));
  }
  for (const array& a : {array{}, array{7}, extremes, mixed, lists, with_text_inside, digits}) {
    std::string w = write_fixed(a);
    EXPECT_EQ(w, boost::json::serialize(a));
    // Parsing gives back a signed number wherever it fits, even for an element stored as unsigned.
    // The comparison still holds because Boost.JSON compares the two integer kinds by value.
    EXPECT_EQ(boost::json::parse(w), value(a));
  }
  EXPECT_EQ(write_fixed(array{1, 0.5, 2, 3.0}), "[1,0.5,2,3.0]");
  EXPECT_EQ(write_sorted(object{{"ids", array{3, 2}}, {"a", array{object{{"z", 1}, {"y", 2}}, 9}}}),
            R"({"a":[{"y":2,"z":1},9],"ids":[3,2]})");
}

TEST(JsonWriter, ObjectsLargerThanTheStackBufferStaySorted) {
  object o;
  // Keys go in from 99 down to 0, so the expected order can't come from insertion order. Sorting
  // by bytes puts "10" and "11" right after "1".
  for (int i = 99; i >= 0; --i) o[std::to_string(i)] = i;
  std::string w = write_sorted(o);
  EXPECT_TRUE(w.starts_with(R"({"0":0,"1":1,"10":10,"11":11,)")) << w;
  EXPECT_TRUE(w.ends_with(R"("98":98,"99":99})")) << w;
}

TEST(JsonReader, ScalarDecodersRefuseWhatDoesNotFit) {
  struct Case {
    std::string_view text;
    // A plain function pointer, so the lambdas stored here must capture nothing.
    std::string (*read)(std::string_view);
    std::string error;
  };
  auto u32 = [](std::string_view t) { return read_error(t, read_u32); };
  auto i64 = [](std::string_view t) { return read_error(t, read_i64); };
  auto f64 = [](std::string_view t) { return read_error(t, read_f64); };
  auto boolean = [](std::string_view t) { return read_error(t, read_bool); };
  auto text = [](std::string_view t) { return read_error(t, read_string); };
  auto bytes = [](std::string_view t) { return read_error(t, read_bytes); };
  // null ends the read with success; anything else goes to the inner decoder, which is why `true`
  // is refused with the message for u32.
  auto opt_u32 = [](std::string_view t) {
    return read_error(t, [](JsonIn& in) { return read_optional(in, read_u32); });
  };
  auto list = [](std::string_view t) {
    return read_error(t, [](JsonIn& in) { return read_list(in, read_u32); });
  };
  // The elements are decoded in turn, so a wrong first element is reported by its type. Too few
  // and too many elements have different texts: [1.5] expects a tuple of size 2, [1,"x",3] expects
  // fewer elements.
  auto pair = [](std::string_view t) {
    return read_error(t, [](JsonIn& in) { return read_pair(in, read_f64, read_string); });
  };
  // Keys must be plain decimal u32 text. A leading zero, a sign or a number past 4294967295 is
  // refused as a string of the wrong type, not as an integer out of range.
  auto id_map = [](std::string_view t) {
    return read_error(t, [](JsonIn& in) { return read_id_map(in, read_string); });
  };
  // The kind of number is judged before its range: 1.0 and 1e3 would fit into a u32 but are
  // refused as floating point, while 4294967296 is an integer with an invalid value. The other way
  // round is allowed, as f64 takes the integer 3.
  Case cases[] = {
      {"0", u32, ""},
      {"4294967295", u32, ""},
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32"},
      {"1e3", u32, "invalid type: floating point `1000.0`, expected u32"},
      {"\"1\"", u32, "invalid type: string \"1\", expected u32"},
      {"null", u32, "invalid type: null, expected u32"},
      {"{}", u32, "invalid type: map, expected u32"},
      {"-9223372036854775808", i64, ""},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"2.5", i64, "invalid type: floating point `2.5`, expected i64"},
      {"3", f64, ""},
      {"true", f64, "invalid type: boolean `true`, expected f64"},
      {"false", boolean, ""},
      {"0", boolean, "invalid type: integer `0`, expected a boolean"},
      {"\"a\\\"b\"", text, ""},
      {"[1]", text, "invalid type: sequence, expected a string"},
      {"[0,255]", bytes, ""},
      {"[0,256]", bytes, "invalid value: integer `256`, expected u8"},
      {"null", opt_u32, ""},
      {"true", opt_u32, "invalid type: boolean `true`, expected u32"},
      {"[1,2,-3]", list, "invalid value: integer `-3`, expected u32"},
      {"{\"a\":1}", list, "invalid type: map, expected a sequence"},
      {"[1.5,\"x\"]", pair, ""},
      {"[1.5]", pair, "invalid length 1, expected a tuple of size 2"},
      {"[1,\"x\",3]", pair, "invalid length 3, expected fewer elements in array"},
      {"[\"x\",1]", pair, "invalid type: string \"x\", expected f64"},
      {"{\"10\":\"a\",\"9\":\"b\"}", id_map, ""},
      {"{\"09\":\"a\"}", id_map, "invalid type: string \"09\", expected u32"},
      {"{\"-1\":\"a\"}", id_map, "invalid type: string \"-1\", expected u32"},
      {"{\"4294967296\":\"a\"}", id_map, "invalid type: string \"4294967296\", expected u32"},
      {"[]", id_map, "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

// Decimals are read correctly rounded (Boost.JSON's own parser is a few units in the last
// place off for some), so that what the writer gives back reads as the same number.
TEST(JsonReader, DecimalsReadExactlyAndSurviveBeingWrittenBack) {
  // The first text has 30 digits, too many for a 64-bit integer, so it has to arrive as a double.
  // The last three are the smallest normal magnitude, the largest finite double and the smallest
  // subnormal.
  for (std::string_view text : {"937203685472233720368547075808", "9.372036854722337e+29", "0.1",
                                "-2.2250738585072014e-308", "1.7976931348623157e308", "5e-324"}) {
    auto tape = parse_json(text);
    ASSERT_TRUE(tape) << text;
    JsonIn in(*tape);
    auto d = read_f64(in);
    ASSERT_TRUE(d) << text;
    double want = 0;
    // std::from_chars rounds to the nearest double, which makes it the reference for an exact
    // comparison with no tolerance.
    std::from_chars(text.data(), text.data() + text.size(), want);
    EXPECT_EQ(*d, want) << text;
    auto again = parse_json(write_sorted(value(*d)));
    ASSERT_TRUE(again);
    JsonIn back(*again);
    EXPECT_EQ(*read_f64(back), *d) << text;
  }
}

TEST(JsonReader, ReadsNestedValuesInOnePassAndSkipsWhatNoDecoderWants) {
  auto tape = parse_json(R"( {"skip": {"deep": [1, {"x": [[]]}]}, "list": [1, 2], "s": "a\u00e4\ud83d\ude00"} )");
  ASSERT_TRUE(tape) << tape.error().to_string();
  JsonIn in(*tape);
  std::vector<uint32_t> list;
  std::string s;
  ASSERT_TRUE(read_members(in, [&](std::string_view key, JsonIn& v) -> Result<void> {
    if (key == "list") {
      AV_TRY(list, read_list(v, read_u32));
    } else if (key == "s") {
      AV_TRY(s, read_string(v));
    } else {
      // The callback has to consume the value of each member, wanted or not. skip must pass the
      // whole nested value here, or the cursor would stand inside it when the next key is due.
      v.skip();
    }
    return ok();
  }));
  EXPECT_EQ(list, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(s, "a\xc3\xa4\xf0\x9f\x98\x80");
  EXPECT_EQ(in.pos(), tape->tokens.size());

  // Reading moves only the cursor, so a second JsonIn over the same tape starts again at the first
  // token.
  JsonIn whole(*tape);
  auto v = read_value(whole);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, boost::json::parse(R"({"skip": {"deep": [1, {"x": [[]]}]}, "list": [1, 2], "s": "aä😀"})"));
}

TEST(JsonReader, BoundsRefuseDeepNestingAndHugeTextsWithTheReadersError) {
  // 100,000 levels: refused at level 65 by the parser, no recursion anywhere.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "JSON nested deeper than 64 levels at line 1 column 65");

  // The limit is inclusive: 64 levels still parse.
  std::string ok64 = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(parse_json(ok64));

  // The limit applies to the whole text, quotes included: 67108864 letters and two quotes make
  // 67108866 bytes.
  std::string huge = "\"" + std::string(kMaxRequestBytes, 'a') + "\"";
  auto h = parse_json(huge);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(), "JSON text of 67108866 bytes is larger than the limit of 67108864 bytes");

  struct Case {
    std::string_view text;
    std::string_view error_start;
  } bad[] = {{"", "incomplete JSON"}, {"[1,]", "syntax error"}, {"1 2", "extra data"}, {"\"\xff\"", "syntax error"}};
  for (const auto& c : bad) {
    auto p = parse_json(c.text);
    ASSERT_FALSE(p) << c.text;
    // The phrase may stand anywhere in the error; the rest of the text is left open.
    EXPECT_TRUE(p.error().to_string().find(c.error_start) != std::string::npos) << p.error().to_string();
  }
}

TEST(JsonReader, UnitVariantsAsStringOrOneMemberObject) {
  // Static storage lets the lambdas below use the array without capturing it. The error text lists
  // the names in this order.
  static constexpr std::string_view names[] = {"automatic", "ssl", "starttls", "plain"};
  auto read = [](std::string_view t) { return read_error(t, [](JsonIn& in) { return read_unit_variant(in, names); }); };
  EXPECT_EQ(read("\"ssl\""), "");
  EXPECT_EQ(read("{\"plain\":null}"), "");
  EXPECT_EQ(read("\"SSL\""), "unknown variant `SSL`, expected one of: `automatic`, `ssl`, `starttls`, `plain`");
  // The object form needs exactly one member, so none and two give the same error. That member
  // must then hold null, as the case with 1 shows.
  EXPECT_EQ(read("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read("{\"ssl\":null,\"plain\":null}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read("{\"ssl\":1}"), "invalid type: integer `1`, expected unit variant");
  EXPECT_EQ(read("3"), "invalid type: integer `3`, expected string or map");
}

}  // namespace
}  // namespace avelin::api
