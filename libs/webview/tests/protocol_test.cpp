/*
 * Checks the pure functions behind the page protocol: invoke keys, grants, command messages,
 * channel handles, byte ranges, URI lists and zoom levels. The tests call them directly, with no
 * window or GTK loop, and share no state, so they can run in any order. Many walk a table with
 * EXPECT and print the input, so one failing row doesn't hide the rest. ASSERT guards the results
 * that later lines dereference.
 */
#include "webview/protocol.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <set>

namespace wv = avelin::webview;
namespace json = boost::json;

TEST(InvokeKey, Z85KnownValueAndFreshKeys) {
  // The published Z85 test vector.
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(wv::z85_encode(hello), "HelloWorld");
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    auto k = wv::make_invoke_key();
    // Z85 writes four bytes as five characters, so 20 characters carry 16 bytes of key.
    ASSERT_EQ(k.size(), 20u);
    EXPECT_EQ(k.find_first_not_of(alphabet), std::string::npos) << k;
    keys.insert(k);
  }
  // The set drops duplicates, so a size of 50 shows that no key came twice.
  EXPECT_EQ(keys.size(), 50u);
  EXPECT_TRUE(wv::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(wv::constant_time_equal("abc", "abd"));
  // The shared prefix is equal here: the length has to count too.
  EXPECT_FALSE(wv::constant_time_equal("abc", "abcd"));
}

TEST(Acl, GlobsByWindowOrViewLabelAndDenyByDefault) {
  struct Case {
    const char* pattern;
    std::string text;  // owned: a case may build its text
    bool match;
  } globs[] = {
      {"main", "main", true},           {"main", "main2", false},
      {"webxdc:*", "webxdc:ABC", true}, {"webxdc:*", "webxdc:", true},
      {"webxdc:*", "xwebxdc:A", false}, {"html-window:*-header", "html-window:1-2-header", true},
      {"html-window:*-header", "html-window:1-2-mail", false},
      {"*a*a*a*a*b", std::string(60, 'a'), false},
      {"*", "", true},
  };
  // A pattern must cover the whole text, and a star may stand for nothing, so "webxdc:*" takes
  // "webxdc:" but not "xwebxdc:A". The row of 60 a's has no final b: a matcher that retried every
  // split between its stars would take very long to say no.
  for (auto& c : globs) EXPECT_EQ(wv::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;

  wv::Acl acl;
  acl.grant("get_theme", {.windows = {"main"}, .views = {}});
  // A second grant for the same command adds to the first: "main" still passes by window while the
  // header view passes by its own label.
  acl.grant("get_theme", {.windows = {}, .views = {"html-window:*-header"}});
  acl.grant("send_update", {.windows = {}, .views = {"webxdc:*"}});
  acl.always_allow("framework|fetch");
  EXPECT_TRUE(acl.allows("get_theme", "main", "main"));
  EXPECT_TRUE(acl.allows("get_theme", "html-window:1-2", "html-window:1-2-header"));
  EXPECT_FALSE(acl.allows("get_theme", "html-window:1-2", "html-window:1-2-mail"));
  EXPECT_FALSE(acl.allows("get_theme", "main2", "main2"));
  EXPECT_TRUE(acl.allows("send_update", "webxdc:AB", "webxdc:AB"));
  // A grant by view label is not met by the window label alone.
  EXPECT_FALSE(acl.allows("send_update", "webxdc:AB", "other"));
  EXPECT_FALSE(acl.allows("greet", "main", "main"));
  EXPECT_TRUE(acl.allows("framework|fetch", "x", "y"));
}

TEST(CommandMessage, DecodesAndRefusesMalformed) {
  auto m = wv::decode_command_message(R"({"cmd":"greet","key":"k","args":{"name":"x"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "greet");
  EXPECT_EQ(m->key, "k");
  EXPECT_EQ(m->args, (json::value{{"name", "x"}}));
  // Key and args may be left out: they decode to an empty string and an object.
  auto bare = wv::decode_command_message(R"({"cmd":"ui_ready"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->key, "");
  EXPECT_TRUE(bare->args.is_object());

  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const char* bad[] = {
      "", "{", "[]", "null", R"({"cmd":1})", R"({"cmd":""})", R"({"cmd":"a b"})",
      R"({"cmd":"x","key":5})", R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"s"})",
      R"({"cmd":"x","args":{"n":[1e400]}})",  // would be written out as "Infinity"

  };
  for (auto* b : bad) EXPECT_FALSE(wv::decode_command_message(b)) << b;
  // The brackets balance, so the text is well-formed JSON and only its nesting of 200 arrays is
  // left to refuse.
  EXPECT_FALSE(wv::decode_command_message(R"({"cmd":"x","args":{"a":)" + deep + "}}"));
  // Each character is allowed in a name; the length of 300 is what fails.
  EXPECT_FALSE(wv::decode_command_message(R"({"cmd":")" + std::string(300, 'c') + R"("})"));

  // Parsed back before comparing, so spacing in the encoded text doesn't matter.
  EXPECT_EQ(json::parse(wv::encode_answer(true, 5)), (json::value{{"ok", 5}}));
  EXPECT_EQ(json::parse(wv::encode_answer(false, "no")), (json::value{{"err", "no"}}));
  // a path in another encoding, at any depth of the answer, fails the call instead
  for (const json::value& bad : {json::value("caf\xe9.txt"), json::value{{"paths", json::array{"a", "b\xff"}}}})
    for (bool ok : {true, false})
      EXPECT_EQ(json::parse(wv::encode_answer(ok, bad)), (json::value{{"err", "the answer is not valid UTF-8"}}));
  EXPECT_EQ(json::parse(wv::encode_answer(true, "caf\xc3\xa9")), (json::value{{"ok", "caf\xc3\xa9"}}));
}

TEST(ChannelHandle, RoundTripAndRefusals) {
  auto h = wv::parse_channel_handle("__CHANNEL__:00ff12ab:42");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->nonce, "00ff12ab");
  EXPECT_EQ(h->id, 42u);
  // The nonce is kept as text, so its leading zeros survive the round trip.
  EXPECT_EQ(wv::format_channel_handle(*h), "__CHANNEL__:00ff12ab:42");
  // "1x" matters because a number parser that stops at the first bad character would accept it as
  // 1.
  for (auto* bad : {"", "__CHANNEL__:", "__CHANNEL__::1", "__CHANNEL__:zz:1", "__CHANNEL__:ab:",
                    "__CHANNEL__:ab:1x", "CHANNEL:ab:1", "__CHANNEL__:ab:-1"})
    EXPECT_FALSE(wv::parse_channel_handle(bad)) << bad;
}

