/*
 * Checks the reports of the core and of one account on a test context whose rows are mostly
 * written by direct SQL, comparing keys, counts and id lists with fixed values. Coroutines are
 * driven to their end by run() on an event loop of their own, so those calls stay on the test's
 * thread. The waiting test also starts a runtime with worker threads, because its second wait must
 * stay parked while the test adds a message and signals. The message-list tests share a fixture
 * whose chats and contacts differ in the reasons for keeping or dropping a message.
 */
#include "context/info/context_info.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"
#include "async/sync.hpp"

namespace avelin {
namespace {

using Ids = std::vector<uint32_t>;

// io.run() returns when no work is left, so the handler has filled `out` by then. An exception
// that leaves the coroutine is rethrown inside the handler and passes through io.run() into the
// test, so an empty `out` is not read.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.run();
  return std::move(*out);
}

// On a failed report this records the failure and gives an empty map, so the caller's comparisons
// go on and fail instead of ending the test run.
InfoMap info_of(Context& ctx) {
  auto r = run(get_info(ctx));
  EXPECT_TRUE(r) << r.error().to_string();
  return r.value_or(InfoMap{});
}

TEST(ContextInfo, CoreInfo) {
  InfoMap m = get_core_info();
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(m["avelin_core_version"], "v2.35.0");
  EXPECT_EQ(m["debug_assertions"], "Off");
  EXPECT_EQ(m["level"], "awesome");
  EXPECT_EQ(m["arch"], "64");
  // Only the major version is fixed, so another SQLite 3 release still passes.
  EXPECT_EQ(m["sqlite_version"].substr(0, 2), "3.");
  EXPECT_GE(std::stoi(m["num_cpus"]), 1);
}

TEST(ContextInfo, FreshAccount) {
  testing::TestContext t;
  InfoMap m = info_of(*t);
  // 66 keys once the IMAP client stored what the server told about itself.
  EXPECT_EQ(m.size(), 63u);
  // These three keys are the difference between 63 and 66: what the server has not told has no
  // key, not an empty value. The checks stand before the loop because m[k] inserts each key it
  // does not find.
  EXPECT_FALSE(m.contains("imap_server_id"));
  EXPECT_FALSE(m.contains("imap_server_comment"));
  EXPECT_FALSE(m.contains("imap_server_admin"));
  std::map<std::string, std::string> expected = {
      {"used_transport_settings", "Not configured"},
      {"secondary_addrs", ""},
      {"configured_inbox_folder", "INBOX"},
      {"delete_to_trash", "<unset>"},
      {"database_encrypted", "false"},
      {"std_header_protection_composing", ""},
      {"database_dir", t->sql.dbfile().string()},
      {"blobdir", t->get_blobdir().string()},
      {"number_of_chats", "0"},
      {"number_of_contacts", "0"},
      {"number_of_chat_messages", "0"},
      {"private_key_count", "0"},
      {"stats_sending", "false"},
      {"avelin_core_version", "v2.35.0"},
      {"journal_mode", "wal"},
      {"bot", "0"},
      {"is_muted", "false"},
  };
  for (const auto& [k, v] : expected)
    EXPECT_EQ(m[k], v) << k;
  // The seconds are left open, since they depend on how long the set-up took.
  EXPECT_TRUE(m["uptime"].starts_with("0h 0m ")) << m["uptime"];
  // Without an address no key can be made: the report shows why and goes on.
  EXPECT_EQ(m["fingerprint"], "<key failure: No self addr configured>");
  EXPECT_NE(m["database_version"], "0");
}

TEST(ContextInfo, CountsSettingsAndTransports) {
  testing::TestContext t;
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO chats (id, type, blocked) VALUES (10, 100, 0), (11, 100, 2), (12, 100, 1)"));
  ASSERT_TRUE(t->sql.execute("INSERT INTO contacts (id, addr) VALUES (10, 'a@x'), (11, 'b@x')"));
  // Messages 10 and 11 lie in the accepted chat and make the 2 chat messages; 12 lies in contact
  // request 11 and makes the 1 there. 13 (blocked chat) and 14 (chat 3) must show in neither
  // count.
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO msgs (id, chat_id) VALUES (10, 10), (11, 10), (12, 11), (13, 12), (14, 3)"));
  const std::string param =
      R"({"addr":"me@x.org","imap":[{"connection":{"host":"imap.x.org","port":993,"security":"Tls"},"user":"me"}],)"
      R"("imap_user":"me","imap_password":"secret","smtp":[],"smtp_user":"","smtp_password":"pw2",)"
      R"("provider_id":null,"certificate_checks":"Automatic","oauth2":false})";
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO transports (id, addr, entered_param, configured_param) VALUES (1, 'me@x.org', "
      "'{}', ?), (2, 'alt@x.org', '{}', ?)",
      {param, param}));
  ASSERT_TRUE(t->sql.set_raw_config("configured_addr", "me@x.org"));
  ASSERT_TRUE(t->set_config(Config::MediaQuality, "1"));
  // Written raw, because the value is no number; the report must show such a setting as 0 and not
  // fail.
  ASSERT_TRUE(t->sql.set_raw_config("mvbox_move", "nonsense"));
  InfoMap m = info_of(*t);
  EXPECT_EQ(m["number_of_chats"], "1");  // contact requests and blocked chats not
  EXPECT_EQ(m["number_of_contacts"], "2");
  EXPECT_EQ(m["number_of_chat_messages"], "2");
  EXPECT_EQ(m["messages_in_contact_requests"], "1");
  EXPECT_EQ(m["secondary_addrs"], "alt@x.org");
  EXPECT_EQ(m["media_quality"], "1");
  // The key pair is made for the report, after the keys were counted.
  const std::string fp = m["fingerprint"];
  EXPECT_EQ(fp.size(), 40u) << fp;
  EXPECT_EQ(fp.find_first_not_of("0123456789ABCDEF"), std::string::npos) << fp;
  EXPECT_EQ(m["private_key_count"], "0");
  // The count lags one report behind, so the 1 is the pair made by the first report. The equal
  // fingerprint shows that this pair is kept.
  InfoMap again = info_of(*t);
  EXPECT_EQ(again["private_key_count"], "1");
  EXPECT_EQ(again["fingerprint"], fp);
  EXPECT_EQ(m["mvbox_move"], "0");
  const std::string& used = m["used_transport_settings"];
  EXPECT_TRUE(used.starts_with(
      "1: me@x.org imap:[imap.x.org:993:tls:me] smtp:[] provider:none cert_automatic"))
      << used;
  EXPECT_NE(used.find(",2: me@x.org"), std::string::npos) << used;
  // Neither password in `param` may reach the text, although host, port and user do.
  EXPECT_EQ(used.find("secret"), std::string::npos) << used;
  EXPECT_EQ(used.find("pw2"), std::string::npos) << used;
}

