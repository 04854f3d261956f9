// Usage statistics without a network: the shut gate, the schedule, the message counts, the
// report, the switch and the configuration setter's statistics steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "configure/config_setter.hpp"
#include "context/context.hpp"
#include "contact-tools/address.hpp"
#include "e2ee/key.hpp"
#include "sql/sql.hpp"
#include "stats/stats.hpp"
#include "stats/stats_bodies.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::TestContext;

using testing::run_task;

// The fixed time of the clock tests, in seconds; stored times are expected as this exact number.
constexpr int64_t kNow = 1'800'000'000;

// Counts rows with a query given as text. A failed query fails the test and gives -1, which no
// real count can equal.
int64_t count(const Context& ctx, const std::string& sql) {
  auto n = ctx.sql.count(sql);
  EXPECT_TRUE(n) << n.error().to_string();
  return n ? static_cast<int64_t>(*n) : -1;
}

// Reads the stored text of a key as it stands in the table, so an unset key shows as none.
std::optional<std::string> raw(const Context& ctx, std::string_view key) {
  auto v = ctx.sql.get_raw_config(key);
  EXPECT_TRUE(v) << v.error().to_string();
  return v ? *v : std::nullopt;
}

// Every statistics row and key of the account, as one text to compare before and after.
std::string stats_state(const Context& ctx) {
  std::string out;
  // Configuration keys enter with their values, so a new, removed or changed key that starts with
  // "stats" alters the text.
  auto rows = ctx.sql.query_list(
      "SELECT keyname || '=' || value FROM config WHERE keyname LIKE 'stats%' ORDER BY keyname",
      {}, [](const Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(rows);
  for (const auto& r : rows.value_or(std::vector<std::string>{})) out += r + "\n";
  // Tables enter by row count. Contacts, chats, messages and the send queue are included because
  // importing the bot or sending a report would add rows there.
  for (const char* table :
       {"stats_msgs", "stats_securejoin_sources", "stats_securejoin_uipaths",
        "stats_securejoin_invites", "stats_sending_enabled_events",
        "stats_sending_disabled_events", "contacts", "chats", "msgs", "smtp"})
    out += std::string(table) + ":" + std::to_string(count(ctx, std::string("SELECT COUNT(*) FROM ") + table)) + "\n";
  return out;
}

// Account rows written directly: the statistics read only a few columns.
struct Fixture {
  TestContext t;
  Context& ctx() { return *t; }

  // The verifier decides the class: 0 is nobody, 1 is the user, another id is the contact that
  // vouched. A contact with an empty fingerprint has no key. Ids are chosen by the test and start
  // at 10, above the special ones.
  void contact(uint32_t id, std::string addr, std::string fingerprint, uint32_t verifier,
               uint32_t origin = 0x100, bool bot = false, int64_t last_seen = 0) {
    auto r = t->sql.execute(
        "INSERT INTO contacts (id, name, addr, origin, fingerprint, verifier, last_seen, is_bot) "
        "VALUES (?, '', ?, ?, ?, ?, ?, ?)",
        {id, addr, origin, fingerprint, verifier, last_seen, bot});
    // ASSERT_TRUE returns from this helper only; the test is marked as failed but goes on with its
    // next line.
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // Members are written exactly as given. The user, contact 1, is a member only where a test lists
  // it, and a chat with no one else in it counts as only_to_self.
  void chat(uint32_t id, Chattype type, std::vector<uint32_t> members) {
    auto r = t->sql.execute("INSERT INTO chats (id, type, name) VALUES (?, ?, 'c')",
                            {id, static_cast<int64_t>(type)});
    ASSERT_TRUE(r) << r.error().to_string();
    for (uint32_t m : members) {
      auto c = t->sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, ?)",
                              {id, m});
      ASSERT_TRUE(c) << c.error().to_string();
    }
  }
  // The defaults describe a visible message of the user. `param` holds lines of the form
  // key=value, of which the counts look for "c=1", the mark of an encrypted message.
  void msg(uint32_t chat, std::string param, uint32_t from = 1, bool hidden = false) {
    auto r = t->sql.execute(
        "INSERT INTO msgs (chat_id, from_id, to_id, param, hidden, txt) VALUES (?, ?, 0, ?, ?, '')",
        {chat, from, param, hidden});
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // chattype: verified, unverified_encrypted, unencrypted, only_to_self, marker
  std::map<int64_t, std::array<int64_t, 5>> counters() {
    std::map<int64_t, std::array<int64_t, 5>> out;
    // Reads all counter rows into a map by chat type, so one comparison covers the values and also
    // which types have a row at all.
    auto rows = t->sql.query_list(
        "SELECT chattype, verified, unverified_encrypted, unencrypted, only_to_self, "
        "last_counted_msg_id FROM stats_msgs",
        {}, [](const Row& r) -> Result<std::pair<int64_t, std::array<int64_t, 5>>> {
          std::array<int64_t, 5> a{};
          // Column 0 is the chat type, so the five values sit in columns 1 to 5. A column that
          // cannot be read makes the whole query fail instead of leaving a 0 behind.
          for (int i = 0; i < 5; ++i) {
            AV_TRY(a[size_t(i)], r.get<int64_t>(i + 1));
          }
          AV_TRY(auto type, r.get<int64_t>(0));
          return std::pair{type, a};
        });
    EXPECT_TRUE(rows) << rows.error().to_string();
    for (auto& [k, v] : rows.value_or(decltype(rows)::value_type{})) out[k] = v;
    return out;
  }
  // The highest id over all chats; a count stores this as its marker even when that message
  // belongs to another chat type.
  int64_t max_msg_id() { return t->sql.query_value<int64_t>("SELECT MAX(id) FROM msgs")->value_or(0); }
};

// --- the gate --------------------------------------------------------------------------------

TEST(StatsGate, StaysShutWhateverTheSwitchHolds) {
  for (std::optional<std::string> value : {std::optional<std::string>("1"),
                                           std::optional<std::string>("yes"),
                                           std::optional<std::string>("0"),
                                           std::optional<std::string>()}) {
    SCOPED_TRACE(value.value_or("unset"));
    Fixture f;
    f.chat(10, Chattype::Single, {});
    // A message that would be counted, so an open gate would show as a new row in stats_msgs.
    f.msg(10, "c=1");
    if (value) {
      // Written straight to the table and not through the setter, whose bookkeeping would add
      // statistics rows of its own.
      ASSERT_TRUE(f.ctx().sql.set_raw_config("stats_sending", *value));
    }
    // Taken after the switch is stored, since the switch is itself one of the keys in this text.
    const std::string before = stats_state(f.ctx());
    EXPECT_FALSE(should_send_stats(f.ctx()));
    ASSERT_TRUE(maybe_update_message_stats(f.ctx()));
    // Besides returning no chat, the call must not write the time of the last report; the
    // comparison at the end would show the new key.
    auto sent = run_task(maybe_send_stats(f.ctx()));
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_FALSE(*sent);
    maybe_record_securejoin_source(f.ctx(), SecurejoinSource::Scan, SecurejoinUiPath::QrIcon);
    maybe_record_securejoin_source(f.ctx(), std::nullopt, std::nullopt);
    maybe_record_joined_invite(f.ctx(), ContactId{1}, JoinedInviteKind::Group);
    EXPECT_EQ(stats_state(f.ctx()), before);
  }
}

// --- the schedule ------------------------------------------------------------------------

TEST(StatsSchedule, IntervalTest) {
  // Adding the interval to this value would overflow a signed 64-bit number. The last case expects
  // it to be handled like any other time in the future.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // `stored` is the time before the call, `elapsed` the expected answer and `after` the stored
  // time afterwards. A time 239 seconds old is kept, since 239 < 240; at 240 seconds the answer is
  // yes and the current time is written. A future time is also overwritten, but the answer is no.
  struct Case {
    const char* name;
    std::optional<int64_t> stored;
    bool elapsed;
    std::optional<int64_t> after;
  } cases[] = {
      {"unset is elapsed", std::nullopt, true, kNow},
      {"one second short", kNow - 239, false, kNow - 239},
      {"exactly the interval", kNow - 240, true, kNow},
      {"in the future resets", kNow + 100, false, kNow},
      {"largest value saturates and resets", kMax, false, kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestContext t;
    test_clock::Scope clock(kNow);
    if (c.stored) {
      ASSERT_TRUE(t->set_config(Config::StatsLastUpdate, std::to_string(*c.stored)));
    }
    // One call both tests and writes, so a caller that gets yes has already used up the interval.
    auto r = stats_interval_elapsed(*t, Config::StatsLastUpdate, kStatsUpdateInterval);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.elapsed);
    EXPECT_EQ(raw(*t, "stats_last_update"), c.after ? std::optional(std::to_string(*c.after)) : std::nullopt);
  }
}

// A week after a stored time in the future is measured from the reset.
TEST(StatsSchedule, FutureTimeWaitsAFullIntervalFromTheReset) {
  TestContext t;
  test_clock::Scope clock(kNow);
  ASSERT_TRUE(t->set_config(Config::StatsLastSent, std::to_string(kNow + 100)));
  // The stored time lies 100 seconds ahead, so this call answers no and replaces it with kNow. The
  // two steps below measure from there.
  EXPECT_FALSE(*stats_interval_elapsed(*t, Config::StatsLastSent, kStatsSendInterval));
  test_clock::set(kNow + kStatsSendInterval - 1);
  EXPECT_FALSE(*stats_interval_elapsed(*t, Config::StatsLastSent, kStatsSendInterval));
  // Exactly 604800 seconds after the reset. Measured from the old value of kNow + 100 the interval
  // would still be 100 seconds short, so a yes here proves that the reset was stored.
  test_clock::set(kNow + kStatsSendInterval);
  EXPECT_TRUE(*stats_interval_elapsed(*t, Config::StatsLastSent, kStatsSendInterval));
}

// Without a bot nothing can be sent, but the week still counts from the attempt.
TEST(StatsSchedule, IntervalKeyIsWrittenWhenSendingFails) {
  TestContext t;
  test_clock::Scope clock(kNow);
  auto r = run_task(send_stats_if_due(*t));
  // A missing bot is an error of the call, unlike a failed send, which is only logged and still
  // returns the chat.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No statistics bot is configured");
  // The interval test writes the key before the report is prepared, so a later error does not take
  // it back.
  EXPECT_EQ(raw(*t, "stats_last_sent"), std::to_string(kNow));
  test_clock::set(kNow + 60);
  auto again = run_task(send_stats_if_due(*t));
  // A minute later the interval test answers no before the bot is needed, so the call succeeds
  // with nothing sent.
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(*again);
}

// --- message counts --------------------------------------------------------------------------

TEST(MessageStats, CountsEachOwnMessageOnceByClass) {
  Fixture f;
  // Contacts 10 and 13 have a key and are vouched for by the user, 11 has a key only, and 12 has
  // neither.
  f.contact(10, "verified@example.org", "AAAA", 1);
  f.contact(11, "plain@example.org", "BBBB", 0);
  f.contact(12, "list@example.org", "", 0);
  f.contact(13, "bot@example.org", "CCCC", 1);
  f.chat(10, Chattype::Single, {1});               // self-talk
  f.chat(11, Chattype::Group, {1, 10, 11});        // one unverified member
  f.chat(12, Chattype::Single, {10});              // verified
  f.chat(13, Chattype::Mailinglist, {12});
  f.chat(14, Chattype::OutBroadcast, {10});
  f.chat(15, Chattype::Single, {13});              // the statistics chat
  f.chat(16, Chattype::Group, {1});                // everyone else left
  f.chat(17, Chattype::InBroadcast, {11});

  f.msg(10, "c=1");                   // only_to_self, even encrypted
  f.msg(16, "");                      // only_to_self
  f.msg(11, "c=1");                   // unverified_encrypted
  f.msg(11, "a=b\nc=1");              // unverified_encrypted: at the start of a later line
  f.msg(11, "c=0");                   // unencrypted
  f.msg(11, "x=ac=1");                // unencrypted: "c=1" inside a line
  f.msg(11, "");                      // unencrypted
  f.msg(11, "c=1", 11);               // another sender: not counted
  f.msg(11, "c=1", 1, true);          // hidden: not counted
  f.msg(12, "c=1");                   // verified
  f.msg(13, "c=1");                   // mailing list: no row
  f.msg(14, "c=1");                   // verified broadcast
  f.msg(15, "c=1");                   // statistics chat: left out
  f.msg(17, "c=1");                   // incoming broadcast: no row
  f.msg(6, "c=1");                    // a special chat: not counted
  // The last message sits in a special chat and is not counted, yet the marker of every counted
  // type must reach it.
  const int64_t top = f.max_msg_id();

  // Calls the inner count directly, because no bot card is set here and `update_message_stats`
  // would leave out no chat. Each type runs in a transaction of its own.
  for (Chattype type : {Chattype::Single, Chattype::Group, Chattype::OutBroadcast}) {
    auto r = f.ctx().sql.transaction(
        [&](Connection& tx) { return count_new_outgoing_msgs(tx, type, ChatId{15}); });
    ASSERT_TRUE(r) << r.error().to_string();
  }
  using Row5 = std::array<int64_t, 5>;
  // Traced from the messages above: type 100 has one verified message (chat 12) and one to self
  // (chat 10); type 120 has two encrypted and three unencrypted ones in chat 11 and one to self in
  // chat 16; type 160 has the one in chat 14. The mailing list and the incoming broadcast have no
  // row.
  const std::map<int64_t, Row5> want = {
      {100, Row5{1, 0, 0, 1, top}},
      {120, Row5{0, 2, 3, 1, top}},
      {160, Row5{1, 0, 0, 0, top}},
  };
  EXPECT_EQ(f.counters(), want);

  // A second run adds nothing; a new message is counted once.
  ASSERT_TRUE(update_message_stats(f.ctx()));
  // This run leaves out no chat, so chat 15 would now count, but its message lies before the
  // marker and stays uncounted.
  EXPECT_EQ(f.counters(), want);
  f.msg(12, "c=1");
  ASSERT_TRUE(update_message_stats(f.ctx()));
  // Only the verified counter goes from 1 to 2, and the marker moves on to the new message.
  EXPECT_EQ(f.counters().at(100), (Row5{2, 0, 0, 1, f.max_msg_id()}));
}

// Without a bot no chat is left out and no contact or chat is made.
TEST(MessageStats, WithoutABotNoChatIsLeftOut) {
  Fixture f;
  f.contact(10, "someone@example.org", "AAAA", 1);
  f.chat(10, Chattype::Single, {10});
  f.msg(10, "c=1");
  ASSERT_TRUE(update_message_stats(f.ctx()));
  // Index 0 is the verified class: the chat's only member is contact 10, which has a key and is
  // vouched for.
  EXPECT_EQ(f.counters().at(100)[0], 1);
  EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM contacts WHERE id>9"), 1);
  EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM chats WHERE id>9"), 1);
  // The time of the update is written once the count has succeeded; the next test checks that a
  // failure leaves it unset.
  EXPECT_TRUE(raw(f.ctx(), "stats_last_update"));
}

// A failing chat type keeps its row as it was, and the update time is not written.
TEST(MessageStats, FailedCountRollsBackItsMarker) {
  Fixture f;
  f.chat(10, Chattype::Single, {});
  f.msg(10, "");
  // Temporary tables belong to the connection: one left on the write connection makes the
  // count's first CREATE fail after the row and its marker were written.
  ASSERT_TRUE(f.ctx().sql.call_write([](Connection& c) {
    // The count makes a temporary table of this name for itself. Having it already in place lets
    // the count start and then fail halfway, which is the state the rollback has to undo.
    return c.execute_batch("CREATE TEMP TABLE empty_chats (id INTEGER PRIMARY KEY) STRICT");
  }));
  auto r = update_message_stats(f.ctx());
  // Dropped before the assertions, so an early return cannot leave the table on the write
  // connection.
  ASSERT_TRUE(f.ctx().sql.call_write(
      [](Connection& c) { return c.execute_batch("DROP TABLE temp.empty_chats"); }));
  ASSERT_FALSE(r);
  // No row at all, not a row of zeros: the insert of the row belongs to the same transaction as
  // the failed count.
  EXPECT_TRUE(f.counters().empty());
  // An unset time counts as elapsed, so the failed run does not delay the next one by the
  // interval.
  EXPECT_FALSE(raw(f.ctx(), "stats_last_update"));
}

// --- the switch --------------------------------------------------------------------------------

TEST(StatsSwitch, RecordsEachRealChange) {
  // One new value of the switch and the total number of rows expected in each table after it, not
  // the increase.
  struct Step {
    const char* value;
    int64_t enabled_rows, disabled_rows;
  };
  // A row is written only when the switch really turns. In the last case "yes" from unset adds
  // nothing, "1" adds one enabled row, and "yes" then adds one disabled row because it reads as
  // off.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"on from unset", {{"1", 1, 0}}},
      {"on twice", {{"1", 1, 0}, {"1", 1, 0}}},
      {"off after on", {{"1", 1, 0}, {"0", 1, 1}}},
      {"off from unset", {{"0", 0, 0}}},
      {"yes reads as off", {{"yes", 0, 0}, {"1", 1, 0}, {"yes", 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    test_clock::Scope clock(kNow);
    // Two contacts, so the stored marker must be 11, the highest contact id at the time of the
    // change.
    f.contact(10, "a@example.org", "", 0);
    f.contact(11, "b@example.org", "", 0);
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.value);
      // Goes through the configuration setter, so the recording and the storing of the value are
      // tested together.
      auto r = run_task(set_config_with_stats_side_effects(f.ctx(), Config::StatsSending, s.value));
      ASSERT_TRUE(r) << r.error().to_string();
      // The value is stored as given: "yes" stays "yes" even though it is treated as off.
      EXPECT_EQ(raw(f.ctx(), "stats_sending"), s.value);
      EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM stats_sending_enabled_events"), s.enabled_rows);
      EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM stats_sending_disabled_events"), s.disabled_rows);
      // The marker and the id exist after the first change, whatever it was.
      EXPECT_EQ(raw(f.ctx(), "stats_last_old_contact_id"), "11");
      // The id is created by the first change and, like the marker, must be there even if that
      // change wrote no event row.
      auto id = raw(f.ctx(), "stats_id");
      ASSERT_TRUE(id);
      EXPECT_EQ(id->size(), 24u);
    }
    // The clock stands still, so each recorded time is kNow. The round brackets matter: they make
    // a vector of that many copies, while braces would list the two numbers as elements.
    EXPECT_EQ(*stats_event_timestamps(f.ctx(), StatsEventTable::SendingEnabled),
              std::vector<int64_t>(size_t(c.steps.back().enabled_rows), kNow));
    // Without a bot, switching off makes no contact or chat.
    EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM contacts WHERE id>9"), 2);
    EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM chats WHERE id>9"), 0);
  }
}

// Follows one chat through the switch. The chat has no members, so its messages all land in
// only_to_self, index 3 of the counters; index 4 is the marker.
TEST(StatsSwitch, MarkersAndCountsFollowTheSwitch) {
  Fixture f;
  f.chat(10, Chattype::Single, {});
  f.msg(10, "");
  // An ASSERT inside the lambda leaves only the lambda; a failed change is reported, and the steps
  // after it still run.
  auto set = [&](const char* v) {
    auto r = run_task(set_config_with_stats_side_effects(f.ctx(), Config::StatsSending, v));
    ASSERT_TRUE(r) << r.error().to_string();
  };
  ASSERT_TRUE(update_message_stats(f.ctx()));
  EXPECT_EQ(f.counters().at(100)[3], 1);
  // Sent while off: switching on moves the marker past it, so it is never counted.
  f.msg(10, "");
  set("1");
  EXPECT_EQ(f.counters().at(100)[4], f.max_msg_id());
  // Sent while on: switching off counts it once.
  f.msg(10, "");
  set("0");
  // Two and not three: the message counted at the start and the one sent while on. The one sent
  // while off lies before the marker set by switching on.
  EXPECT_EQ(f.counters().at(100)[3], 2);
  set("0");
  // A repeated "0" finds no message beyond the marker, so the counter stays at 2.
  EXPECT_EQ(f.counters().at(100)[3], 2);
}

TEST(StatsSwitch, ASettingWithoutAContactRefusesTheChange) {
  Fixture f;
  // Establishes "1" as the stored value, so that the refused change has something to leave in
  // place.
  ASSERT_TRUE(run_task(set_config_with_stats_side_effects(f.ctx(), Config::StatsSending, "1")));
  // A card with a name but no address.
  set_stats_bot_vcard("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Statistics bot\r\nEND:VCARD\r\n");
  auto r = run_task(set_config_with_stats_side_effects(f.ctx(), Config::StatsSending, "0"));
  // Cleared before any assertion, because an ASSERT that fails would leave the test with the
  // process-wide card still set.
  set_stats_bot_vcard("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Statistics bot vCard does not contain a contact");
  // The recording runs before the value is stored, so its error stops the change: the switch still
  // reads "1", and no disabled event remains.
  EXPECT_EQ(raw(f.ctx(), "stats_sending"), "1");
  EXPECT_EQ(count(f.ctx(), "SELECT COUNT(*) FROM stats_sending_disabled_events"), 0);
}

TEST(StatsSwitch, OtherKeysTouchNoStatistics) {
  Fixture f;
  const std::string before = stats_state(f.ctx());
  // `StatsId` is in the list to show that only the switch itself starts the bookkeeping, not every
  // key of the statistics.
  for (auto [key, value] : {std::pair{Config::BccSelf, "1"}, std::pair{Config::Displayname, "Me"},
                            std::pair{Config::StatsId, "x"}}) {
    auto r = run_task(set_config_with_stats_side_effects(f.ctx(), key, value));
    ASSERT_TRUE(r) << r.error().to_string();
    // Unset again before the comparison, since a stored statistics id would itself appear in the
    // state text.
    ASSERT_TRUE(f.ctx().set_config(key, std::nullopt));
  }
  EXPECT_EQ(stats_state(f.ctx()), before);
}

// --- secure join -----------------------------------------------------------------------------

TEST(StatsSecurejoin, CountersAndInvitations) {
  Fixture f;
  // Two rounds, because the first has to create the counter row and the second to raise it.
  for (int i = 0; i < 2; ++i) {
    // The recorder takes an open connection and leaves the transaction to its caller, so both
    // counters change together or not at all.
    auto r = f.ctx().sql.transaction([](Connection& tx) {
      return record_securejoin_source(tx, SecurejoinSource::ImageLoaded, SecurejoinUiPath::NewContact);
    });
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // 4 is the stored number of `ImageLoaded`; in the next line, 2 is that of `NewContact`.
  EXPECT_EQ(*f.ctx().sql.query_value<int64_t>("SELECT count FROM stats_securejoin_sources WHERE source=4"), 2);
  EXPECT_EQ(*f.ctx().sql.query_value<int64_t>("SELECT count FROM stats_securejoin_uipaths WHERE uipath=2"), 2);
  // What the joiner passes on: a scan without a known source counts as unknown.
  (void)f.t.take_events();
  record_securejoin_ux_info(f.ctx(), std::nullopt, std::nullopt);
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(), "Missing securejoin source"));
  // A known source with no path: the scan is counted under 5 and the path under 0, this time as
  // the second unknown path.
  record_securejoin_ux_info(f.ctx(), SecurejoinSource::Scan, std::nullopt);
  auto counted = f.ctx().sql.query_list(
      "SELECT 's' || source || '=' || count FROM stats_securejoin_sources UNION ALL "
      "SELECT 'p' || uipath || '=' || count FROM stats_securejoin_uipaths ORDER BY 1",
      {}, [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(counted);
  // The rows sort as text, paths before sources. p0=2 comes from the two calls without a path,
  // p2=2 and s4=2 from the loop, s0=1 from the call without a source and s5=1 from the scan.
  EXPECT_EQ(*counted, (std::vector<std::string>{"p0=2", "p2=2", "s0=1", "s4=2", "s5=1"}));

  // The two inviters differ in verifier and origin. The one with origin 0x100 is recorded as known
  // before the join; the one with 0x81 is not, although its row already exists.
  f.contact(10, "known@example.org", "AAAA", 1, 0x100);
  f.contact(11, "scanned@example.org", "BBBB", 0, 0x81);
  ASSERT_TRUE(record_joined_invite(f.ctx(), ContactId{10}, JoinedInviteKind::Group));
  ASSERT_TRUE(record_joined_invite(f.ctx(), ContactId{11}, JoinedInviteKind::Broadcast));
  auto rows = f.ctx().sql.query_list(
      "SELECT already_existed || already_verified || type FROM stats_securejoin_invites ORDER BY rowid",
      {}, [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(rows);
  // Each text is the two flags followed by the kind: "11group" for an inviter known and verified
  // before, "00broadcast" for one that was neither.
  EXPECT_EQ(*rows, (std::vector<std::string>{"11group", "00broadcast"}));
  // An inviter without a contact row is an error here; `maybe_record_joined_invite` is the entry
  // that turns a failure into a warning.
  EXPECT_FALSE(record_joined_invite(f.ctx(), ContactId{99}, JoinedInviteKind::Contact));
}

// --- the report --------------------------------------------------------------------------------

std::string jq(const std::string& text, const std::string& filter) {
  testing::TempDir dir;
  const auto file = dir.path() / "report.json";
  // The unnamed stream is closed at the end of this statement, so the text is complete on disk
  // before jq starts.
  std::ofstream(file) << text;
  // The filter is put in single quotes for the shell and therefore must not contain one itself.
  // Error output is joined in, so a jq that fails or is not installed shows its message in the
  // failed comparison.
  std::string cmd = "jq -r '" + filter + "' " + file.string() + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(StatsReport, EmptyAccount) {
  TestContext t;
  // Set beforehand, because the report would otherwise create an id of its own and the text could
  // not be compared.
  ASSERT_TRUE(t->set_config(Config::StatsId, "AAAAAAAAAAAAAAAAAAAAAAAA"));
  auto r = get_stats(*t);
  ASSERT_TRUE(r) << r.error().to_string();
  // Sources and paths are listed with 0 even when their tables are empty, while message_stats has
  // entries only for chat types that have a row. Path 0, `Unknown` in the enum, is called "other"
  // in the report.
  EXPECT_EQ(*r, R"({
  "core_version": "2.35.0",
  "key_create_timestamps": [],
  "stats_id": "AAAAAAAAAAAAAAAAAAAAAAAA",
  "is_brisko": false,
  "contact_stats": [],
  "message_stats": {},
  "securejoin_sources": {
    "unknown": 0,
    "external_link": 0,
    "internal_link": 0,
    "clipboard": 0,
    "image_loaded": 0,
    "scan": 0
  },
  "securejoin_uipaths": {
    "other": 0,
    "qr_icon": 0,
    "new_contact": 0
  },
  "securejoin_invites": [],
  "sending_enabled_timestamps": [],
  "sending_disabled_timestamps": []
})");
}

TEST(StatsReport, GoldenReportReadBackByJq) {
  Fixture f;
  auto& ctx = f.ctx();
  ASSERT_TRUE(ctx.set_config(Config::StatsId, "abcdefghijklmnopqrstuvwx"));
  // The creation time is passed in, so key_create_timestamps can be compared with a fixed number.
  auto key = build_new_keypair(*EmailAddress::parse("me@example.org"), 1700000123);
  ASSERT_TRUE(key);
  ASSERT_TRUE(save_self_keypair(ctx, *key));
  // Contacts with an id above this marker are reported as new: 14 and later are, 13 is not.
  ASSERT_TRUE(ctx.sql.set_raw_config("stats_last_old_contact_id", "13"));
  f.contact(10, "direct@example.org", "AA", 1, 0x100, false, 1700000000);
  // The chain counts the steps to the user: 11 was verified by 12, and 12 by the user, which gives
  // 2.
  f.contact(11, "via-b@example.org", "BB", 12);      // Transitive, chain 2
  f.contact(12, "b@example.org", "CC", 1);           // Direct
  // Vouched for by contact 14, which is a bot; that alone turns Transitive into TransitiveViaBot,
  // with the chain still 2.
  f.contact(13, "via-bot@example.org", "DD", 14);    // TransitiveViaBot
  f.contact(14, "bot@example.org", "EE", 1, 0x100, true);
  // Contacts 15 and 16 vouch for each other, so following the verifiers never reaches the user.
  // The walk has to end by itself, and the report shows 100 for both.
  f.contact(15, "loop-a@example.org", "FF", 16);     // mutual: 100
  f.contact(16, "loop-b@example.org", "GG", 15);
  f.contact(17, "hidden@example.org", "HH", 1, 0x8); // not listed
  // Its verifier, 17, is not among the listed contacts, so no chain can be given and the field is
  // left out.
  f.contact(18, "via-hidden@example.org", "II", 17); // Transitive without chain
  f.contact(19, "key-only@example.org", "JJ", 0);    // Opportunistic
  // Having no key outweighs the verifier: the contact is reported as Unencrypted although the user
  // is set as its verifier.
  f.contact(20, "no-key@example.org", "", 1);        // Unencrypted
  // Only a one-to-one chat gives direct_chat: contact 10 gets it, while 12, a member of the group
  // below, does not.
  f.chat(10, Chattype::Single, {10});
  f.chat(11, Chattype::Group, {1, 12});
  // Inserted with 120 before 100, while the report must list Single before Group, so its order
  // does not follow the order of insertion.
  ASSERT_TRUE(ctx.sql.execute(
      "INSERT INTO stats_msgs (chattype, verified, unverified_encrypted, unencrypted, only_to_self) "
      "VALUES (120, 1, 2, 3, 4), (100, 5, 6, 7, 8)"));
  // Each pair is a source number and its count: 5 is a scan, counted three times, and 1 an
  // external link, counted once.
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO stats_securejoin_sources VALUES (5, 3), (1, 1)"));
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO stats_securejoin_uipaths VALUES (1, 2)"));
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO stats_securejoin_invites VALUES (1, 0, 'group')"));
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO stats_sending_disabled_events VALUES (1750000000)"));
  ASSERT_TRUE(ctx.sql.call_write([](Connection& c) -> Result<void> {
    // 1500 rows exceed the limit of 1000 timestamps. They rise by one second from 1760000000, so
    // the last one kept is 1760000999, which the jq check reads at index 999.
    for (int i = 0; i < 1500; ++i)
      AV_CHECK(c.execute("INSERT INTO stats_sending_enabled_events VALUES (?)", {int64_t{1760000000} + i}));
    return ok();
  }));

  auto r = get_stats(ctx);
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string& text = *r;
  // Everything but the long list of switch times, in full.
  const auto cut = text.find("  \"sending_enabled_timestamps\"");
  // Without this check, a missing key would make the comparison below run over the whole report
  // and fail with a confusing difference.
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(text.substr(0, cut), R"({
  "core_version": "2.35.0",
  "key_create_timestamps": [
    1700000123
  ],
  "stats_id": "abcdefghijklmnopqrstuvwx",
  "is_brisko": false,
  "contact_stats": [
    {
      "verified": "Direct",
      "direct_chat": true,
      "last_seen": 1700000000
    },
    {
      "verified": "Transitive",
      "last_seen": 0,
      "transitive_chain": 2
    },
    {
      "verified": "Direct",
      "last_seen": 0
    },
    {
      "verified": "TransitiveViaBot",
      "last_seen": 0,
      "transitive_chain": 2
    },
    {
      "verified": "Direct",
      "bot": true,
      "last_seen": 0,
      "new": true
    },
    {
      "verified": "Transitive",
      "last_seen": 0,
      "transitive_chain": 100,
      "new": true
    },
    {
      "verified": "Transitive",
      "last_seen": 0,
      "transitive_chain": 100,
      "new": true
    },
    {
      "verified": "Transitive",
      "last_seen": 0,
      "new": true
    },
    {
      "verified": "Opportunistic",
      "last_seen": 0,
      "new": true
    },
    {
      "verified": "Unencrypted",
      "last_seen": 0,
      "new": true
    }
  ],
  "message_stats": {
    "Single": {
      "verified": 5,
      "unverified_encrypted": 6,
      "unencrypted": 7,
      "only_to_self": 8
    },
    "Group": {
      "verified": 1,
      "unverified_encrypted": 2,
      "unencrypted": 3,
      "only_to_self": 4
    }
  },
  "securejoin_sources": {
    "unknown": 0,
    "external_link": 1,
    "internal_link": 0,
    "clipboard": 0,
    "image_loaded": 0,
    "scan": 3
  },
  "securejoin_uipaths": {
    "other": 0,
    "qr_icon": 2,
    "new_contact": 0
  },
  "securejoin_invites": [
    {
      "already_existed": true,
      "already_verified": false,
      "typ": "group"
    }
  ],
)");
  // Joins up with the first part: the end of the long list, then the single disabled event.
  // Together the two comparisons leave out only the list of enabled times, which jq checks by
  // length and last entry.
  const std::string tail = "  ],\n  \"sending_disabled_timestamps\": [\n    1750000000\n  ]\n}";
  // Guards the subtraction in the next line, which is unsigned and would wrap around if the report
  // were shorter than the tail.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // A JSON reader agrees.
  EXPECT_EQ(jq(text, "[(.contact_stats|length), (.sending_enabled_timestamps|length), "
                     ".sending_enabled_timestamps[999], .message_stats.Group.only_to_self, "
                     ".contact_stats[3].verified] | map(tostring) | join(\" \")"),
            "10 1000 1760000999 4 TransitiveViaBot\n");
}

TEST(StatsReport, StoredValuesOutOfRangeFailTheReport) {
  // Source 6 and path 3 are the first numbers past the ends of their enums, and 130 is not a chat
  // type the report accepts.
  for (const char* sql : {"INSERT INTO stats_msgs (chattype) VALUES (130)",
                          "INSERT INTO stats_securejoin_sources VALUES (6, 1)",
                          "INSERT INTO stats_securejoin_uipaths VALUES (3, 1)"}) {
    SCOPED_TRACE(sql);
    // A fresh account for each case, so each failure comes from the one bad row just inserted.
    TestContext t;
    ASSERT_TRUE(t->sql.execute(sql));
    auto r = get_stats(*t);
    // One unknown stored number fails the whole report; it is neither skipped nor counted as
    // unknown.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("out of range"), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace avelin
