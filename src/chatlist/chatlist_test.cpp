/*
 * Tests the chat list and its summaries on rows written straight into the database, so that ids,
 * times and states are exact. ChatlistTest has the helpers that insert chats, members and
 * messages, and ids() reduces a loaded list to its chat ids for comparison. SummaryTest builds on
 * it with messages of a chosen sender, type and param. One test changes messages step by step and
 * compares the reference kept in each chat's row with a fresh search.
 */
#include "chatlist/chatlist.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

struct ChatlistTest : ::testing::Test {
  testing::TestContext t;
  // Refers into t, so it must be declared after it.
  Sql& sql = t->sql;
  // Numbers the rfc724_mid values, so that each inserted message gets its own.
  int mids = 0;

  ChatlistTest() {
    // EXPECT_ is used because the ASSERT_ macros don't compile in a constructor.
    EXPECT_TRUE(sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'Bob', 'bob@x.org'), "
                            "(11, 'Cy', 'cy@x.org')"));
  }
  // For blocked, 1 is a blocked chat and 2 a contact request; for archived, 1 is archived and 2
  // pinned. Without messages a chat sorts by created.
  void chat(ChatId id, std::string_view name, int type = 100, int blocked = 0, int archived = 0,
            int64_t created = 0, std::string_view param = "") {
    ASSERT_TRUE(sql.execute("INSERT INTO chats (id, type, name, blocked, archived, created_timestamp, param) "
                            "VALUES (?,?,?,?,?,?,?)",
                            {id, type, name, blocked, archived, created, param}));
  }
  // The add time is 1, so the default removal time 0 means a current member and anything above 1 a
  // past one.
  void member(ChatId chat, ContactId c, int64_t removed = 0) {
    ASSERT_TRUE(sql.execute("INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp, remove_timestamp) "
                            "VALUES (?,?,1,?)", {chat, c, removed}));
  }
  // Without an id NULL is bound and SQLite assigns one. Tests give an id where the order of equal
  // times matters.
  MsgId msg(ChatId chat, int64_t ts, int state = 16, int hidden = 0, std::optional<MsgId> id = {}) {
    auto r = sql.insert("INSERT INTO msgs (id, rfc724_mid, chat_id, from_id, timestamp, state, hidden, type, txt) "
                        "VALUES (?, ?, ?, 10, ?, ?, ?, 10, 'hi')",
                        {id ? SqlValue(*id) : SqlValue(), "m" + std::to_string(++mids), chat, ts, state, hidden});
    return MsgId(static_cast<uint32_t>(**r));
  }
  std::vector<ChatId> ids(uint32_t flags, std::optional<std::string_view> q = {},
                          std::optional<ContactId> c = {}) {
    // The text after EXPECT_TRUE is evaluated only on failure, so error() isn't called on a good
    // result. A failed load gives an empty list besides the reported failure.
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
  chat(ChatId{20}, "Archived A", 100, 0, 1, 5);
  chat(ChatId{21}, "Archived B", 100, 2, 1, 6);
  // Both chats are archived, so the main list is empty and gets the archive link (6) followed by
  // the hint (7). One of the two is a contact request, which counts too.
  EXPECT_EQ(ids(CHATLIST_ADD_ALLDONE_HINT), (V{ChatId{6}, ChatId{7}}));
  EXPECT_EQ(ids(CHATLIST_ADD_ALLDONE_HINT | CHATLIST_NO_SPECIALS), V{});
  chat(ChatId{10}, "old", 100, 0, 0, 50);
  chat(ChatId{11}, "new", 100, 0, 0, 10);
  chat(ChatId{12}, "pinned", 100, 0, 2, 1);
  chat(ChatId{13}, "request", 100, 2, 0, 20);
  chat(ChatId{14}, "blocked", 100, 1, 0, 99);
  chat(ChatId{15}, "tie low", 100, 0, 0, 0);
  chat(ChatId{16}, "tie high", 100, 0, 0, 0);
  msg(ChatId{11}, 100);
  // Same time, fixed ids: only the message id can decide which of the two chats comes first.
  msg(ChatId{15}, 60, 16, 0, MsgId{500});
  msg(ChatId{16}, 60, 16, 0, MsgId{501});
  // A hidden draft counts as the last message, other hidden rows do not.
  msg(ChatId{10}, 10);
  // State 19 is the draft, which moves chat 10 to time 200. The hidden row in state 16 below
  // leaves chat 11 at 100 despite its time of 300.
  msg(ChatId{10}, 200, 19, 1);
  msg(ChatId{11}, 300, 16, 1);
  // After the link comes the pinned chat, although its time is only 1. The others follow by time:
  // 200, 100, the two at 60 with the higher message id first, and the request by its creation time
  // 20. The blocked chat is missing in spite of its 99.
  EXPECT_EQ(ids(0),
            (V{ChatId{6}, ChatId{12}, ChatId{10}, ChatId{11}, ChatId{16}, ChatId{15}, ChatId{13}}));
  // The archive sorts by creation time here, 6 before 5, and has no link entry.
  EXPECT_EQ(ids(CHATLIST_ARCHIVED_ONLY), (V{ChatId{21}, ChatId{20}}));
  auto l = Chatlist::try_load(*t, 0, {}, {});
  EXPECT_FALSE(*l->get_msg_id(0));
  EXPECT_FALSE(*l->get_msg_id(1));  // pinned chat without message
  EXPECT_EQ(*l->get_msg_id(2), *last_message_of_chat(*t, ChatId{10}));
  EXPECT_FALSE(l->get_chat_id(99));
}

