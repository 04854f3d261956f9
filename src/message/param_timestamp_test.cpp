#include "message/param_timestamp.hpp"

#include <gtest/gtest.h>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

TEST(ParamTimestamp, NewerOrEqualWins) {
  struct Case {
    std::optional<std::string> stored;
    int64_t incoming;
    bool applied;
    std::string after;
  } cases[] = {
      {std::nullopt, 0, true, "0"},      {std::nullopt, 5, true, "5"},
      {std::nullopt, -1, false, ""},     {"1000", 999, false, "1000"},
      {"1000", 1000, true, "1000"},      {"1000", 1001, true, "1001"},
      {"+1000", 999, false, "+1000"},    {"-20", -30, false, "-20"},
      {"-20", -10, true, "-10"},         {"garbage", 1, true, "1"},
      {"garbage", -1, false, "garbage"},
  };
  for (const auto& c : cases) {
    Params p;
    p.set('a', "keep");
    if (c.stored) p.set('g', *c.stored);
    EXPECT_EQ(update_param_timestamp(p, 'g', c.incoming), c.applied)
        << c.stored.value_or("none") << " vs " << c.incoming;
    EXPECT_EQ(p.get('g').value_or(""), c.after);
    EXPECT_EQ(p.get('a'), "keep");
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
  EXPECT_EQ(update_chat_param_timestamp(*t, 10, 'g', 999), false);
  EXPECT_EQ(param("chats"), "a=1\ng=1000");
  EXPECT_EQ(update_chat_param_timestamp(*t, 10, 'g', 1001), true);
  EXPECT_EQ(param("chats"), "a=1\ng=1001");
  EXPECT_EQ(update_chat_param_timestamp(*t, 10, 'k', 5), true);
  EXPECT_EQ(param("chats"), "a=1\ng=1001\nk=5");
  EXPECT_EQ(update_contact_param_timestamp(*t, 10, 'J', 6), false);
  EXPECT_EQ(update_contact_param_timestamp(*t, 10, 'j', 6), true);
  EXPECT_EQ(param("contacts"), "J=7\nj=6");

  EXPECT_FALSE(update_chat_param_timestamp(*t, 99, 'g', 1));
  EXPECT_FALSE(update_contact_param_timestamp(*t, 99, 'J', 1));
  ASSERT_TRUE(t->sql.execute("UPDATE chats SET param='not a map' WHERE id=10"));
  EXPECT_FALSE(update_chat_param_timestamp(*t, 10, 'g', 2000));
  EXPECT_EQ(param("chats"), "not a map");
  t->sql.close();
  auto closed = update_chat_param_timestamp(*t, 10, 'g', 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "no SQL connection");
}

}  // namespace
}  // namespace avelin
