#include "chatlist/chatlist.hpp"

#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

struct ChatlistTest : ::testing::Test {
  testing::TestContext t;
  Sql& sql = t->sql;
  int mids = 0;

  ChatlistTest() {
    EXPECT_TRUE(sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'Bob', 'bob@x.org'), "
                            "(11, 'Cy', 'cy@x.org')"));
  }
  void chat(ChatId id, std::string_view name, int type = 100, int blocked = 0, int archived = 0,
            int64_t created = 0, std::string_view param = "") {
    ASSERT_TRUE(sql.execute("INSERT INTO chats (id, type, name, blocked, archived, created_timestamp, param) "
                            "VALUES (?,?,?,?,?,?,?)",
                            {id, type, name, blocked, archived, created, param}));
  }
  void member(ChatId chat, ContactId c, int64_t removed = 0) {
    ASSERT_TRUE(sql.execute("INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp, remove_timestamp) "
                            "VALUES (?,?,1,?)", {chat, c, removed}));
  }
  MsgId msg(ChatId chat, int64_t ts, int state = 16, int hidden = 0, std::optional<MsgId> id = {}) {
    auto r = sql.insert("INSERT INTO msgs (id, rfc724_mid, chat_id, from_id, timestamp, state, hidden, type, txt) "
                        "VALUES (?, ?, ?, 10, ?, ?, ?, 10, 'hi')",
                        {id ? SqlValue(*id) : SqlValue(), "m" + std::to_string(++mids), chat, ts, state, hidden});
    return MsgId(static_cast<uint32_t>(**r));
  }
  std::vector<ChatId> ids(uint32_t flags, std::optional<std::string_view> q = {},
                          std::optional<ContactId> c = {}) {
    auto l = Chatlist::try_load(*t, flags, q, c);
    EXPECT_TRUE(l) << l.error().to_string();
    std::vector<ChatId> out;
    if (l)
      for (const auto& e : l->entries()) out.push_back(e.first);
    return out;
  }
  using V = std::vector<ChatId>;
};

TEST_F(ChatlistTest, MainListOrderAndSpecials) {
  EXPECT_EQ(ids(0), V{});
  chat(20, "Archived A", 100, 0, 1, 5);
  chat(21, "Archived B", 100, 2, 1, 6);
  EXPECT_EQ(ids(CHATLIST_ADD_ALLDONE_HINT), (V{6, 7}));
  EXPECT_EQ(ids(CHATLIST_ADD_ALLDONE_HINT | CHATLIST_NO_SPECIALS), V{});
  chat(10, "old", 100, 0, 0, 50);
  chat(11, "new", 100, 0, 0, 10);
  chat(12, "pinned", 100, 0, 2, 1);
  chat(13, "request", 100, 2, 0, 20);
  chat(14, "blocked", 100, 1, 0, 99);
  chat(15, "tie low", 100, 0, 0, 0);
  chat(16, "tie high", 100, 0, 0, 0);
  msg(11, 100);
  msg(15, 60, 16, 0, 500);
  msg(16, 60, 16, 0, 501);
  // A hidden draft counts as the last message, other hidden rows do not.
  msg(10, 10);
  msg(10, 200, 19, 1);
  msg(11, 300, 16, 1);
  EXPECT_EQ(ids(0), (V{6, 12, 10, 11, 16, 15, 13}));
  EXPECT_EQ(ids(CHATLIST_ARCHIVED_ONLY), (V{21, 20}));
  auto l = Chatlist::try_load(*t, 0, {}, {});
  EXPECT_FALSE(*l->get_msg_id(0));
  EXPECT_FALSE(*l->get_msg_id(1));  // pinned chat without message
  EXPECT_EQ(*l->get_msg_id(2), *last_message_of_chat(*t, 10));
  EXPECT_FALSE(l->get_chat_id(99));
}

TEST_F(ChatlistTest, Search) {
  chat(10, "Alpha");
  chat(11, "axb");
  chat(12, "is:unread fans", 100, 0, 1);
  chat(13, "Beta");
  msg(13, 10, 10);       // fresh
  msg(11, 10, 10, 1);    // fresh but hidden
  EXPECT_EQ(Chatlist::try_load(*t, 0, " \t", {}).error().to_string(), "query mustn't be empty");
  EXPECT_EQ(ids(0, " \t", 10), V{});  // the contact variant ignores the text
  EXPECT_EQ(ids(0, "ALP"), V{10});
  EXPECT_EQ(ids(0, "a_b"), V{11});
  EXPECT_EQ(ids(0, "is:unread"), V{13});
  EXPECT_EQ(ids(0, "IS:UNREAD"), V{12});
  EXPECT_EQ(ids(0, "xis:unread"), V{});
  EXPECT_EQ(ids(0, "is:unread is:unread"), V{});
  msg(12, 20, 10);
  EXPECT_EQ(ids(0, "is:unread is:unread"), V{12});
}