TEST_F(ChatlistTest, Search) {
  chat(ChatId{10}, "Alpha");
  chat(ChatId{11}, "axb");
  chat(ChatId{12}, "is:unread fans", 100, 0, 1);
  chat(ChatId{13}, "Beta");
  msg(ChatId{13}, 10, 10);     // fresh
  msg(ChatId{11}, 10, 10, 1);  // fresh but hidden
  EXPECT_EQ(Chatlist::try_load(*t, 0, " \t", {}).error().to_string(), "query mustn't be empty");
  EXPECT_EQ(ids(0, " \t", ContactId{10}), V{});  // the contact variant ignores the text
  EXPECT_EQ(ids(0, "ALP"), V{ChatId{10}});
  // The underscore matches any single character, so "a_b" finds "axb".
  EXPECT_EQ(ids(0, "a_b"), V{ChatId{11}});
  // Chat 12 has the token in its name, but the token is a filter and not text to find, and the
  // chat has no fresh message. Chat 11 drops out because its fresh message is hidden.
  EXPECT_EQ(ids(0, "is:unread"), V{ChatId{13}});
  // In upper case it isn't the token, so it is lowered and matched against names. The chat found
  // is archived, which a search doesn't mind.
  EXPECT_EQ(ids(0, "IS:UNREAD"), V{ChatId{12}});
  EXPECT_EQ(ids(0, "xis:unread"), V{});
  // The first token filters and the second is searched as a name. Chat 12 fits the name but has
  // nothing fresh until the message below arrives.
  EXPECT_EQ(ids(0, "is:unread is:unread"), V{});
  msg(ChatId{12}, 20, 10);
  EXPECT_EQ(ids(0, "is:unread is:unread"), V{ChatId{12}});
}

TEST_F(ChatlistTest, SearchRefreshesSpecialNames) {
  ChatId device = ChatIdBlocked::get_for_contact(*t, ContactId{5}, Blocked::Not)->id;
  // With the stored name overwritten, the search for "device" can only succeed if try_load renames
  // the chat before it runs the query.
  ASSERT_TRUE(sql.execute("UPDATE chats SET name='old' WHERE id=?", {device}));
  EXPECT_EQ(ids(0, "device"), V{device});
  // With forwarding the device chat is skipped, and no special entries are added.
  chat(ChatId{20}, "device archived", 100, 0, 1);
  EXPECT_EQ(ids(CHATLIST_FOR_FORWARDING, "device"), V{ChatId{20}});
}

