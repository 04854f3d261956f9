/*
 * Checks that a timestamp in a parameter map moves forward or stays, but never goes back. The
 * first test calls the in-memory function on a fresh map for each case. The second goes through
 * the database functions and reads the raw `param` column after the calls, so both the answer and
 * the stored text are compared. Its steps build on each other: each expected text includes what
 * earlier calls wrote.
 */
#include "message/param_timestamp.hpp"

#include <gtest/gtest.h>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

TEST(ParamTimestamp, NewerOrEqualWins) {
  // No stored value counts as 0, so 0 is applied and -1 is refused. "garbage" counts as 0 too: 1
  // replaces it, while -1 leaves the text as it was.
  struct Case {
    std::optional<std::string> stored;
    int64_t incoming;
    bool applied;
    // A missing key reads as "" here, so the refused -1 also shows that no entry was added.
    std::string after;
  } cases[] = {
      {.stored = std::nullopt, .incoming = 0, .applied = true, .after = "0"},
      {.stored = std::nullopt, .incoming = 5, .applied = true, .after = "5"},
      {.stored = std::nullopt, .incoming = -1, .applied = false, .after = ""},
      {.stored = "1000", .incoming = 999, .applied = false, .after = "1000"},
      {.stored = "1000", .incoming = 1000, .applied = true, .after = "1000"},
      {.stored = "1000", .incoming = 1001, .applied = true, .after = "1001"},
      {.stored = "+1000", .incoming = 999, .applied = false, .after = "+1000"},
      {.stored = "-20", .incoming = -30, .applied = false, .after = "-20"},
      {.stored = "-20", .incoming = -10, .applied = true, .after = "-10"},
      {.stored = "garbage", .incoming = 1, .applied = true, .after = "1"},
      {.stored = "garbage", .incoming = -1, .applied = false, .after = "garbage"},
  };
  for (const auto& c : cases) {
    Params p;
    // An unrelated entry, to show that the update leaves other keys alone.
    p.set(Param::LastSubject, "keep");
    if (c.stored) p.set(Param::GroupNameTimestamp, *c.stored);
    EXPECT_EQ(update_param_timestamp(p, Param::GroupNameTimestamp, c.incoming), c.applied)
        << c.stored.value_or("none") << " vs " << c.incoming;
    EXPECT_EQ(p.get(Param::GroupNameTimestamp).value_or(""), c.after);
    EXPECT_EQ(p.get(Param::LastSubject), "keep");
  }
}

TEST(ParamTimestamp, ChatAndContactRows) {
  testing::TestContext t;
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO chats (id, type, param) VALUES (10, 120, 'a=1\ng=1000')"));
  ASSERT_TRUE(t->sql.execute("INSERT INTO contacts (id, addr, param) VALUES (10, 'x@y', 'J=7')"));
  auto param = [&](const char* table) {
    return *t->sql.query_value<std::string>(std::string("SELECT param FROM ") + table +
                                            " WHERE id=10");
  };
  // Comparing with `false` expects a successful call that refused the value; the EXPECT_FALSE
  // checks further down expect an error instead.
  EXPECT_EQ(update_chat_param_timestamp(*t, ChatId{10}, Param::GroupNameTimestamp, 999), false);
  EXPECT_EQ(param("chats"), "a=1\ng=1000");
  EXPECT_EQ(update_chat_param_timestamp(*t, ChatId{10}, Param::GroupNameTimestamp, 1001), true);
  EXPECT_EQ(param("chats"), "a=1\ng=1001");
  // This key has no entry yet and counts as 0, so 5 is applied although the other key already
  // holds 1001.
  EXPECT_EQ(update_chat_param_timestamp(*t, ChatId{10}, Param::MemberListTimestamp, 5), true);
  EXPECT_EQ(param("chats"), "a=1\ng=1001\nk=5");
  // Keys differ by case: 6 is older than the 7 under `J`, but `j` is still unset and takes it.
  EXPECT_EQ(update_contact_param_timestamp(*t, ContactId{10}, Param::AvatarTimestamp, 6), false);
  EXPECT_EQ(update_contact_param_timestamp(*t, ContactId{10}, Param::StatusTimestamp, 6), true);
  EXPECT_EQ(param("contacts"), "J=7\nj=6");

  EXPECT_FALSE(update_chat_param_timestamp(*t, ChatId{99}, Param::GroupNameTimestamp, 1));
  EXPECT_FALSE(update_contact_param_timestamp(*t, ContactId{99}, Param::AvatarTimestamp, 1));
  ASSERT_TRUE(t->sql.execute("UPDATE chats SET param='' WHERE id=10"));
  // An empty column is a valid empty map. EXPECT_TRUE shows only that the call succeeded; the
  // column shows that 3 was applied.
  EXPECT_TRUE(update_chat_param_timestamp(*t, ChatId{10}, Param::GroupNameTimestamp, 3));
  EXPECT_EQ(param("chats"), "g=3");
  ASSERT_TRUE(t->sql.execute("UPDATE chats SET param='not a map' WHERE id=10"));
  EXPECT_FALSE(update_chat_param_timestamp(*t, ChatId{10}, Param::GroupNameTimestamp, 2000));
  EXPECT_EQ(param("chats"), "not a map");
  // Closing comes last, since the checks above need the connection.
  t->sql.close();
  auto closed = update_chat_param_timestamp(*t, ChatId{10}, Param::GroupNameTimestamp, 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "no SQL connection");
}

}  // namespace
}  // namespace avelin