TEST(Range, SingleRangesAgainstTheBodySize) {
  using K = wv::ByteRange::Kind;
  struct Case {
    const char* header;
    uint64_t size;
    K kind;
    // Both ends are inclusive: "bytes=-10" of 100 bytes starts at 100 - 10 = 90 and ends at 99.
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-9", 100, K::Partial, 0, 9},
      {"bytes=10-", 100, K::Partial, 10, 99},
      {"bytes=90-200", 100, K::Partial, 90, 99},  // the end is clipped
      {"bytes=-10", 100, K::Partial, 90, 99},
      {"bytes=-500", 100, K::Partial, 0, 99},
      {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=5-2", 100, K::Whole, 0, 0},  // malformed: ignored
      {"bytes=0-1,5-6", 100, K::Whole, 0, 0},
      {"items=0-1", 100, K::Whole, 0, 0},
      {"bytes=x-", 100, K::Whole, 0, 0},
      {"bytes=99999999999999999999-", 100, K::Whole, 0, 0},
  };
  for (auto& c : cases) {
    auto r = wv::parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The other kinds carry no range, so their zeros in the table are only filler.
    if (c.kind == K::Partial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(UriList, LocalFilesOnly) {
  auto paths = wv::parse_uri_list(
      "# a comment\r\nfile:///home/u/a%20b.txt\r\nfile://localhost/tmp/x\r\n"
      "https://example.org/y\nfile://otherhost/z\nfile:///bad%zz\nfile:///nul%00\n\nfile:///last");
  // Order is kept, and a refused entry doesn't end the parse: "/last" comes after several of them.
  std::vector<std::filesystem::path> want = {"/home/u/a b.txt", "/tmp/x", "/last"};
  EXPECT_EQ(paths, want);
}

// A stored factor of zero or below left the page blank at every start.
TEST(Zoom, LevelsTheEngineCanLayOutAt) {
  // Positive factors are clamped to 0.25 to 5.0, while zero, negatives and NaN fall back to 1.0,
  // not to the lower bound. NaN fails every ordered comparison, so a plain clamp would let it
  // through.
  const std::pair<double, double> cases[] = {
      {1.0, 1.0},  {0.6, 0.6},   {4.9, 4.9},  {0.25, 0.25}, {0.01, 0.25},
      {1e300, 5.0}, {0.0, 1.0}, {-1.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (auto [factor, level] : cases) EXPECT_EQ(wv::zoom_level_for(factor), level) << factor;
}