TEST_F(ChatlistTest, ForwardingTargets) {
  ChatId self = ChatIdBlocked::get_for_contact(*t, ContactId{1}, Blocked::Not)->id;
  // The device chat exists so that its absence from the result shows it is skipped.
  ASSERT_TRUE(ChatIdBlocked::get_for_contact(*t, ContactId{5}, Blocked::Not));
  chat(ChatId{20}, "one", 100, 0, 0, 900);
  chat(ChatId{21}, "request", 100, 2);
  chat(ChatId{22}, "archived", 100, 0, 1);
  chat(ChatId{23}, "pinned", 100, 0, 2);
  chat(ChatId{24}, "group", 120, 0, 0, 800);
  member(ChatId{24}, ContactId{1});
  chat(ChatId{25}, "left group", 120);
  // Removed at 5 after being added at 1, so self has left this group and can't write to it.
  member(ChatId{25}, ContactId{1}, 5);
  chat(ChatId{26}, "list", 140);
  chat(ChatId{27}, "list with address", 140, 0, 0, 700, "p=list@x.org");
  // The link comes from archived chat 22, then the chat with self, the pinned chat, and the rest
  // by creation time 900, 800, 700. The request, the archived chat, the left group and the list
  // without an address are dropped.
  EXPECT_EQ(ids(CHATLIST_FOR_FORWARDING),
            (V{ChatId{6}, self, ChatId{23}, ChatId{20}, ChatId{24}, ChatId{27}}));
}

TEST_F(ChatlistTest, ChatsOfAContact) {
  chat(ChatId{20}, "one");
  chat(ChatId{21}, "archived group", 120, 0, 1, 5);
  chat(ChatId{22}, "pinned", 120, 0, 2);
  chat(ChatId{23}, "gone", 120);
  chat(ChatId{24}, "blocked", 100, 1);
  for (ChatId c : {ChatId{20}, ChatId{21}, ChatId{22}, ChatId{24}})
    member(c, ContactId{10});
  member(ChatId{23}, ContactId{10}, 9);
  // The archive flag has no effect next to a contact id. The pinned chat leads, then creation time
  // 5 beats 0, so the archived group stands before the plain chat. The past membership (removed at
  // 9) and the blocked chat are left out.
  EXPECT_EQ(ids(CHATLIST_ARCHIVED_ONLY, {}, ContactId{10}),
            (V{ChatId{22}, ChatId{21}, ChatId{20}}));
}

