// Usage statistics with a statistics bot whose key GnuPG makes for the test, and the shut
// gate with the account's loops running against the loopback Dovecot and Postfix.
#include <gtest/gtest.h>

#include <unistd.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/base64.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "configure/config_setter.hpp"
#include "configure/configure.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "peer_shell/pgp_peers.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "scheduler/scheduler.hpp"
#include "stats/stats.hpp"
#include "stats/stats_bodies.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using async::testing::eventually;

// Shared by the card, the contact lookup and the sender of the received mail. The mail test also
// spells it with capitals, so the match against the configured bot has to ignore case.
constexpr const char* kBotAddr = "statsbot@example.test";

// The bot's card, with a key GnuPG makes once for the whole binary.
struct BotCard {
  std::string vcard;
  // The fingerprint as the GnuPG peer reports it; it is compared as text with the one stored for
  // the imported contact, so both must use the same notation.
  std::string fingerprint;
};
// The function-local static runs the lambda on the first call only. Later calls get the same key
// and fingerprint, and the reference stays valid until the program ends.
const BotCard& bot_card() {
  static const BotCard card = [] {
    // Static so that the GnuPG home directory outlives the lambda, which returns as soon as the
    // card is built.
    static testing::TempDir dir;
    testing::GpgPeer bot(dir.path() / "gnupg", "Statistics bot", kBotAddr, {});
    // The card's KEY line holds base64 of the binary key, so the ASCII armour comes off first and
    // the plain bytes are encoded anew below.
    auto key = dearmor_data(bot.public_key());
    EXPECT_TRUE(key) << key.error().to_string();
    const auto bytes = key->to_bytes();
    const std::string b64 = base64::encode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return BotCard{"BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:" + std::string(kBotAddr) +
                       "\r\nFN:Statistics bot\r\nKEY:data:application/pgp-keys;base64," + b64 +
                       "\r\nREV:20250412T195751Z\r\nEND:VCARD\r\n",
                   bot.fingerprint()};
  }();
  return card;
}

// Sets the bot's card for one scope.
struct BotConfigured {
  // The card is set without a Context and therefore holds for the whole process. Clearing it in
  // the destructor also covers a test that leaves early through an ASSERT, so the next test starts
  // without a bot.
  BotConfigured() { set_stats_bot_vcard(bot_card().vcard); }
  ~BotConfigured() { set_stats_bot_vcard(""); }
};

using testing::run_task;

// Looks the contact up by the exact address. The query result has two layers: the outer one is
// empty on an SQL error, which also fails the test, and the inner one when there is no such row.
std::optional<ContactId> bot_contact(const Context& ctx) {
  auto id = ctx.sql.query_value<int64_t>("SELECT id FROM contacts WHERE addr=?", {kBotAddr});
  EXPECT_TRUE(id);
  if (!id || !*id) return std::nullopt;
  return ContactId{static_cast<uint32_t>(**id)};
}

