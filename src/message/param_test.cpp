/*
 * Pins down the stored text form of the parameter map and the behaviour of its typed access. The
 * tests build maps through the setters or parse literal text, then compare the written text, the
 * map read back and single values. Exact text is compared because existing records must stay
 * readable. No database or context is needed, as the map stands alone.
 */
#include "message/param.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace avelin {
namespace {

TEST(Params, RoundTripsExactly) {
  // Each map written and read back must equal itself; the written text is fixed too.
  struct Case {
    std::vector<std::pair<char, std::string>> entries;
    std::string text;
  };
  // The cases centre on line feeds, where the format is easiest to break. The value "x\n" followed
  // by another entry is written with three line feeds: two for the doubled one and one as
  // separator. The entry list may be out of order, as with 'E' before '0', while the text has to
  // be sorted.
  const Case cases[] = {
      {.entries = {{'f', "$BLOBDIR/a.jpg"}, {'q', "one\ntwo"}},
       .text = "f=$BLOBDIR/a.jpg\nq=one\n\ntwo"},
      {.entries = {{'a', "1"}, {'q', "x\ny"}}, .text = "a=1\nq=x\n\ny"},
      {.entries = {{'a', "x\n"}, {'b', "1"}}, .text = "a=x\n\n\nb=1"},
      {.entries = {{'a', "x\n"}}, .text = "a=x\n\n"},
      {.entries = {{'a', "\n\nz\n"}}, .text = "a=\n\n\n\nz\n\n"},
      {.entries = {{'E', "a=b=c"}, {'0', ""}}, .text = "0=\nE=a=b=c"},
      {.entries = {{'b', ""}}, .text = "b="},
  };
  for (const auto& c : cases) {
    Params p;
    for (const auto& [k, v] : c.entries)
      p.set(k, v);
    EXPECT_EQ(p.to_string(), c.text);
    auto back = Params::from_str(c.text);
    ASSERT_TRUE(back) << c.text;
    // Comparing whole maps also catches extra entries, which the lookups by key below would miss.
    EXPECT_EQ(*back, p) << c.text;
    for (const auto& [k, v] : c.entries)
      EXPECT_EQ(back->get(k), v) << c.text;
  }
}

TEST(Params, AllKeysInOrderAndNothingElse) {
  std::string keys;
  // Walks all of ASCII, so a key accepted by mistake shows up as well as one that is missing.
  for (int c = 0; c < 128; ++c)
    if (Params::is_key(static_cast<char>(c))) keys += static_cast<char>(c);
  EXPECT_EQ(keys, "0123457ABCDEFGHIJKLMNOPQRSTUVWXYabcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(keys.size(), 57u);

  Params p;
  // Inserting from the last key to the first means that the sorted output must come from the map
  // and not from the order of the calls. Each value holds a line feed, so every entry also needs a
  // continuation line.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    p.set(*it, std::string(1, *it) + "\nv");
  // Setting an invalid key must do nothing. A stored "=" or line feed as key would also spoil the
  // text for the reader.
  for (char bad : std::string("689Zz=\n "))
    p.set(bad, "x");
  auto back = Params::from_str(p.to_string());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  std::string order;
  for (char c : keys) {
    ASSERT_EQ(back->get(c), std::string(1, c) + "\nv");
  }
  EXPECT_FALSE(back->exists('Z'));
  // Written in key order: digits, upper case, lower case.
  EXPECT_TRUE(p.to_string().starts_with("0=0\n\nv\n1=1"));
  EXPECT_TRUE(p.to_string().ends_with("y=y\n\nv"));
  // Leaving out one key, first, inner or last, is writing the map without it.
  for (char gone : {'0', 'E', 'y'}) {
    Params without = p;
    without.remove(gone);
    EXPECT_EQ(p.to_string_without(gone), without.to_string()) << gone;
  }
}

TEST(Params, Parsing) {
  // An unknown key and an empty key are skipped without an error, unlike a line without "=".
  EXPECT_TRUE(Params::from_str("z=1")->empty());
  EXPECT_TRUE(Params::from_str("=1")->empty());
  EXPECT_EQ(Params::from_str("ab=1")->get('a'), "1");
  // A repeated key keeps its last value.
  EXPECT_EQ(Params::from_str("a=1\na=2")->get('a'), "2");
  EXPECT_EQ(Params::from_str("a=b=c")->get('a'), "b=c");
  auto bad = Params::from_str("hello");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Not a key-value pair: \"hello\"");
  // The empty text is one empty line, which is no entry.
  EXPECT_FALSE(Params::from_str(""));
  // One bad line fails the whole parse, even after a good entry.
  EXPECT_FALSE(Params::from_str("a=1\nb"));
  EXPECT_EQ(Params().to_string(), "");
}

TEST(Params, TypedValues) {
  Params p;
  // The integer samples probe the edges: a leading space is refused, a plus sign is accepted, and
  // -2147483649 is one below the 32-bit minimum, so only the 64-bit getter returns it.
  p.set('a', " 5").set('b', "+7").set('c', "0").set('d', "-2147483649").set('e', "1.5e3");
  EXPECT_EQ(p.get_int('a'), std::nullopt);
  EXPECT_EQ(p.get_int('b'), 7);
  EXPECT_EQ(p.get_bool('b'), true);
  EXPECT_EQ(p.get_bool('c'), false);
  // A key that was never set gives nothing, which callers can tell from a stored false.
  EXPECT_EQ(p.get_bool('x'), std::nullopt);
  EXPECT_EQ(p.get_int('d'), std::nullopt);
  EXPECT_EQ(p.get_i64('d'), -2147483649);
  EXPECT_EQ(p.get_float('e'), 1500.0);
  // Infinity and NaN are accepted as words, here after a sign taken off by the getter and in lower
  // case.
  p.set('f', "-Infinity").set('g', "nan").set('h', "1.5x");
  EXPECT_EQ(p.get_float('f'), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*p.get_float('g')));
  EXPECT_EQ(p.get_float('h'), std::nullopt);