// Each chat's row keeps its newest shown message for the list; after every kind of change a
// message can undergo, the kept reference must equal a search of the chat's messages.
TEST_F(ChatlistTest, KeptNewestMessageFollowsEveryChange) {
  // Rows of (chat, message, time) as texts.
  auto rows = [&](std::string_view q) {
    return *sql.query_list(q, {}, [](const Row& r) -> Result<std::string> {
      AV_TRY(auto a, r.get<int64_t>(0));
      AV_TRY(auto b, r.get<int64_t>(1));
      AV_TRY(auto c, r.get<int64_t>(2));
      return std::to_string(a) + ":" + std::to_string(b) + "@" + std::to_string(c);
    });
  };
  auto kept = [&] {
    return rows(
        "SELECT id, IFNULL(newest_msg_id, 0), IFNULL(newest_msg_timestamp, -1) FROM chats "
        "WHERE id>9 ORDER BY id");
  };
  // States the rule independently of the kept columns: the latest row that is visible or a draft,
  // the higher id on equal times.
  auto searched = [&] {
    return rows(
        "SELECT c.id, IFNULL(m.id, 0), IFNULL(m.timestamp, -1) FROM chats c LEFT JOIN msgs m "
        "ON m.id=(SELECT id FROM msgs WHERE chat_id=c.id AND (hidden=0 OR state=19) "
        "ORDER BY timestamp DESC, id DESC LIMIT 1) WHERE c.id>9 ORDER BY c.id");
  };
  chat(ChatId{10}, "a");
  chat(ChatId{11}, "b");
  MsgId first = msg(ChatId{10}, 100);
  MsgId newest = msg(ChatId{10}, 300);
  MsgId other = msg(ChatId{11}, 200);
  // ASSERT_TRUE leaves only this lambda, so the remaining steps still run after a failed
  // statement.
  auto run = [&](std::string_view q, SqlValues v) { ASSERT_TRUE(sql.execute(q, v)); };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps run in order, each on what the earlier ones left, so they can't be reordered freely.
  // For example, the hidden draft at 800 becomes the newest of chat 10; once sent it is still
  // hidden but no longer a draft, and the newest falls back to the message at 300. The lambdas
  // capture by reference, so later steps see the id newly assigned to newest.
  const Step steps[] = {
      {"older message", [&] { msg(ChatId{10}, 50); }},
      {"equal time, lower id", [&] { msg(ChatId{10}, 300, 16, 0, MsgId{id_value(newest) - 1}); }},
      {"equal time, higher id", [&] { newest = msg(ChatId{10}, 300); }},
      {"hidden row", [&] { msg(ChatId{10}, 900, 16, 1); }},
      {"hidden draft", [&] { msg(ChatId{10}, 800, 19, 1); }},
      {"draft sent", [&] { run("UPDATE msgs SET state=20 WHERE state=19", {}); }},
      {"newest hidden", [&] { run("UPDATE msgs SET hidden=1 WHERE id=?", {newest}); }},
      {"shown again", [&] { run("UPDATE msgs SET hidden=0 WHERE id=?", {newest}); }},
      {"state without effect", [&] { run("UPDATE msgs SET state=13 WHERE chat_id=10", {}); }},
      {"newest moved", [&] { run("UPDATE msgs SET chat_id=11 WHERE id=?", {newest}); }},
      {"old one raised", [&] { run("UPDATE msgs SET timestamp=1000 WHERE id=?", {first}); }},
      {"raised one lowered", [&] { run("UPDATE msgs SET timestamp=1 WHERE id=?", {first}); }},
      {"no time", [&] { run("UPDATE msgs SET timestamp=NULL WHERE id=?", {other}); }},
      {"replaced by a tombstone",
       [&] {
         // The message was moved to chat 11 before. Replacing it under the same id in chat 3 takes
         // it from chat 11 without a DELETE or UPDATE statement, and leaves there only the message
         // whose time was set to NULL.
         run("INSERT OR REPLACE INTO msgs (id, rfc724_mid, timestamp, chat_id) "
             "SELECT ?1, rfc724_mid, timestamp, 3 FROM msgs WHERE id=?1",
             {newest});
       }},
      {"deleted", [&] { run("DELETE FROM msgs WHERE chat_id=10 AND hidden=0 AND id=(SELECT MAX(id) FROM msgs WHERE chat_id=10 AND hidden=0)", {}); }},
      {"all of a chat deleted", [&] { run("DELETE FROM msgs WHERE chat_id=11", {}); }},
      {"chat made after its messages", [&] { msg(ChatId{12}, 70); chat(ChatId{12}, "c"); }},
  };
  // Comparing after each step names the change that broke the reference, which a later step might
  // have repaired.
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(kept(), searched()) << step.what;
  }
  // The list itself reads the kept reference.
  auto l = Chatlist::try_load(*t, 0, {}, {});
  ASSERT_TRUE(l);
  EXPECT_EQ(*l->get_msg_id(0), *last_message_of_chat(*t, *l->get_chat_id(0)));
}

struct SummaryTest : ChatlistTest {
  Chat load(ChatId id) { return *Chat::load_from_db(*t, id); }
  Summary of(MsgId id, ChatId chat) {
    auto s = Chatlist::get_summary_for_chat(*t, load(chat), id);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? *s : Summary{};
  }
  // Unlike msg(), it lets the test choose sender, type and param. The "s" prefix keeps its
  // rfc724_mid values apart from the "m" ones of msg(), as both use one counter.
  MsgId put(ChatId chat, ContactId from, int type, std::string_view text, std::string_view param = "",
            int state = 16, int64_t ts = 100) {
    auto r = sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, state, type, txt, param) "
                        "VALUES (?,?,?,?,?,?,?,?)",
                        {"s" + std::to_string(++mids), chat, from, ts, state, type, text, param});
    return MsgId(static_cast<uint32_t>(**r));
  }
};