TEST(StatsBot, SwitchingOffMakesAnUnverifiedKeyContactWithAMutedChat) {
  testing::TestContext t;
  BotConfigured bot;
  // Switching on first makes the later "0" a real change from on to off. An account whose first
  // value is "0" gets no bot contact, as the loop test at the end expects.
  ASSERT_TRUE(run_task(set_config_with_stats_side_effects(*t, Config::StatsSending, "1")));
  // Switching on alone makes no contact; the bot is imported only when the switch goes off.
  EXPECT_FALSE(bot_contact(*t));
  auto off = run_task(set_config_with_stats_side_effects(*t, Config::StatsSending, "0"));
  ASSERT_TRUE(off) << off.error().to_string();

  auto id = bot_contact(*t);
  ASSERT_TRUE(id);
  auto contact = Contact::get_by_id(*t, *id);
  ASSERT_TRUE(contact);
  // An ordinary key-contact: its key is the card's, and nobody vouched for it.
  EXPECT_EQ(contact->fingerprint, bot_card().fingerprint);
  // A verifier of 0 means that no contact has vouched for this one. Possession of the key from the
  // card must not be taken for verification.
  EXPECT_EQ(*t->sql.query_value<int64_t>("SELECT verifier FROM contacts WHERE id=?", {*id}), 0);
  EXPECT_FALSE(*contact->is_verified(*t));

  auto chat_id = chat_id_lookup_by_contact(*t, *id);
  ASSERT_TRUE(chat_id && *chat_id);
  auto chat = Chat::load_from_db(*t, **chat_id);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->mute_duration.kind, MuteDuration::Kind::Forever);

  // Found again, the chat keeps what the user chose; a blocked one is muted again.
  ASSERT_TRUE(chat_set_mute_duration(*t, **chat_id, MuteDuration::not_muted(), false));
  // Importing a second time must find the existing chat: same id, and the user's unmuting is left
  // alone.
  auto again = import_stats_bot_vcard(*t);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **chat_id);
  EXPECT_EQ(Chat::load_from_db(*t, **chat_id)->mute_duration.kind, MuteDuration::Kind::NotMuted);
  // The chat is unmuted at this point, so the mute from its creation cannot explain the Forever
  // read below. The import mutes it again but leaves the block in place.
  ASSERT_TRUE(chat_set_blocked(*t, **chat_id, Blocked::Yes));
  auto blocked = import_stats_bot_vcard(*t);
  ASSERT_TRUE(blocked && *blocked);
  EXPECT_EQ(**blocked, **chat_id);
  auto after = Chat::load_from_db(*t, **chat_id);
  EXPECT_EQ(after->blocked, Blocked::Yes);
  EXPECT_EQ(after->mute_duration.kind, MuteDuration::Kind::Forever);
}

// The bot's own chat and contact stay out of the counts and the report.
TEST(StatsBot, CountsAndReportLeaveTheBotOut) {
  testing::TestContext t;
  BotConfigured bot;
  auto chat = import_stats_bot_vcard(*t);
  ASSERT_TRUE(chat && *chat) << (chat ? "none" : chat.error().to_string());
  // An own message (from_id 1) marked encrypted by "c=1", written straight into the table. In an
  // ordinary chat it would be counted, so a sum of 0 below shows that the chat was left out.
  ASSERT_TRUE(t->sql.execute("INSERT INTO msgs (chat_id, from_id, to_id, param, txt) VALUES (?, 1, 0, 'c=1', '')",
                             {**chat}));
  ASSERT_TRUE(update_message_stats(*t));
  // The four classes are added up so that the message would show whichever class it fell into.
  // Chat type 100 is the one-to-one chat.
  EXPECT_EQ(*t->sql.query_value<int64_t>(
                "SELECT verified+unverified_encrypted+unencrypted+only_to_self FROM stats_msgs WHERE chattype=100"),
            0);
  // The bot is the only contact added to this account, so leaving it out must give an empty list.
  auto report = get_stats(*t);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_NE(report->find("\"contact_stats\": []"), std::string::npos) << *report;

  // Without the card the same contact is listed, and its chat counts.
  set_stats_bot_vcard("");
  report = get_stats(*t);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("\"contact_stats\": []"), std::string::npos) << *report;
  ASSERT_TRUE(t->sql.execute("INSERT INTO msgs (chat_id, from_id, to_id, param, txt) VALUES (?, 1, 0, 'c=1', '')",
                             {**chat}));
  ASSERT_TRUE(update_message_stats(*t));
  // The result is 1 and not 2: the first message was skipped while the card was set, but the
  // marker moved past it, so only the message inserted after that run is new.
  EXPECT_EQ(*t->sql.query_value<int64_t>(
                "SELECT verified+unverified_encrypted+unencrypted+only_to_self FROM stats_msgs WHERE chattype=100"),
            1);
}