// Calls run() directly, since info_of() would record the expected error as a test failure.
TEST(ContextInfo, ClosedDatabaseFailsTheReport) {
  testing::TestContext t;
  t->sql.close();
  auto r = run(get_info(*t));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no SQL connection");
}

// Chats 10 (open), 11 (muted until later), 12 (mute over), 13 (muted for ever),
// 14 (blocked), 15 (contact request); contact 11 is blocked.
class MsgListTest : public ::testing::Test {
 protected:
  // The mute times are set relative to the clock, so chat 11 is still muted and chat 12 no longer
  // is whenever the test runs. The -1 of chat 13 is a marker for ever and must not count as a time
  // long past.
  void SetUp() override {
    const int64_t now = unix_time_now();
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO chats (id, type, blocked, muted_until) VALUES (10, 100, 0, 0), "
        "(11, 100, 0, ?), (12, 100, 0, ?), (13, 100, 0, -1), (14, 100, 1, 0), (15, 100, 2, 0)",
        {now + 3600, now - 10}));
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO contacts (id, addr, blocked) VALUES (10, 'a@x', 0), (11, 'b@x', 1)"));
  }
  // The defaults describe a message that counts as fresh: visible, in state 10, from unblocked
  // contact 10. A test thus names just the properties it changes. A failed insert leaves this
  // helper only; the test itself goes on.
  void msg(uint32_t id, uint32_t chat, int state = 10, int64_t ts = 1000, uint32_t from = 10,
           int hidden = 0) {
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO msgs (id, chat_id, from_id, state, timestamp, hidden) VALUES (?, ?, ?, ?, "
        "?, ?)",
        {id, chat, from, state, ts, hidden}));
  }
  testing::TestContext t;
};