// Runs a table of messages through the summary. Chat 10 is one-to-one and chat 11 a group, so the
// same "hi" from Bob has no prefix in the first and a sender prefix in the second.
TEST_F(SummaryTest, PrefixAndText) {
  chat(ChatId{10}, "Bob");
  chat(ChatId{11}, "Group", 120);
  using K = SummaryPrefix::Kind;
  struct Case {
    ChatId chat;
    ContactId from;
    int type, state;
    const char *text, *param;
    std::optional<K> prefix;
    const char* want;
  } cases[] = {
      {ChatId{11}, ContactId{1}, 10, 19, "draft", "", K::Draft, "draft"},
      {ChatId{11}, ContactId{1}, 10, 26, "info", "S=4", std::nullopt, "info"},
      {ChatId{11}, ContactId{1}, 71, 26, "", "", std::nullopt, "\U0001F4DE Outgoing call"},
      // A call's outcome where it has one; an incoming call never sent in time rang out.
      {ChatId{11}, ContactId{1}, 71, 26, "", "E=1\nH=5", std::nullopt, "\U0001F4DE Outgoing call"},
      {ChatId{11}, ContactId{1}, 71, 26, "", "H=1\nF=1", std::nullopt, "\U0001F4DE Canceled call"},
      {ChatId{11}, ContactId{1}, 71, 26, "", "H=1", std::nullopt, "\U0001F4DE Declined call"},
      {ChatId{10}, ContactId{10}, 71, 16, "", "E=1", std::nullopt, "\U0001F4DE Incoming call"},
      {ChatId{10}, ContactId{10}, 71, 16, "", "", std::nullopt, "\U0001F4DE Missed call"},
      {ChatId{11}, ContactId{1}, 20, 26, "", "", K::Me, "\U0001F4F7 Image"},
      {ChatId{10}, ContactId{10}, 10, 16, "hi", "", std::nullopt, "hi"},
      {ChatId{11}, ContactId{10}, 10, 16, "hi", "O=Robert", K::Sender, "hi"},
      {ChatId{11}, ContactId{10}, 10, 16, "", "a=1", K::Sender, "Forwarded: "},
      {ChatId{11}, ContactId{10}, 10, 16, "", "q=quoted", K::Sender, "Reply"},
      {ChatId{10}, ContactId{10}, 10, 16, "a\n\n  b ", "", std::nullopt, "a b"},
      {ChatId{10}, ContactId{10}, 23, 16, "", "", std::nullopt, "Sticker"},
      {ChatId{10}, ContactId{10}, 23, 16, "hi", "", std::nullopt, "Sticker \u2013 hi"},
      {ChatId{10}, ContactId{10}, 21, 16, "ha", "", std::nullopt, "GIF \u2013 ha"},
      {ChatId{10}, ContactId{10}, 60, 16, "", "f=$BLOBDIR/r.pdf\nv=report.pdf", std::nullopt,
       "\U0001F4CE report.pdf"},
      {ChatId{10}, ContactId{10}, 60, 16, " \n ", "v=report.pdf", std::nullopt,
       "\U0001F4CE report.pdf \u2013"},
      {ChatId{10}, ContactId{10}, 40, 16, "listen", "v=song.mp3", std::nullopt,
       "\U0001F3B5 song.mp3 \u2013 listen"},
      {ChatId{10}, ContactId{10}, 10, 16, "ignored", "S=9", std::nullopt, "Location"},
      {ChatId{10}, ContactId{10}, 80, 16, "", "", std::nullopt, "ErrWebxdcName"},
      {ChatId{10}, ContactId{10}, 80, 16, "t", "", std::nullopt, "ErrWebxdcName \u2013 t"},
      {ChatId{10}, ContactId{10}, 90, 16, "", "", std::nullopt, "\U0001F464"},
      {ChatId{10}, ContactId{10}, 90, 16, "", "4=Ann", std::nullopt, "\U0001F464 Ann"},
  };
  for (const auto& c : cases) {
    auto s = of(put(c.chat, c.from, c.type, c.text, c.param, c.state), c.chat);
    EXPECT_EQ(s.text, c.want) << c.text << " " << c.param;
    EXPECT_EQ(s.prefix ? std::optional(s.prefix->kind) : std::nullopt, c.prefix) << c.want;
    // The name given by "O=" in the message's param wins over the contact's own name, Bob.
    if (c.prefix == K::Sender) {
      EXPECT_EQ(s.prefix->text, std::string_view(c.param) == "O=Robert" ? "Robert" : "Bob");
    }
    // Clears the table, so that each case is summarised with no other message present.
    ASSERT_TRUE(sql.execute("DELETE FROM msgs"));
  }
}

