/*
 * Checks message deletion timers against a test context with an SQL database: their texts, storing
 * them per chat, starting them on messages, the deletion passes and the background loop that runs
 * them. The Ephemeral fixture prepares one contact with a chat and turns queued events into short
 * strings, so a test can compare both the rows left behind and what was announced. Reading events
 * consumes them, so tests call events() once before the step they want to observe. Loop adds a
 * runtime and an interrupt channel and runs the loop as a task that has to end before the fixture
 * is destroyed.
 */
#include "ephemeral/ephemeral.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "scheduler/scheduler.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

struct Ephemeral : ::testing::Test {
  testing::TestContext t;
  Sql& sql = t->sql;
  std::vector<Event> seen;

  Ephemeral() {
    // Announcements are real sends: they need a configured address.
    EXPECT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
    // Contact and chat share the number 10, and the chats_contacts row joins them. Chat type 100
    // is Chattype::Single.
    EXPECT_TRUE(sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'Bob', 'bob@x.org')"));
    EXPECT_TRUE(sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Bob')"));
    EXPECT_TRUE(sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (10, 10)"));
  }
  // Writes the message row directly, without any receiving code. A nonzero due also gives the row
  // a 60-second timer, while due 0 leaves both timer columns at 0, meaning no timer. Sent and
  // received time are both ts; a test that needs them to differ updates the row afterwards. The
  // counter n keeps rfc724_mid distinct: m1@x, m2@x and so on.
  MsgId add(ChatId chat, int64_t ts, int64_t due = 0, int type = 10, uint32_t loc = 0) {
    auto id = sql.insert(
        "INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, timestamp_rcvd, type, "
        "ephemeral_timer, ephemeral_timestamp, location_id) VALUES (?, ?, 10, ?, ?, ?, ?, ?, ?)",
        {"m" + std::to_string(++n) + "@x", chat, ts, ts, type, due ? 60 : 0, due, loc});
    return MsgId(static_cast<uint32_t>(**id));
  }
  // Also works after a deletion, because a deleted message keeps a row under its id and only its
  // chat becomes the trash.
  ChatId chat_of(MsgId id) {
    return *sql.query_value<ChatId>("SELECT chat_id FROM msgs WHERE id=?", {id}).value();
  }
  // Event texts since the last call: "MsgDeleted(10,20)", "MsgsChanged(10,0)", "Webxdc(20)".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    // Empties the queue. Kinds without a branch here, such as ChatlistChanged, are consumed and
    // leave no string. An Info text is cut after its first space; one without a space stays whole,
    // since npos + 1 is 0.
    while (auto e = t.emitter->try_recv()) {
      if (auto* d = std::get_if<event::MsgDeleted>(&e->typ))
        out.push_back("MsgDeleted(" + std::to_string(id_value(d->chat_id)) + "," +
                      std::to_string(id_value(d->msg_id)) + ")");
      else if (auto* m = std::get_if<event::MsgsChanged>(&e->typ))
        out.push_back("MsgsChanged(" + std::to_string(id_value(m->chat_id)) + "," +
                      std::to_string(id_value(m->msg_id)) + ")");
      else if (auto* w = std::get_if<event::WebxdcInstanceDeleted>(&e->typ))
        out.push_back("Webxdc(" + std::to_string(id_value(w->msg_id)) + ")");
      else if (auto* c = std::get_if<event::ChatEphemeralTimerModified>(&e->typ))
        out.push_back("Timer(" + std::to_string(id_value(c->chat_id)) + "," +
                      ephemeral_timer_debug(c->timer) + ")");
      else if (auto* i = std::get_if<event::Info>(&e->typ))
        out.push_back("I: " + i->msg.substr(i->msg.find(' ') + 1));
      else if (auto* w2 = std::get_if<event::Warning>(&e->typ))
        out.push_back("W: " + w2->msg);
    }
    return out;
  }
  int n = 0;
};

TEST(EphemeralTimer, ValuesAndTexts) {
  EXPECT_EQ(ephemeral_timer_from_u32(0), EphemeralTimer{});
  EXPECT_EQ(ephemeral_timer_to_u32(EphemeralTimer{}), 0u);
  EXPECT_EQ(ephemeral_timer_debug(ephemeral_timer_from_u32(60)), "Enabled { duration: 60 }");
  EXPECT_EQ(ephemeral_timer_debug({}), "Disabled");
  testing::TestContext t;
  // Values around each change of unit. 90 s is 90 / 6 = 15 tenths of a minute, so 1.5. 61 s is
  // 10.17 tenths, rounded to 10 and printed as 1, yet it takes the plural text because singular
  // texts need an exact hour, day or week, or the range around a year. 2592000 s is 42.86 tenths
  // of a week, rounded to 43, so 4.3 weeks.
  struct Case {
    uint32_t d;
    const char* text;
  } cases[] = {
      {60, "60 s"},        {61, "1 minutes"},   {90, "1.5 minutes"},  {3599, "60 minutes"},
      {3600, "1 hour"},    {3601, "1 hours"},   {86399, "24 hours"},  {86400, "1 day"},
      {172800, "2 days"},  {604800, "1 week"},  {604801, "1 weeks"},  {2592000, "4.3 weeks"},
      {31622400, "1 year"}, {31708801, "52.4 weeks"}, {1, "1 s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ephemeral_timer_change_text(*t, ephemeral_timer_from_u32(c.d), ContactId{1}),
              std::string("You set message deletion timer to ") + c.text + ".")
        << c.d;
  EXPECT_EQ(ephemeral_timer_change_text(*t, {}, ContactId{1}),
            "You disabled message deletion timer.");
  // Texts for contact 1, the user's own, carry no name. From here on another contact sets the
  // timer, and the text needs that contact's stored name.
  ASSERT_TRUE(t->sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'Bob', 'bob@x.org')"));
  EXPECT_EQ(ephemeral_timer_change_text(*t, ephemeral_timer_from_u32(7200), ContactId{10}),
            "Message deletion timer is set to 2 hours by Bob.");
  EXPECT_EQ(ephemeral_timer_change_text(*t, {}, ContactId{10}),
            "Message deletion timer is disabled by Bob.");
}

TEST_F(Ephemeral, LoadForChatRange) {
  // The column can hold more than a duration can: NULL loads as disabled and 4294967295 is the
  // largest valid value. Its neighbour 4294967296 and the negative -1 must give an error instead
  // of wrapping around to some other duration.
  ASSERT_TRUE(sql.execute("INSERT INTO chats (id, type, ephemeral_timer) VALUES (20, 100, NULL), "
                          "(21, 100, 4294967295), (22, 100, -1), (23, 100, 4294967296)"));
  EXPECT_EQ(*ephemeral_timer_load_for_chat(*t, ChatId{20}), EphemeralTimer{});
  EXPECT_EQ(ephemeral_timer_load_for_chat(*t, ChatId{21})->duration, 4294967295u);
  EXPECT_FALSE(ephemeral_timer_load_for_chat(*t, ChatId{22}));
  EXPECT_FALSE(ephemeral_timer_load_for_chat(*t, ChatId{23}));
  EXPECT_EQ(ephemeral_timer_load_for_chat(*t, ChatId{99}).error().to_string(),
            "Chat Chat#99 not found");
}

TEST_F(Ephemeral, SetTimer) {
  // Drops what the fixture's setup has queued, so that the emptiness check below sees only this
  // test's events.
  events();
  // Unchanged: nothing at all, also for a special chat.
  EXPECT_TRUE(testing::run_task(set_chat_ephemeral_timer(*t, ChatId{10}, {})));
  EXPECT_TRUE(testing::run_task(set_chat_ephemeral_timer(*t, ChatId{6}, {})));
  // Chat 6 is special, but only a real change gets as far as that check: setting disabled over
  // disabled just above returned early with success.
  EXPECT_EQ(testing::run_task(set_chat_ephemeral_timer(*t, ChatId{6}, ephemeral_timer_from_u32(5)))
                .error()
                .to_string(),
            "Invalid chat ID");
  EXPECT_TRUE(events().empty());

  // An unpromoted group: stored and announced by event, no message.
  ASSERT_TRUE(sql.execute("INSERT INTO chats (id, type, name, param) VALUES (20, 120, 'G', 'U=1')"));
  ASSERT_TRUE(
      testing::run_task(set_chat_ephemeral_timer(*t, ChatId{20}, ephemeral_timer_from_u32(60))));
  EXPECT_EQ(events(), std::vector<std::string>{"Timer(20,Enabled { duration: 60 })"});
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id=20"), 0u);

  // A promoted chat: the announcement goes out with command 10.
  ASSERT_TRUE(testing::run_task(
      set_chat_ephemeral_timer(*t, ChatId{10}, ephemeral_timer_from_u32(604800))));
  // The fixture puts no message into chat 10, so the only row there is the announcement.
  auto row = sql.query_row("SELECT txt, param FROM msgs WHERE chat_id=10", {},
                           [](const Row& r) -> Result<std::pair<std::string, std::string>> {
                             AV_TRY(auto txt, r.get<std::string>(0));
                             AV_TRY(auto param, r.get<std::string>(1));
                             return std::pair{txt, param};
                           });
  ASSERT_TRUE(row);
  EXPECT_EQ(row->first, "You set message deletion timer to 1 week.");
  EXPECT_NE(row->second.find("S=10"), std::string::npos) << row->second;

  // A promoted group the user cannot write to: the timer stays, the failure is returned.
  ASSERT_TRUE(sql.execute("INSERT INTO chats (id, type, name) VALUES (21, 120, 'Left')"));
  auto r =
      testing::run_task(set_chat_ephemeral_timer(*t, ChatId{21}, ephemeral_timer_from_u32(60)));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("Cannot send to"), std::string::npos) << r.error().to_string();
  // The timer is written before the send and is not rolled back when the send fails.
  EXPECT_EQ(ephemeral_timer_load_for_chat(*t, ChatId{21})->duration, 60u);
}

TEST_F(Ephemeral, StartersOnlyMoveEarlier) {
  const int64_t now = 1'700'000'000;
  // Holds the clock still, so that due times can be compared exactly with now + 60.
  test_clock::Scope clock(now);
  MsgId none = add(ChatId{10}, now);
  MsgId later = add(ChatId{10}, now, now + 1000);  // timer 60: moves to now + 60
  MsgId early = add(ChatId{10}, now, now + 10);
  auto& sched = t->scheduler();
  uint64_t before = sched.ephemeral_interrupts.load();
  // Starting computes now + 60 for the rows with a timer and stores it only if that is earlier
  // than the present due time. So later moves from now + 1000 to now + 60, early keeps now + 10,
  // and none stays at 0.
  ASSERT_TRUE(start_ephemeral_timers_msgids(*t, {none, later, early}));
  auto due = [&](MsgId id) { return *sql.query_value<int64_t>("SELECT ephemeral_timestamp FROM msgs WHERE id=?", {id}).value(); };
  EXPECT_EQ(due(none), 0);
  EXPECT_EQ(due(later), now + 60);
  EXPECT_EQ(due(early), now + 10);
  // The whole batch causes a single wake-up of the loop, not one per message.
  EXPECT_EQ(sched.ephemeral_interrupts.load(), before + 1);
  // A repeated start finds nothing to move, as now + 60 is not earlier than itself, and therefore
  // must not wake the loop again.
  ASSERT_TRUE(start_ephemeral_timers_msgids(*t, {none, later, early}));
  EXPECT_EQ(sched.ephemeral_interrupts.load(), before + 1);
  ASSERT_TRUE(msg_start_ephemeral_timer(*t, none));  // no timer: no wake-up
  EXPECT_EQ(sched.ephemeral_interrupts.load(), before + 1);
}

TEST_F(Ephemeral, DeletesDueMessagesIntoTombstones) {
  const int64_t now = 1'700'000'000;
  // A point with independent=1 is deleted together with its message. One with independent=0
  // belongs to a stream and outlives the message that refers to it.
  auto loc = sql.insert("INSERT INTO locations (independent, timestamp) VALUES (1, 5)");
  auto streamed = sql.insert("INSERT INTO locations (independent, timestamp) VALUES (0, 5)");
  MsgId a = add(ChatId{10}, 100, now - 1, 10, uint32_t(**loc));
  // Due exactly now, which already counts as expired; not_yet is one second later and stays. Type
  // 80 is what leads to the additional Webxdc event.
  MsgId app = add(ChatId{10}, 100, now, 80, uint32_t(**streamed));
  MsgId not_yet = add(ChatId{10}, 100, now + 1);
  events();
  ASSERT_TRUE(delete_expired_messages(*t, now));
  EXPECT_EQ(chat_of(a), kTrashChatId);
  EXPECT_EQ(chat_of(app), kTrashChatId);
  EXPECT_EQ(chat_of(not_yet), ChatId{10});
  // The trashed row still carries its rfc724_mid.
  auto mid = sql.query_value<std::string>("SELECT rfc724_mid FROM msgs WHERE id=?", {a});
  EXPECT_EQ(**mid, "m1@x");
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM locations"), 1u);  // the streamed point stays
  auto ev = events();
  // Only log lines of kind Info are removed. A warning would stay in the list and fail the
  // comparison, which also fixes the order: one MsgDeleted per message, one MsgsChanged for the
  // chat, then the Webxdc event.
  std::erase_if(ev, [](const std::string& s) { return s.starts_with("I: "); });
  EXPECT_EQ(ev, (std::vector<std::string>{"MsgDeleted(10," + std::to_string(id_value(a)) + ")",
                                          "MsgDeleted(10," + std::to_string(id_value(app)) + ")",
                                          "MsgsChanged(10,0)",
                                          "Webxdc(" + std::to_string(id_value(app)) + ")"}));
}

TEST_F(Ephemeral, DeviceAgeSparesSpecialOwnAndDeviceChats) {
  const int64_t now = 1'700'000'000;
  test_clock::Scope clock(now);
  // Contact 1 is the user and contact 5 the device contact; the age rule spares both of these
  // chats.
  ChatId own = ChatIdBlocked::get_for_contact(*t, ContactId{1}, Blocked::Not)->id;
  ChatId device = ChatIdBlocked::get_for_contact(*t, ContactId{5}, Blocked::Not)->id;
  ASSERT_TRUE(t->set_config(Config::DeleteDeviceAfter, "3600"));
  MsgId old = add(ChatId{10}, now - 4000);
  MsgId in_own = add(own, now - 4000);
  MsgId in_device = add(device, now - 4000);
  MsgId in_special = add(ChatId{6}, now - 4000);
  MsgId fresh_rcvd = add(ChatId{10}, now - 4000);
  // Sent long ago but received just now. Its age counts from the received time, so it falls due at
  // now + 3600 and survives this pass.
  ASSERT_TRUE(sql.execute("UPDATE msgs SET timestamp_rcvd=? WHERE id=?", {now, fresh_rcvd}));
  // The earliest due time is the one the pass removes, never the spared ones'.
  EXPECT_EQ(next_expiry(*t), now - 4000 + 3600);
  // With a limit of 3600 seconds, old fell due at now - 400. The three spared messages are just as
  // old, so only their chats keep them.
  ASSERT_TRUE(delete_expired_messages(*t, now));
  EXPECT_EQ(chat_of(old), kTrashChatId);
  for (MsgId kept : {in_own, in_device, in_special, fresh_rcvd}) EXPECT_NE(chat_of(kept), kTrashChatId);
  EXPECT_EQ(next_expiry(*t), now + 3600);  // only fresh_rcvd is left to age
}

TEST_F(Ephemeral, FirstDeleteDeviceAfterDeletesInBatches) {
  const int64_t now = 1'700'000'000;
  // A single transaction inserts all rows, and the first failing insert ends the loop with its
  // error.
  ASSERT_TRUE(sql.transaction([&](Connection& c) -> Result<void> {
    for (int i = 0; i < 1200; ++i)
      AV_CHECK(c.execute("INSERT INTO msgs (rfc724_mid, chat_id, timestamp, timestamp_rcvd) "
                         "VALUES (?, 10, 100, 100)", {"b" + std::to_string(i)}));
    return ok();
  }));
  ASSERT_TRUE(t->set_config(Config::DeleteDeviceAfter, "60"));
  events();
  // The messages have no timer of their own and expire by age alone. 1200 of them make batches of
  // 500, 500 and 200, hence three events below.
  ASSERT_TRUE(delete_expired_messages(*t, now));
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id=10"), 0u);
  auto ev = events();
  std::erase_if(ev, [](const std::string& s) { return s.starts_with("I: "); });
  // One reload per batch of 500 instead of 1200 single events.
  EXPECT_EQ(ev, std::vector<std::string>(3, "MsgsChanged(10,0)"));
}

TEST_F(Ephemeral, DeletesExpiredStreamPoints) {
  const int64_t now = 1'700'000'000;
  ASSERT_TRUE(sql.execute("INSERT INTO locations (independent, timestamp) VALUES (0, ?), (0, ?), (1, ?)",
                          {now - 100, now - 10, now - 100}));
  // Without DeleteDeviceAfter no point expires, however old it is.
  ASSERT_TRUE(delete_expired_locations(*t, now));
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM locations"), 3u);
  ASSERT_TRUE(t->set_config(Config::DeleteDeviceAfter, "60"));
  // The limit of 60 seconds puts the cutoff at now - 60. Only the stream point at now - 100 goes:
  // the one at now - 10 is too young, and the independent one is exempt despite its age.
  ASSERT_TRUE(delete_expired_locations(*t, now));
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM locations"), 2u);
}

// Runs ephemeral_loop on a runtime of its own. Tests set up their rows and settings before
// start(), so that the first pass already finds them.
struct Loop : Ephemeral {
  async::Runtime rt;
  async::InterruptChannel ch;
  std::optional<async::TaskHandle<void>> task;
  void start() {
    rt.start();
    task = async::spawn(rt.executor(), ephemeral_loop(*t, ch));
  }
  // Waits until the loop waits on its channel and returns the log lines so far.
  std::vector<std::string> idle() {
    std::vector<std::string> out;
    // One waiter on the channel means the loop has finished its work and is blocked in receive.
    // Events are gathered on each poll, because events() consumes them.
    async::testing::eventually([&] {
      auto e = events();
      out.insert(out.end(), e.begin(), e.end());
      return ch.receive_waiters() == 1;
    });
    // The loop may still have logged between the last read and its wait. Now that it is waiting,
    // this read picks up the rest.
    auto e = events();
    out.insert(out.end(), e.begin(), e.end());
    return out;
  }
  // Stops the task and waits for its end before the members and the context of the base fixture
  // are destroyed, since the loop uses them. A test that has already waited resets task, which
  // skips this.
  ~Loop() {
    if (task) {
      task->abort();
      (void)task->wait();
    }
  }
};

// Searches for a part of an event string, so callers can leave out the prefix and any varying
// text.
bool has(const std::vector<std::string>& ev, std::string_view s) {
  return std::ranges::any_of(ev, [&](const std::string& e) { return e.find(s) != std::string::npos; });
}

TEST_F(Loop, DeletesWhatIsDueAndWaitsADayOtherwise) {
  // The loop runs on real time here, so the due time is taken relative to the actual clock.
  const int64_t now = unix_time_now();
  MsgId due = add(ChatId{10}, 100, now - 5);
  start();
  auto ev = idle();
  EXPECT_TRUE(has(ev, "MsgDeleted(10," + std::to_string(id_value(due)) + ")"));
  // Once the due message is gone nothing else is scheduled, and the loop falls back to its longest
  // wait of one day.
  EXPECT_TRUE(has(ev, "Ephemeral loop waiting for deletion in 24h 0m 0s or interrupt"));
  // An interrupt recomputes the wake-up without a pass.
  ch.send();
  ev = idle();
  EXPECT_FALSE(has(ev, "Attempting to delete"));
  ch.close();
  // Closing the channel is a regular end, so the task reports success, unlike a cancelled one.
  EXPECT_TRUE(task->wait());
  task.reset();
  EXPECT_TRUE(has(events(), "Interrupt channel closed, ephemeral loop exits now"));
}

TEST_F(Loop, StaysIdleWithAnUndeletableOldMessage) {
  ASSERT_TRUE(t->set_config(Config::DeleteDeviceAfter, "60"));
  MsgId spared = add(ChatId{6}, 100);  // a special chat: the age rule never deletes it
  start();
  auto ev = idle();
  // By age alone the message was due at 160, far in the past. If it counted for the wake-up, the
  // loop would find work due again after each pass and never come to rest.
  EXPECT_TRUE(has(ev, "waiting for deletion in 24h 0m 0s")) << ::testing::PrintToString(ev);
  EXPECT_EQ(chat_of(spared), ChatId{6});
}

TEST_F(Loop, WaitsAfterAFailedPass) {
  add(ChatId{10}, 100, unix_time_now() - 5);
  // Chat 3 is the trash. Refusing rows there makes the deletion pass fail while the message stays
  // due.
  ASSERT_TRUE(sql.execute("CREATE TRIGGER no_trash BEFORE INSERT ON msgs WHEN NEW.chat_id=3 "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  start();
  auto ev = idle();
  EXPECT_TRUE(has(ev, "refused"));
  // The message is still overdue, so waiting for its due time would mean retrying at once. After a
  // failure the loop pauses for 30 seconds instead.
  EXPECT_TRUE(has(ev, "waiting for deletion in 0h 0m 30s")) << ::testing::PrintToString(ev);
}

TEST_F(Loop, StopsWhenItsTaskIsCancelled) {
  start();
  // Lets the loop reach its wait first, so the cancellation hits it while it is blocked.
  idle();
  task->abort();
  EXPECT_FALSE(task->wait());
  task.reset();
}

}  // namespace
}  // namespace avelin