// Four mails vary the sender and whether a card is set. The last case shows that the address alone
// means nothing: without a card the same sender's mail arrives as fresh.
TEST(StatsBot, MailFromTheConfiguredBotIsStoredAsNoticed) {
  struct Case {
    bool configured;
    const char* from;
    MessageState state;
  } cases[] = {
      {true, kBotAddr, MessageState::InNoticed},
      {true, "StatsBot@Example.Test", MessageState::InNoticed},
      {true, "someone@example.test", MessageState::InFresh},
      {false, kBotAddr, MessageState::InFresh},
  };
  // Numbers the Message-IDs from stats1 to stats4, so that no mail repeats the id of another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + (c.configured ? " with the card" : " without it"));
    testing::ReceiveAccount me("me@example.test");
    // Filled only for the cases that want a card. It is destroyed at the end of each pass, so the
    // card is gone again before the fourth case runs.
    std::optional<BotConfigured> bot;
    if (c.configured) bot.emplace();
    auto m = me.receive_msg(testing::plain_mail(
        "From: <" + std::string(c.from) + ">\nTo: <me@example.test>\nSubject: hi\n"
        "Message-ID: <stats" + std::to_string(++n) + "@example.test>\n"
        "Date: Thu, 17 Dec 2026 10:00:00 +0000"));
    EXPECT_EQ(m.state, c.state);
  }
}

// With the bot, the sending steps hand the report to the statistics chat; a send that fails
// is only logged, and either way the week counts from the attempt.
TEST(StatsBot, SendingStepsWriteTheIntervalKeyWhateverTheSend) {
  for (bool can_send : {true, false}) {
    SCOPED_TRACE(can_send ? "sending works" : "sending fails");
    testing::TestContext t;
    BotConfigured bot;
    // The clock stands still for the whole pass, so the stored time can be compared with an exact
    // number.
    test_clock::Scope clock(1'800'000'000);
    // Without an own address no send job can be made.
    if (can_send) {
      ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.test"));
    }
    auto r = run_task(send_stats_if_due(*t));
    ASSERT_TRUE(r) << r.error().to_string();
    // A chat comes back in both passes: it says that the report was handed to sending, not that it
    // went out.
    ASSERT_TRUE(*r);
    EXPECT_EQ(*t->sql.get_raw_config("stats_last_sent"), "1800000000");
    const auto events = t.take_events();
    // Taking the events empties the queue, so they are kept in a variable. The test compares both
    // ways: a warning must appear when sending fails and must be absent when it works.
    const bool warned = std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.starts_with("W: ") && e.find("Failed to send statistics message") != std::string::npos;
    });
    EXPECT_EQ(warned, !can_send);
    if (can_send) {
      auto id = t->sql.query_value<int64_t>(
          "SELECT id FROM msgs WHERE chat_id=? AND from_id=1 AND type=60", {**r});
      ASSERT_TRUE(id && *id);
      auto msg = Message::load_from_db(*t, MsgId{static_cast<uint32_t>(**id)});
      ASSERT_TRUE(msg);
      EXPECT_EQ(msg->get_filename(), "statistics.txt");
      EXPECT_EQ(msg->get_filemime(), "text/plain");
      EXPECT_EQ(msg->text, "The attachment contains anonymous usage statistics, which helps us "
                           "improve Avelin. Thank you!");
      auto path = msg->get_file(*t);
      ASSERT_TRUE(path);
      // Checks only how the attachment begins, which is enough to show that it is the JSON report;
      // the full text is compared in "stats_test.cpp".
      EXPECT_TRUE(testing::read_file_text(*path).starts_with("{\n  \"core_version\": \"2.35.0\""));
      EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp WHERE msg_id=?", {**id}), 1u);
    }
    // No time has passed since the first call, so nothing is due. After a failed send this also
    // shows that there is no second try within the week.
    auto later = run_task(send_stats_if_due(*t));
    ASSERT_TRUE(later);
    EXPECT_FALSE(*later);
  }
}

// --- the shut gate with the loops running --------------------------------------------------