TEST_F(SummaryTest, ThumbnailsTimesAndSpecialEntries) {
  chat(ChatId{10}, "Bob");
  MsgId img = put(ChatId{10}, ContactId{10}, 20, "", "f=$BLOBDIR/a.jpg");
  auto s = of(img, ChatId{10});
  // The $BLOBDIR prefix in the param is replaced by the account's blob directory.
  EXPECT_EQ(s.thumbnail_path, (t->get_blobdir() / "a.jpg").string());
  EXPECT_EQ(s.timestamp, 100);
  ASSERT_TRUE(sql.execute("UPDATE msgs SET timestamp_sent=90 WHERE id=?", {img}));
  // Once timestamp_sent is set, it is used in place of timestamp: 90 and not 100.
  EXPECT_EQ(of(img, ChatId{10}).timestamp, 90);
  // A file path that doesn't start with $BLOBDIR gives no thumbnail.
  EXPECT_FALSE(
      of(put(ChatId{10}, ContactId{10}, 20, "", "f=/elsewhere/a.jpg"), ChatId{10}).thumbnail_path);
  EXPECT_EQ(of(put(ChatId{10}, ContactId{10}, 80, ""), ChatId{10}).thumbnail_path,
            "webxdc-icon://last-msg-id");

  // Chat 6 is the archive link, whose summary stays empty even when a message id is passed.
  EXPECT_EQ(of(img, ChatId{6}).text, "");
  auto none = Chatlist::get_summary_for_chat(*t, load(ChatId{10}), std::nullopt);
  EXPECT_EQ(none->text, "No messages.");
  EXPECT_EQ(none->timestamp, 0);
}

TEST_F(SummaryTest, LastReactionOverlay) {
  chat(ChatId{10}, "Bob");
  MsgId img = put(ChatId{10}, ContactId{1}, 20, "");
  MsgId last = put(ChatId{10}, ContactId{10}, 10, "later", "", 16, 200);
  ASSERT_TRUE(sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, 1, ?)",
                          {img, "\xF0\x9F\x91\x8D"}));
  // Stores the last reaction in the chat's param: "y" its time, "Y" the message reacted to and "1"
  // the contact who reacted.
  auto with = [&](int64_t at, ContactId by) {
    ASSERT_TRUE(sql.execute("UPDATE chats SET param=? WHERE id=10",
                            {"y=" + std::to_string(at) + "\nY=" + std::to_string(id_value(img)) +
                             "\n1=" + std::to_string(id_value(by))}));
  };
  // The newest message is at 200 too, and a reaction has to be later than that to replace the
  // summary.
  with(200, ContactId{1});
  EXPECT_EQ(of(last, ChatId{10}).text, "later");  // not newer than the message
  with(201, ContactId{1});
  auto s = of(last, ChatId{10});
  EXPECT_EQ(s.text, "You reacted \xF0\x9F\x91\x8D to \"\U0001F4F7 Image\"");
  EXPECT_FALSE(s.prefix);
  EXPECT_FALSE(s.thumbnail_path);
  // The time stays that of the newest message, 200, and doesn't become the reaction's 201.
  EXPECT_EQ(s.timestamp, 200);
  with(201, ContactId{10});  // Bob has no reaction row: the ordinary summary
  EXPECT_EQ(of(last, ChatId{10}).text, "later");
  // The param still names Bob at 201, so adding his reaction row is enough to bring the overlay
  // back.
  ASSERT_TRUE(sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, 10, 'x')", {img}));
  EXPECT_EQ(of(last, ChatId{10}).text, "Bob reacted x to \"\U0001F4F7 Image\"");
}

// The limit is 500 characters plus the five of "[...]". A text of 505 is left whole, as cutting it
// wouldn't make it shorter, and 506 is the first length to be cut.
TEST(SummaryQuote, Truncation) {
  Summary s;
  s.text = std::string(505, 'a');
  EXPECT_EQ(s.truncated_text(), s.text);
  s.text = std::string(506, 'a');
  EXPECT_EQ(s.truncated_text(), std::string(500, 'a') + "[...]");
  // The cut goes back to the last space within the limit, here after the 300 letters a, and so
  // drops the whole second word.
  s.text = std::string(300, 'a') + " " + std::string(300, 'b');
  EXPECT_EQ(s.truncated_text(), std::string(300, 'a') + " [...]");
}

}  // namespace
}  // namespace avelin
