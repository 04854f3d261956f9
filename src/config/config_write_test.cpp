#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "config/config.hpp"
#include "configure/config_setter.hpp"
#include "context/context.hpp"
#include "scheduler/scheduler.hpp"
#include "test_support/test_context.hpp"
#include "transport/login_param.hpp"

namespace avelin {
namespace {

using testing::TestContext;

std::vector<Event> drain_written(const EventEmitter& e) {
  std::vector<Event> out;
  while (auto ev = e.try_recv())
    out.push_back(std::move(*ev));
  return out;
}

std::vector<std::string_view> kinds(const std::vector<Event>& evs) {
  std::vector<std::string_view> out;
  for (const auto& e : evs)
    if (!std::holds_alternative<event::Info>(e.typ)) out.push_back(event_type_name(e.typ));
  return out;
}

size_t sync_items(const Context& ctx) {
  return *ctx.sql.count("SELECT COUNT(*) FROM multi_device_sync");
}

// Runs one coroutine of the API to its end.
template <class X>
auto run(boost::asio::awaitable<X> a) {
  async::Runtime rt{{.worker_threads = 1}};
  rt.start();
  auto r = async::block_on(rt, std::move(a));
  rt.stop();
  return r;
}

TEST(WritingConfig, ChecksAndNormalisesValues) {
  TestContext t;
  ASSERT_TRUE(t->set_config(Config::BccSelf, "1"));
  auto r = t->set_config(Config::BccSelf, "yes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Boolean value must be either 0 or 1");
  EXPECT_EQ(*t->sql.get_raw_config("bcc_self"), "1");
  ASSERT_TRUE(t->set_config(Config::BccSelf, std::nullopt));
  EXPECT_FALSE(*t->is_config_stored(Config::BccSelf));

  ASSERT_TRUE(t->set_config(Config::Addr, "Ünïcode.User@Example.ORG"));
  EXPECT_EQ(*t->get_config(Config::Addr), "ünïcode.user@example.org");

  // Line breaks become blanks and the ends are trimmed; of the bidirectional controls only
  // embeddings, overrides and unbalanced isolates go, so a left-to-right mark stays.
  ASSERT_TRUE(t->set_config(Config::Displayname,
                            "  Alice\nof\r\nWonder\xE2\x80\x8Eland \xE2\x80\xAE\n"));
  EXPECT_EQ(*t->get_config(Config::Displayname), "Alice of  Wonder\xE2\x80\x8Eland ");
  // A name field left empty, or holding only blanks, is no name.
  for (const char* empty : {"", " \n "}) {
    ASSERT_TRUE(t->set_config(Config::Displayname, empty));
    EXPECT_EQ(*t->get_config(Config::Displayname), std::nullopt) << '"' << empty << '"';
  }

  auto unset = t->set_config(Config::ConfiguredAddr, std::nullopt);
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().to_string(), "Cannot unset configured_addr");

  // The store alone refuses the two keys whose write needs more than the database: a raw
  // avatar reference would skip the copy into the blob folder.
  for (Config k : {Config::Selfavatar, Config::ConfiguredAddr})
    EXPECT_FALSE(t->config().set(k, "me@example.org")) << config_key_name(k);
  EXPECT_FALSE(*t->is_config_stored(Config::Selfavatar));
  EXPECT_FALSE(*t->is_config_stored(Config::ConfiguredAddr));
}

TEST(WritingConfig, AnnouncesChangesAndQueuesSyncOnlyWhenConfigured) {
  TestContext t;
  auto e = t->events().get_emitter();
  ASSERT_TRUE(t->set_config(Config::Displayname, "Bob"));
  ASSERT_TRUE(t->set_config(Config::PrivateTag, "work"));
  ASSERT_TRUE(t->set_config(Config::ShowEmails, "1"));
  EXPECT_EQ(kinds(drain_written(e)),
            (std::vector<std::string_view>{"AccountsItemChanged", "ConfigSynced",
                                           "AccountsItemChanged", "ConfigSynced"}));
  EXPECT_EQ(sync_items(*t), 0u);
  EXPECT_EQ(t->scheduler().inbox_interrupts, 0u);

  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  ASSERT_TRUE(t->set_config(Config::BccSelf, "1"));
  ASSERT_TRUE(t->set_config(Config::Displayname, "Bob\nB."));
  EXPECT_EQ(sync_items(*t), 1u);
  auto item = *t->sql.query_value<std::string>("SELECT item FROM multi_device_sync");
  EXPECT_NE(item->find(R"("key":"Displayname","val":"Bob B.")"), std::string::npos) << *item;
  EXPECT_EQ(t->scheduler().inbox_interrupts, 1u);
  // Through the internal entry without sync, nothing is queued, the events still go out.
  drain_written(e);
  ASSERT_TRUE(t->set_config_internal(Config::Selfstatus, "hi", false));
  EXPECT_EQ(kinds(drain_written(e)), std::vector<std::string_view>{"ConfigSynced"});
  EXPECT_EQ(sync_items(*t), 1u);

  ASSERT_TRUE(t->sql.set_raw_config("folders_configured", "1"));
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "0"));
  EXPECT_EQ(*t->sql.get_raw_config("folders_configured"), std::nullopt);
  ASSERT_TRUE(t->set_config(Config::DeleteDeviceAfter, "3600"));
  EXPECT_EQ(t->scheduler().ephemeral_interrupts, 1u);

  // A received setting is applied without sending it on; other keys are ignored.
  ASSERT_TRUE(t->apply_synced_config(Config::Selfstatus, "from the phone"));
  ASSERT_TRUE(t->apply_synced_config(Config::BccSelf, "0"));
  EXPECT_EQ(*t->get_config(Config::Selfstatus), "from the phone");
  EXPECT_EQ(*t->get_config(Config::BccSelf), "1");
  EXPECT_EQ(sync_items(*t), 2u);  // the mvbox_move write above queued one
}