  // Floats are written without exponent, shortest digits that read back.
  for (double v : {0.1, -12.5, 1e21, 5e-7, 52.520008}) {
    p.set_float(Param::Latitude, v);
    EXPECT_EQ(p.get_view(Param::Latitude)->find_first_of("eE"), std::string_view::npos)
        << *p.get_view(Param::Latitude);
    EXPECT_EQ(p.get_float(Param::Latitude), v);
  }
  p.set_float(Param::Latitude, 0.1);
  EXPECT_EQ(p.get(Param::Latitude), "0.1");
  // This number is one beyond 2^53 in size and has no exact double, so a detour through floating
  // point would change it.
  p.set_i64(Param::WebxdcSummaryTimestamp, -9007199254740993);
  EXPECT_EQ(p.get_i64(Param::WebxdcSummaryTimestamp), -9007199254740993);
}

TEST(Params, Commands) {
  // The numbers 1 and 16 lie in gaps between the known commands, "x" is no number, and the last
  // text has no command at all. All four must read as Unknown.
  for (auto [text, cmd] : std::vector<std::pair<std::string, SystemMessage>>{
           {"S=4", SystemMessage::MemberAddedToGroup},
           {"S=67", SystemMessage::CallEnded},
           {"S=1", SystemMessage::Unknown},
           {"S=16", SystemMessage::Unknown},
           {"S=x", SystemMessage::Unknown},
           {"a=1", SystemMessage::Unknown}}) {
    EXPECT_EQ(Params::from_str(text)->get_cmd(), cmd) << text;
  }
  Params p;
  p.set_cmd(SystemMessage::SecurejoinMessage);
  // The command is stored as its decimal number, not as a name.
  EXPECT_EQ(p.get(Param::Cmd), "7");
  EXPECT_TRUE(p.is_system_message());
}

TEST(Params, SetOrRemoveAndSteal) {
  Params a, b;
  a.set(Param::File, "$BLOBDIR/x").set(Param::Quote, "quote");
  // The second steal asks for a key that a does not have, which must leave both maps alone and not
  // create an empty entry.
  b.steal(a, Param::File).steal(a, Param::Width);
  EXPECT_EQ(b.get(Param::File), "$BLOBDIR/x");
  EXPECT_FALSE(a.exists(Param::File));
  EXPECT_FALSE(b.exists(Param::Width));
  // An absent optional removes the key, while a present one sets it.
  a.set_or_remove(Param::Quote, std::nullopt).set_optional(Param::Filename, "name");
  EXPECT_FALSE(a.exists(Param::Quote));
  EXPECT_EQ(a.get(Param::Filename), "name");
}

}  // namespace
}  // namespace avelin
