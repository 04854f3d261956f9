/*
 * Runs markseen_msgs against a test database and checks message states, queued flags and receipts,
 * wake-ups, events and the LastMsgId mark. Each test builds a SeenFixture, adds messages and makes
 * the call. Tests that compare events first read them once to clear those left by the setup, since
 * reading empties the list.
 */
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "context/info/context_info.hpp"
#include "message/message.hpp"
#include "message/message_test_util.hpp"
#include "scheduler/scheduler.hpp"

namespace avelin {
namespace {

using testing::MsgFixture;

// Adds a chat with blocked 2 and an archived one beside chat 10, where messages go by default, and
// turns receipts on.
struct SeenFixture : MsgFixture {
  SeenFixture() {
    exec("INSERT INTO chats (id, type, name, blocked) VALUES (12, 100, 'Request', 2)");
    exec("INSERT INTO chats (id, type, name, archived) VALUES (13, 100, 'Archived', 1)");
    EXPECT_TRUE(t->set_config(Config::MdnsEnabled, "1"));
  }
  MessageState state(MsgId id) { return Message::load_from_db(*t, id)->state; }
  int64_t count(std::string_view q) { return static_cast<int64_t>(*sql.count(q)); }
  // Stands for one copy on the server; without it markseen_on_imap_table finds no id to queue. The
  // count plus one gives each copy its own uid.
  void server_copy(std::string_view mid) {
    exec(
        "INSERT INTO imap (transport_id, rfc724_mid, folder, uid, uidvalidity, target) VALUES (1, "
        "?, 'INBOX', (SELECT COUNT(*) + 1 FROM imap), 1, "
        "'INBOX')",
        {mid});
  }
};

TEST(Markseen, FreshMessageWithReadReceipt) {
  SeenFixture f;
  MsgId id = f.add_msg("r@x", ContactId{10}, MessageState::InFresh, "r=1");
  f.server_copy("r@x");
  f.events();
  ASSERT_TRUE(markseen_msgs(*f.t, {id}));
  EXPECT_EQ(f.state(id), MessageState::InSeen);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM imap_markseen"), 1);
  auto mdn = *f.sql.query_row("SELECT msg_id, from_id, rfc724_mid FROM smtp_mdns", {},
                              [](const Row& r) -> Result<std::string> {
                                return std::to_string(*r.get<int64_t>(0)) + "|" +
                                       std::to_string(*r.get<int64_t>(1)) + "|" +
                                       *r.get<std::string>(2);
                              });
  EXPECT_EQ(mdn, std::to_string(id_value(id)) + "|10|r@x");
  auto ev = f.events();
  EXPECT_TRUE(testing::has_event_ending(ev, "Seen message " + msg_id_str(id) + "."));
  // Empty because the events call above has already taken everything.
  EXPECT_EQ(f.change_events(), std::vector<std::string>{});
  std::vector<std::string> changes;
  // Entries with a colon as second character, like the log line checked above, are left out.
  for (auto& e : ev)
    if (e[1] != ':' && e != "other") changes.push_back(e);
  EXPECT_EQ(changes, (std::vector<std::string>{"MsgsNoticed(10)", "ChatlistItemChanged(10)"}));
  EXPECT_EQ(*f.t->get_config(Config::LastMsgId), std::to_string(id_value(id)));
  EXPECT_EQ(f.t->scheduler().smtp_interrupts.load(), 1u);
}

// Six messages take different paths in one call: a blocked chat and a system message lose the
// receipt, a partial one stops at noticed, and seen, outgoing and trashed ones stay as they are.
TEST(Markseen, WhoGetsWhat) {
  SeenFixture f;
  MsgId request = f.add_msg("q@x", ContactId{10}, MessageState::InFresh, "r=1", ChatId{12});
  MsgId system = f.add_msg("s@x", ContactId{10}, MessageState::InFresh, "r=1\nS=4");
  MsgId partial = f.add_msg("p@x", ContactId{10}, MessageState::InFresh, "r=1");
  f.exec("UPDATE msgs SET download_state=10 WHERE id=?", {partial});
  MsgId seen = f.add_msg("already@x", ContactId{10}, MessageState::InSeen, "r=1", ChatId{13});
  MsgId outgoing = f.add_msg("o@x", ContactId{1}, MessageState::OutDelivered, "", ChatId{13});
  MsgId trashed = f.add_msg("t@x");
  ASSERT_TRUE(insert_tombstone(*f.t, trashed, true));
  for (auto mid : {"q@x", "s@x", "p@x"})
    f.server_copy(mid);
  f.events();
  ASSERT_TRUE(markseen_msgs(*f.t, {request, system, partial, seen, outgoing, trashed}));
  EXPECT_EQ(f.state(request), MessageState::InSeen);
  EXPECT_EQ(f.state(system), MessageState::InSeen);
  EXPECT_EQ(f.state(partial), MessageState::InNoticed);
  EXPECT_EQ(f.state(seen), MessageState::InSeen);
  EXPECT_EQ(f.state(outgoing), MessageState::OutDelivered);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM smtp_mdns"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM imap_markseen"), 2);  // not the partial one
  EXPECT_EQ(f.t->scheduler().smtp_interrupts.load(), 0u);
  // The system and partial messages share chat 10 and so one pair of events; chat 13 gets none
  // because nothing in it changed.
  EXPECT_EQ(f.change_events(),
            (std::vector<std::string>{"MsgsNoticed(10)", "ChatlistItemChanged(10)",
                                      "MsgsNoticed(12)", "ChatlistItemChanged(12)"}));
}