TEST(WritingConfig, PseudoTransportForAnUnconfiguredAccount) {
  TestContext t;
  auto e = t->events().get_emitter();
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  auto param = *t->sql.query_value<std::string>(
      "SELECT configured_param FROM transports WHERE addr='me@example.org'");
  EXPECT_EQ(
      *param,
      R"({"addr":"me@example.org","imap":[],"imap_user":"","imap_password":"","smtp":[],)"
      R"("smtp_user":"","smtp_password":"","certificate_checks":"Automatic","oauth2":false})");
  EXPECT_EQ(*t->get_configured_addr(), "me@example.org");
  bool logged = false;
  for (const auto& ev : drain_written(e))
    if (auto* i = std::get_if<event::Info>(&ev.typ))
      logged |= i->msg.ends_with("Only meant for tests!");
  EXPECT_TRUE(logged);
}

// Switching the primary address drops the send queue. Messages waiting in it must not
// stay "pending" for ever: they are marked failed with a reason the user can read.
TEST(WritingConfig, PrimarySwitchFailsQueuedMessagesVisibly) {
  TestContext t;
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "one@example.org"));
  ConfiguredLoginParamJson two;
  two.addr = "two@example.org";
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param) VALUES ('two@example.org', "
      "?, ?)",
      {to_json_string(EnteredLoginParam{}), to_json_string(two)}));
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO msgs (id, chat_id, state) VALUES (20, 12, 20), "
                     "(21, 12, 20), (22, 13, 26)"));
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients) VALUES "
                     "('a@x', '', 20, 'p@x'), ('b@x', '', 22, 'p@x')"));
  ASSERT_TRUE(t->sql.execute("INSERT INTO imap_send (mime, msg_id) VALUES ('', 21)"));

  auto bad = run(set_config_with_stats_side_effects(*t, Config::ConfiguredAddr, "three@example.org"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Address does not belong to any transport.");
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp"), 2u);

  auto e = t->events().get_emitter();
  ASSERT_TRUE(run(set_config_with_stats_side_effects(*t, Config::ConfiguredAddr, "two@example.org")));
  EXPECT_EQ(*t->get_configured_addr(), "two@example.org");
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp"), 0u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM imap_send"), 0u);
  auto state = [&](int id) {
    return **t->sql.query_value<int64_t>("SELECT state FROM msgs WHERE id=?", {id});
  };
  EXPECT_EQ(state(20), 24);  // was pending, queued: failed
  EXPECT_EQ(state(21), 20);  // not in the SMTP queue: untouched
  EXPECT_EQ(state(22), 26);  // already delivered: untouched
  auto error = *t->sql.query_value<std::string>("SELECT error FROM msgs WHERE id=20");
  EXPECT_NE(error->find("primary address was changed"), std::string::npos);
  bool failed_event = false;
  for (const auto& ev : drain_written(e))
    failed_event |= ev.typ == EventType(event::MsgFailed{ChatId{12}, MsgId{20}});
  EXPECT_TRUE(failed_event);

  // With two transports the API refuses folder keys, whatever the value.
  auto refused = run(set_config_with_stats_side_effects(*t, Config::ShowEmails, "2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Cannot reconfigure show_emails when multiple transports are configured");
  EXPECT_TRUE(t->set_config(Config::ShowEmails, "2"));
}

}  // namespace
}  // namespace avelin