TEST_F(ChatlistTest, SearchRefreshesSpecialNames) {
  ChatId device = ChatIdBlocked::get_for_contact(*t, 5, Blocked::Not)->id;
  ASSERT_TRUE(sql.execute("UPDATE chats SET name='old' WHERE id=?", {device}));
  EXPECT_EQ(ids(0, "device"), V{device});
  // With forwarding the device chat is skipped, and no special entries are added.
  chat(20, "device archived", 100, 0, 1);
  EXPECT_EQ(ids(CHATLIST_FOR_FORWARDING, "device"), V{20});
}

TEST_F(ChatlistTest, ForwardingTargets) {
  ChatId self = ChatIdBlocked::get_for_contact(*t, 1, Blocked::Not)->id;
  ASSERT_TRUE(ChatIdBlocked::get_for_contact(*t, 5, Blocked::Not));
  chat(20, "one", 100, 0, 0, 900);
  chat(21, "request", 100, 2);
  chat(22, "archived", 100, 0, 1);
  chat(23, "pinned", 100, 0, 2);
  chat(24, "group", 120, 0, 0, 800);
  member(24, 1);
  chat(25, "left group", 120);
  member(25, 1, 5);
  chat(26, "list", 140);
  chat(27, "list with address", 140, 0, 0, 700, "p=list@x.org");
  EXPECT_EQ(ids(CHATLIST_FOR_FORWARDING), (V{6, self, 23, 20, 24, 27}));
}

TEST_F(ChatlistTest, ChatsOfAContact) {
  chat(20, "one");
  chat(21, "archived group", 120, 0, 1, 5);
  chat(22, "pinned", 120, 0, 2);
  chat(23, "gone", 120);
  chat(24, "blocked", 100, 1);
  for (ChatId c : {20, 21, 22, 24}) member(c, 10);
  member(23, 10, 9);
  EXPECT_EQ(ids(CHATLIST_ARCHIVED_ONLY, {}, 10), (V{22, 21, 20}));
}

struct SummaryTest : ChatlistTest {
  Chat load(ChatId id) { return *Chat::load_from_db(*t, id); }
  Summary of(MsgId id, ChatId chat) {
    auto s = Chatlist::get_summary_for_chat(*t, load(chat), id);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? *s : Summary{};
  }
  MsgId put(ChatId chat, ContactId from, int type, std::string_view text, std::string_view param = "",
            int state = 16, int64_t ts = 100) {
    auto r = sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, state, type, txt, param) "
                        "VALUES (?,?,?,?,?,?,?,?)",
                        {"s" + std::to_string(++mids), chat, from, ts, state, type, text, param});
    return MsgId(static_cast<uint32_t>(**r));
  }
};

TEST_F(SummaryTest, PrefixAndText) {
  chat(10, "Bob");
  chat(11, "Group", 120);
  using K = SummaryPrefix::Kind;
  struct Case {
    ChatId chat;
    ContactId from;
    int type, state;
    const char *text, *param;
    std::optional<K> prefix;
    const char* want;
  } cases[] = {
      {11, 1, 10, 19, "draft", "", K::Draft, "draft"},
      {11, 1, 10, 26, "info", "S=4", std::nullopt, "info"},
      {11, 1, 71, 26, "", "", std::nullopt, "\U0001F4DE Outgoing call"},
      {10, 10, 71, 16, "", "", std::nullopt, "\U0001F4DE Incoming call"},
      {11, 1, 20, 26, "", "", K::Me, "\U0001F4F7 Image"},
      {10, 10, 10, 16, "hi", "", std::nullopt, "hi"},
      {11, 10, 10, 16, "hi", "O=Robert", K::Sender, "hi"},
      {11, 10, 10, 16, "", "a=1", K::Sender, "Forwarded: "},
      {11, 10, 10, 16, "", "q=quoted", K::Sender, "Reply"},
      {10, 10, 10, 16, "a\n\n  b ", "", std::nullopt, "a b"},
      {10, 10, 23, 16, "", "", std::nullopt, "Sticker"},
      {10, 10, 23, 16, "hi", "", std::nullopt, "Sticker \u2013 hi"},
      {10, 10, 21, 16, "ha", "", std::nullopt, "GIF \u2013 ha"},
      {10, 10, 60, 16, "", "f=$BLOBDIR/r.pdf\nv=report.pdf", std::nullopt, "\U0001F4CE report.pdf"},
      {10, 10, 60, 16, " \n ", "v=report.pdf", std::nullopt, "\U0001F4CE report.pdf \u2013"},
      {10, 10, 40, 16, "listen", "v=song.mp3", std::nullopt, "\U0001F3B5 song.mp3 \u2013 listen"},
      {10, 10, 10, 16, "ignored", "S=9", std::nullopt, "Location"},
      {10, 10, 80, 16, "", "", std::nullopt, "ErrWebxdcName"},
      {10, 10, 80, 16, "t", "", std::nullopt, "ErrWebxdcName \u2013 t"},
      {10, 10, 90, 16, "", "", std::nullopt, "\U0001F464"},
      {10, 10, 90, 16, "", "4=Ann", std::nullopt, "\U0001F464 Ann"},
  };
  for (const auto& c : cases) {
    auto s = of(put(c.chat, c.from, c.type, c.text, c.param, c.state), c.chat);
    EXPECT_EQ(s.text, c.want) << c.text << " " << c.param;
    EXPECT_EQ(s.prefix ? std::optional(s.prefix->kind) : std::nullopt, c.prefix) << c.want;
    if (c.prefix == K::Sender) {
      EXPECT_EQ(s.prefix->text, std::string_view(c.param) == "O=Robert" ? "Robert" : "Bob");
    }
    ASSERT_TRUE(sql.execute("DELETE FROM msgs"));
  }
}