class StatsGateLoops : public testing::LoopbackServerTest {
 protected:
  // The loops are stopped before the clock is reset, otherwise they would see time jump back by
  // eight days while still running. The test moves the clock without a Scope, so the reset has to
  // happen here.
  void TearDown() override {
    if (IsSkipped()) return;
    std::vector<testing::TestContext*> contexts;
    for (auto& a : accounts) contexts.push_back(&a->t);
    stop(contexts);
    test_clock::reset();
  }

  // One account with its own context and collected events. It is held through a unique_ptr, so
  // references to it stay valid while the vector grows.
  struct Account {
    testing::TestContext t;
    // Initialised from `t`, so `t` has to stay declared above it.
    Context* ctx = t.ctx.get();
    // Events taken from the context are gone there, so they are collected here for the repeated
    // polls of `eventually`.
    std::vector<std::string> events;
    MsgId expiring{};
    // Fetches the new events, finds the earliest one ending in `first` and looks for `then` from
    // that place on. With the events IDLE, housekeeping, IDLE, a search for IDLE after
    // housekeeping succeeds through the third one; without it, it fails. The search includes the
    // found event itself, which is why `saw` can pass the same text twice.
    bool saw_after(std::string_view first, std::string_view then) {
      for (auto& e : t.take_events()) events.push_back(std::move(e));
      auto it = std::find_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.ends_with(first); });
      return it != events.end() &&
             std::any_of(it, events.end(), [&](const std::string& e) { return e.ends_with(then); });
    }
    bool saw(std::string_view text) { return saw_after(text, text); }
  };

  // This method hides the base class's method of the same name, so the base has to be named to
  // reach it.
  void configure(Account& a, const mailserver::User& u) { LoopbackServerTest::configure(a.t, u); }

  std::vector<std::unique_ptr<Account>> accounts;
};

// What the statistics could change if they ran: configuration, their tables, contacts,
// chats, the user's messages and the send queue (device messages left aside: the loops add
// those on dates of their own).
std::string observable_state(const Context& ctx, MsgId expiring) {
  std::string out;
  // Appends the single text column of each row, then a separator line, so that rows of
  // neighbouring queries cannot run together. A failed query fails the test and adds no rows.
  auto add = [&](const std::string& sql, auto... params) {
    auto rows = ctx.sql.query_list(sql, {SqlValue(params)...},
                                   [](const Row& r) { return r.get<std::string>(0); });
    EXPECT_TRUE(rows) << sql << ": " << rows.error().to_string();
    for (const auto& r : rows.value_or(std::vector<std::string>{})) out += r + "\n";
    out += "--\n";
  };
  // Every configuration key but the housekeeping's own time.
  add("SELECT keyname || '=' || value FROM config WHERE keyname<>'last_housekeeping' ORDER BY keyname");
  // These tables enter by row count only. Joining an empty string turns the number into text,
  // which is what the row reader asks for.
  for (const char* table : {"stats_msgs", "stats_securejoin_sources", "stats_securejoin_uipaths",
                            "stats_securejoin_invites", "stats_sending_enabled_events",
                            "stats_sending_disabled_events", "smtp"})
    add(std::string("SELECT COUNT(*) || '' FROM ") + table);
  add("SELECT id || ' ' || addr || ' ' || verifier || ' ' || origin FROM contacts ORDER BY id");
  // Ids up to 9 are special chats and are left out, as is any chat that has the device contact as
  // a member.
  add("SELECT id || ' ' || type || ' ' || blocked || ' ' || muted_until FROM chats WHERE id>9 AND "
      "id NOT IN (SELECT chat_id FROM chats_contacts WHERE contact_id=?) ORDER BY id",
      int64_t{id_value(contact_id::DEVICE)});
  // The expiring message is left out because the test expects it to move to the trash or vanish.
  add("SELECT id || ' ' || chat_id || ' ' || state FROM msgs WHERE from_id<>? AND id<>? ORDER BY id",
      int64_t{id_value(contact_id::DEVICE)}, int64_t{id_value(expiring)});
  return out;
}