// The receipt is asked for with r=1, so only the switched-off setting holds it back. The message
// starts as noticed, which becomes seen just like fresh.
TEST(Markseen, MdnsSwitchedOff) {
  SeenFixture f;
  ASSERT_TRUE(f.t->set_config(Config::MdnsEnabled, "0"));
  MsgId id = f.add_msg("r@x", ContactId{10}, MessageState::InNoticed, "r=1");
  ASSERT_TRUE(markseen_msgs(*f.t, {id}));
  EXPECT_EQ(f.state(id), MessageState::InSeen);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM smtp_mdns"), 0);
}

TEST(Markseen, ArchivedChatAndLastMsgId) {
  SeenFixture f;
  MsgId id = f.add_msg("a@x", ContactId{10}, MessageState::InFresh, "", ChatId{13});
  // The mark starts ahead of the message, and the call must not lower it.
  ASSERT_TRUE(f.t->set_config(Config::LastMsgId, std::to_string(id_value(id) + 5)));
  f.events();
  ASSERT_TRUE(markseen_msgs(*f.t, {id}));
  EXPECT_EQ(*f.t->get_config(Config::LastMsgId), std::to_string(id_value(id) + 5));
  EXPECT_EQ(f.change_events(), (std::vector<std::string>{
                                   "MsgsNoticed(13)", "ChatlistItemChanged(13)", "MsgsChanged(6,0)",
                                   "ChatlistChanged", "ChatlistItemChanged(6)"}));
  // An id past the newest message moves the mark no further than that message.
  ASSERT_TRUE(f.t->set_config(Config::LastMsgId, "0"));
  ASSERT_TRUE(markseen_msgs(*f.t, {MsgId{id_value(id) + 50}}));
  EXPECT_EQ(*f.t->get_config(Config::LastMsgId), std::to_string(id_value(id)));
  // The new message gets a higher id than the mark, so it is still offered; a mark at id + 50
  // would hide it.
  MsgId later = f.add_msg("b@x", ContactId{10}, MessageState::InFresh, "", ChatId{13});
  auto next = get_next_msgs(*f.t);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, std::vector<uint32_t>{uint32_t(id_value(later))});

  // With the setting removed, an empty list must leave it unset instead of writing 0.
  ASSERT_TRUE(f.t->set_config(Config::LastMsgId, std::nullopt));
  ASSERT_TRUE(markseen_msgs(*f.t, {}));
  EXPECT_FALSE(*f.t->get_config(Config::LastMsgId));
}

TEST(Markseen, StartsTimers) {
  SeenFixture f;
  MsgId timed = f.add_msg("e@x");
  f.exec("UPDATE msgs SET ephemeral_timer=60 WHERE id=?", {timed});
  MsgId plain = f.add_msg("n@x");
  ASSERT_TRUE(markseen_msgs(*f.t, {timed, plain}));
  auto ts = *f.sql.query_value<int64_t>("SELECT ephemeral_timestamp FROM msgs WHERE id=?", {timed});
  EXPECT_GT(*ts, 60);
  EXPECT_EQ(f.t->scheduler().ephemeral_interrupts.load(), 1u);
  // A timer of 0 is left out by the update, so no deadline appears even though the id was passed
  // along.
  EXPECT_EQ(
      **f.sql.query_value<int64_t>("SELECT ephemeral_timestamp FROM msgs WHERE id=?", {plain}), 0);
}

}  // namespace
}  // namespace avelin
