/*
 * Runs the search against a real database filled with a few chats, contacts and messages. The
 * fixture inserts the chats and contacts before each test, `msg` adds messages the way the search
 * expects to find them, and `search` returns the ids. The tests cover matching, blank queries,
 * what each scope leaves out, and the limit across chats.
 */
#include "message/search.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using Ids = std::vector<uint32_t>;

// Chats 10 (normal), 11 (blocked), 12 (contact request); contacts 10 (normal), 11 (blocked).
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO chats (id, type, blocked) VALUES (10, 100, 0), (11, 100, 1), (12, 100, 2);"
        ""));
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO contacts (id, addr, blocked) VALUES (10, 'a@x', 0), (11, 'b@x', 1)"));
  }
  // The companion column as the message code fills it: NULL for ASCII or unchanged texts.
  void msg(uint32_t id, uint32_t chat, std::string_view txt, int64_t ts = 1000, uint32_t from = 10,
           int hidden = 0) {
    std::string lower = unicode::to_lower(txt);
    // In UTF-8 the bytes of a non-ASCII character have the high bit set, so one such byte is
    // enough to make the text non-ASCII.
    bool ascii = std::all_of(txt.begin(), txt.end(), [](char c) { return (c & 0x80) == 0; });
    std::optional<std::string> norm;
    // "Äpfel im Korb" gets "äpfel im korb" here, while "HELLO WORLD" stays NULL and is found
    // through LIKE's own ASCII case folding.
    if (!ascii && lower != txt) norm = lower;
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO msgs (id, chat_id, from_id, hidden, timestamp, txt, txt_normalized) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, chat, from, hidden, ts, txt, norm}));
  }
  // An error is recorded as a test failure and turned into an empty list, so the test can go on.
  // Tests that expect an error call `search_msgs` directly.
  Ids search(std::optional<uint32_t> chat, std::string_view q) {
    auto r = search_msgs(*t, chat, q);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(Ids{});
  }
  testing::TestContext t;
};

TEST_F(SearchTest, MatchesIgnoreCaseThroughTheCompanionColumn) {
  msg(20, 10, "HELLO WORLD");
  msg(21, 10, "oh, hello");
  msg(22, 10, "Äpfel im Korb");
  msg(23, 10, "500 items");
  msg(24, 10, "abc");
  msg(25, 10, "nothing here");
  msg(26, 10, "50% off");
  msg(27, 10, "a_c label");
  msg(28, 10, "back\\slash");
  struct Case {
    const char* query;
    Ids in_chat;  // oldest first (all at one time: by id)
  } cases[] = {
      {.query = "  Hello\t", .in_chat = {20, 21}},
      {.query = "ÄPFEL", .in_chat = {22}},
      {.query = "äpfel im", .in_chat = {22}},
      // "%", "_" and "\\" are searched for as typed, never as wildcards.
      {.query = "50%", .in_chat = {26}},
      {.query = "a_c", .in_chat = {27}},
      {.query = "%", .in_chat = {26}},
      {.query = "k\\s", .in_chat = {28}},
      {.query = "zzz", .in_chat = {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(10, c.query), c.in_chat) << c.query;
    // The messages share one timestamp, so the order across chats, by falling id, is the exact
    // reverse of the order in the chat.
    Ids newest_first(c.in_chat.rbegin(), c.in_chat.rend());
    EXPECT_EQ(search(std::nullopt, c.query), newest_first) << c.query;
  }
}

TEST_F(SearchTest, EmptyQueriesNeedNoDatabase) {
  // A text of spaces, which an untrimmed query of spaces would find.
  msg(20, 10, "   ");
  EXPECT_EQ(search(10, ""), Ids{});
  // U+3000, the ideographic space, must be trimmed as well as ASCII white space.
  EXPECT_EQ(search(std::nullopt, " \u3000\n"), Ids{});
  t->sql.close();
  EXPECT_EQ(search(std::nullopt, "   "), Ids{});
  // A query with text fails now, which proves that the blank one above succeeded without a
  // connection.
  auto r = search_msgs(*t, std::nullopt, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no SQL connection");
}

TEST_F(SearchTest, WhatEachScopeLeavesOut) {
  msg(20, 10, "match", 300);
  msg(21, 10, "match", 100);         // older, larger id
  msg(22, 10, "match", 100, 11);     // blocked sender
  msg(23, 10, "match", 100, 10, 1);  // hidden
  msg(24, 11, "match");              // blocked chat
  msg(25, 12, "match");              // contact request
  msg(26, 5, "match");               // special chat
  // Ordered by time: 21 (100) comes before 20 (300) despite its larger id.
  EXPECT_EQ(search(10, "match"), (Ids{21, 20}));
  // Within a chat the chat's own blocking does not matter.
  EXPECT_EQ(search(11, "match"), Ids{24});
  // Ordered by falling id, whatever the timestamps. 25 stays because its chat has `blocked` 2, not
  // 1.
  EXPECT_EQ(search(std::nullopt, "match"), (Ids{25, 21, 20}));
}

TEST_F(SearchTest, AcrossChatsTheNewestThousand) {
  // One transaction for the 1500 rows avoids a commit for each insert.
  ASSERT_TRUE(t->sql.transaction([](Connection& c) -> Result<void> {
    for (uint32_t id = 100; id < 1600; ++id)
      AV_CHECK(
          c.execute("INSERT INTO msgs (id, chat_id, from_id, txt) VALUES (?, 10, 10, 'x')", {id}));
    return ok();
  }));
  Ids all = search(std::nullopt, "x");
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front(), 1599u);
  // Ids run from 100 to 1599; the 1000 largest end at 1599 - 999 = 600.
  EXPECT_EQ(all.back(), 600u);
  // The search in one chat has no limit.
  EXPECT_EQ(search(10, "x").size(), 1500u);
}

}  // namespace
}  // namespace avelin