TEST_F(StatsGateLoops, EightDaysOfLoopsChangeNothingWhateverTheSwitch) {
  BotConfigured bot;
  // One account for each state of the switch, including never set. The index ties the value, the
  // account and its snapshot together.
  const std::vector<std::optional<std::string>> values = {"1", "yes", "0", std::nullopt};
  for (size_t i = 0; i < values.size(); ++i) {
    const auto u = fresh_user("stats");
    accounts.push_back(std::make_unique<Account>());
    auto& a = *accounts.back();
    if (values[i]) {
      auto set = async::block_on(
          rt, set_config_with_stats_side_effects(*a.ctx, Config::StatsSending, *values[i]));
      ASSERT_TRUE(set) << set.error().to_string();
    }
    configure(a, u);
  }
  const int64_t start = unix_time_now();
  for (auto& a : accounts) {
    ASSERT_TRUE(eventually([&] { return a->saw("IDLE entering wait-on-remote state in folder \"INBOX\"."); },
                           std::chrono::seconds(30)));
    // One own message in a chat, expiring within the week: the deletion pass after the
    // clock's move shows that the ephemeral loop has run.
    auto contact = Contact::create_ex(*a->ctx, false, "", "peer@example.test");
    ASSERT_TRUE(contact);
    auto chat = create_chat_for_contact(*a->ctx, *contact);
    ASSERT_TRUE(chat);
    auto row = a->ctx->sql.insert(
        "INSERT INTO msgs (chat_id, from_id, to_id, txt, param, ephemeral_timer, ephemeral_timestamp) "
        "VALUES (?, 1, ?, 'expiring', '', 60, ?)",
        {*chat, *contact, start + 7 * 24 * 3600});
    ASSERT_TRUE(row && *row);
    a->expiring = MsgId{static_cast<uint32_t>(**row)};
  }
  std::vector<std::string> before;
  for (auto& a : accounts) {
    // The snapshot comes after the expiring message and its chat were made, so the later
    // comparison covers only what the loops did after the clock moved.
    before.push_back(observable_state(*a->ctx, a->expiring));
    // Events from the start-up must go, both the collected ones and those still queued, or an old
    // IDLE or housekeeping line could satisfy the waits below.
    a->events.clear();
    (void)a->t.take_events();
  }

  // Eight days exceed both the 240 seconds of the counters and the seven days of the report, so
  // each would be due if the gate were open. The expiring message is then one day overdue.
  test_clock::set(start + 8 * 24 * 3600);
  for (auto& a : accounts) {
    // The interrupts ask each of the three loops for a pass now instead of when its own wait would
    // end.
    a->ctx->scheduler().interrupt_inbox();
    a->ctx->scheduler().interrupt_smtp();
    a->ctx->scheduler().interrupt_ephemeral_task();
  }
  for (size_t i = 0; i < accounts.size(); ++i) {
    auto& a = *accounts[i];
    SCOPED_TRACE(values[i].value_or("unset"));
    // Each loop has passed its statistics step: the inbox iteration after housekeeping, the
    // SMTP loop before its idle, the ephemeral pass before deleting.
    EXPECT_TRUE(eventually([&] {
      // The order matters: an IDLE after housekeeping shows that the inbox loop completed its
      // iteration, while an IDLE alone could come from before it.
      return a.saw_after("Housekeeping done.", "IDLE entering wait-on-remote state in folder \"INBOX\".");
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return a.saw("SMTP fake idle started."); }, std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] {
      // An SQL error counts as not yet, so polling goes on. A missing row or chat 3, the trash,
      // ends the wait.
      auto chat = a.ctx->sql.query_value<int64_t>("SELECT chat_id FROM msgs WHERE id=?", {a.expiring});
      // Moved to the trash, or already gone with the trash's clean-up.
      return chat && (!*chat || **chat == 3);
    }, std::chrono::seconds(30)));
    EXPECT_EQ(observable_state(*a.ctx, a.expiring), before[i]);
    // The bot is configured all along, so a contact with its address here would mean that the
    // loops or the setter had imported the card.
    EXPECT_FALSE(bot_contact(*a.ctx));
  }
}

}  // namespace
}  // namespace avelin