TEST_F(SummaryTest, ThumbnailsTimesAndSpecialEntries) {
  chat(10, "Bob");
  MsgId img = put(10, 10, 20, "", "f=$BLOBDIR/a.jpg");
  auto s = of(img, 10);
  EXPECT_EQ(s.thumbnail_path, (t->get_blobdir() / "a.jpg").string());
  EXPECT_EQ(s.timestamp, 100);
  ASSERT_TRUE(sql.execute("UPDATE msgs SET timestamp_sent=90 WHERE id=?", {img}));
  EXPECT_EQ(of(img, 10).timestamp, 90);
  EXPECT_FALSE(of(put(10, 10, 20, "", "f=/elsewhere/a.jpg"), 10).thumbnail_path);
  EXPECT_EQ(of(put(10, 10, 80, ""), 10).thumbnail_path, "webxdc-icon://last-msg-id");

  EXPECT_EQ(of(img, 6).text, "");
  auto none = Chatlist::get_summary_for_chat(*t, load(10), std::nullopt);
  EXPECT_EQ(none->text, "No messages.");
  EXPECT_EQ(none->timestamp, 0);
}

TEST_F(SummaryTest, LastReactionOverlay) {
  chat(10, "Bob");
  MsgId img = put(10, 1, 20, "");
  MsgId last = put(10, 10, 10, "later", "", 16, 200);
  ASSERT_TRUE(sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, 1, ?)",
                          {img, "\xF0\x9F\x91\x8D"}));
  auto with = [&](int64_t at, ContactId by) {
    ASSERT_TRUE(sql.execute("UPDATE chats SET param=? WHERE id=10",
                            {"y=" + std::to_string(at) + "\nY=" + std::to_string(img) + "\n1=" + std::to_string(by)}));
  };
  with(200, 1);
  EXPECT_EQ(of(last, 10).text, "later");  // not newer than the message
  with(201, 1);
  auto s = of(last, 10);
  EXPECT_EQ(s.text, "You reacted \xF0\x9F\x91\x8D to \"\U0001F4F7 Image\"");
  EXPECT_FALSE(s.prefix);
  EXPECT_FALSE(s.thumbnail_path);
  EXPECT_EQ(s.timestamp, 200);
  with(201, 10);  // Bob has no reaction row: the ordinary summary
  EXPECT_EQ(of(last, 10).text, "later");
  ASSERT_TRUE(sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, 10, 'x')", {img}));
  EXPECT_EQ(of(last, 10).text, "Bob reacted x to \"\U0001F4F7 Image\"");
}

TEST(SummaryQuote, Truncation) {
  Summary s;
  s.text = std::string(505, 'a');
  EXPECT_EQ(s.truncated_text(), s.text);
  s.text = std::string(506, 'a');
  EXPECT_EQ(s.truncated_text(), std::string(500, 'a') + "[...]");
  s.text = std::string(300, 'a') + " " + std::string(300, 'b');
  EXPECT_EQ(s.truncated_text(), std::string(300, 'a') + " [...]");
}

}  // namespace
}  // namespace avelin