TEST_F(MsgListTest, FreshMessages) {
  msg(20, 10, 10, 500);
  msg(21, 10, 10, 900);
  msg(22, 10, 10, 900);
  msg(23, 11);
  msg(24, 12);
  msg(25, 13);
  msg(26, 14);
  msg(27, 15);
  msg(28, 10, 16);            // seen
  msg(29, 10, 10, 1000, 11);  // blocked sender
  msg(30, 10, 10, 1000, 10, 1);
  msg(31, 5);
  auto r = get_fresh_msgs(*t);
  ASSERT_TRUE(r) << r.error().to_string();
  // 24 leads with time 1000. 22 and 21 share time 900, so the higher id comes first, and 20 with
  // time 500 ends the list. 24 also shows that a chat whose mute is over counts again.
  EXPECT_EQ(*r, (Ids{24, 22, 21, 20}));
}

TEST_F(MsgListTest, NextMessages) {
  // 99999 is the id of no message here, so a failed read cannot pass for an empty list.
  auto next = [&] {
    auto r = get_next_msgs(*t);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(Ids{99999});
  };
  EXPECT_EQ(next(), Ids{});
  for (uint32_t id = 10; id <= 20; ++id)
    msg(id, 10, 26);
  EXPECT_EQ(next(), Ids{20});
  ASSERT_TRUE(t->set_config(Config::LastMsgId, "15"));
  // The marker itself is left out: after 15 the list begins with 16.
  EXPECT_EQ(next(), (Ids{16, 17, 18, 19, 20}));
  EXPECT_EQ(*t->get_config(Config::LastMsgId), "15");
  msg(21, 15);
  msg(22, 14);
  msg(23, 10, 10, 1000, 11);
  msg(24, 10, 10, 1000, 10, 1);
  msg(25, 5);
  ASSERT_TRUE(t->set_config(Config::LastMsgId, "20"));
  // 21 lies in a contact request, which this list keeps and the fresh list drops. Blocked chat
  // (22), blocked sender (23), hidden (24) and chat 5 (25) stay out of both.
  EXPECT_EQ(next(), Ids{21});
  // A marker that is no number is an error and is not taken as unset, which would have given the
  // newest message.
  ASSERT_TRUE(t->set_config(Config::LastMsgId, "abc"));
  EXPECT_FALSE(get_next_msgs(*t));
}

TEST_F(MsgListTest, WaitingForNextMessages) {
  msg(20, 10, 26);
  // A fresh context holds one wake-up: the first wait returns at once.
  EXPECT_EQ(run(wait_next_msgs(*t)).value_or(Ids{}), Ids{20});
  // Then it waits, parked on the notifier rather than polling, until the next wake-up.
  async::Runtime rt({.worker_threads = 2});
  rt.start();
  // The wait runs on the runtime's threads, because this thread has to add the message and give
  // the signal.
  auto waiting = async::spawn(rt, wait_next_msgs(*t));
  // Message 21 is added only once the waiter is parked, so finding it proves a read after the
  // wake-up. It must be stored before notify_one(), as the woken task may read at once.
  ASSERT_TRUE(async::testing::eventually([&] { return t->new_msgs_notify().waiters() == 1; }));
  msg(21, 10, 26);
  t->new_msgs_notify().notify_one();
  // `last_msg_id` is still unset, so the newest message comes alone, without 20.
  EXPECT_EQ(waiting.wait().value_or(Ids{}), Ids{21});
  rt.stop();
}

// Has to change together with `kCoreReleaseDate`.
TEST(ContextInfo, ReleaseDate) {
  EXPECT_EQ(release_date(),
            std::chrono::year_month_day(std::chrono::year(2025), std::chrono::month(12),
                                        std::chrono::day(16)));
}

}  // namespace
}  // namespace avelin
