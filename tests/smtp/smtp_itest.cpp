// The send queue against the loopback Postfix, which delivers into Dovecot: what reaches
// the mailboxes, in which order and how often, and what the account records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "async/run_on.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "fakeserver/fake_server.hpp"
#include "fakeserver/fault_proxy.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "net/tls.hpp"
#include "send/send_msg.hpp"
#include "smtp/smtp.hpp"
#include "stream_testing/peers.hpp"
#include "test_support/local_proxies.hpp"
#include "test_support/mute_server.hpp"
#include "test_support/process_log.hpp"
#include "test_support/test_context.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"
#include "transport/login_param.hpp"

namespace avelin {
namespace {

namespace asio = boost::asio;
using mailserver::User;

// Each test gets a new account in `t` and a connection object `smtp` of its own. The usual path is
// `outgoing` for the message row, `queue` for one or more rows that carry it, `run_queue` for one
// pass over the queue, and then a look at the mailboxes and at what the account recorded.
class SmtpSendTest : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    // A skip in the base class returns only from its own `SetUp`, so this one has to stop by
    // itself before it uses the server.
    if (IsSkipped()) return;
    // `outgoing` puts its messages into this chat, so the id must stay 10.
    exec("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Bob')");
    configure(server().ports.smtp_plain, server().user("alice").password);
  }

  // The assertion ends only this helper: after a failed statement the test is marked as failed but
  // still runs on.
  void exec(std::string_view q, SqlValues v = {}) {
    auto r = t->sql.execute(q, v);
    ASSERT_TRUE(r) << q << ": " << r.error().to_string();
  }

  // The account sends as alice through `port` with `security`; `entered` is what the user
  // chose for the server (plain security lets AUTH go in the clear).
  void configure(uint16_t port, const std::string& password,
                 ConnectionSecurity security = ConnectionSecurity::Plain,
                 Socket entered = Socket::Plain,
                 ConfiguredCertificateChecks checks = ConfiguredCertificateChecks::AcceptInvalidCertificates,
                 std::string host = {}) {
    // The security goes into the configured parameters and the user's choice into the entered
    // ones, so a test can set the two against each other. A connection that `smtp` already holds
    // is not touched: a test that wants the new settings used there has to disconnect first.
    const User& alice = server().user("alice");
    if (host.empty()) host = server().host;
    ConfiguredLoginParamJson p;
    p.addr = alice.address;
    p.smtp.push_back({{host, port, security}, alice.login});
    p.smtp_password = password;
    p.certificate_checks = checks;
    auto json = to_json_string(p);
    EnteredLoginParam e;
    e.addr = p.addr;
    e.smtp = {host, port, entered, alice.login, password};
    auto entered_json = to_json_string(e);
    exec("DELETE FROM transports");
    exec("INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, ?, ?)",
         {p.addr, entered_json, json});
    ASSERT_TRUE(t->sql.set_raw_config("configured_addr", p.addr));
  }

  // Needed before a connection that checks certificates, since the servers' certificates come from
  // the test's own CA.
  void trust_test_ca() {
    std::ifstream ca(server().ca_file);
    std::stringstream pem;
    pem << ca.rdbuf();
    net::add_trusted_root_for_tests(pem.str());
  }

  // A fresh mailbox for this test only.
  User fresh_user() {
    static int n = 0;
    // Names run like "rcpt4242x1", "rcpt4242x2", so the tests can compare exact mail counts
    // without cleaning up.
    auto u = server().add_user("rcpt" + std::to_string(::getpid()) + "x" + std::to_string(++n));
    EXPECT_TRUE(u) << u.error().to_string();
    return *u;
  }

  // The message starts in state 20. The tests expect 26 once all its queued rows were accepted,
  // and 24 once one of them was refused for good.
  MsgId outgoing(const std::string& subject) {
    auto id = t->sql.insert(
        "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
        "VALUES (?, 10, 1, 10, ?, 10, 20, ?)",
        {subject + "@avelin.test", unix_time_now(), subject});
    EXPECT_TRUE(id && *id);
    return static_cast<MsgId>(**id);
  }

  // The subject also forms the Message-ID and is what `subjects` reads back, so it identifies the
  // mail in a mailbox. `body` is the number of filler characters.
  std::string mime(const std::string& subject, size_t body = 20) {
    return "From: <" + server().user("alice").address + ">\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@avelin.test>\r\n\r\n" + std::string(body, 'b') +
           "\r\n";
  }

  // `recipients` is a list separated by blanks. Calling this again for the same message adds
  // another chunk of it, and the message counts as delivered only when none is left.
  void queue(MsgId msg, const std::string& recipients, const std::string& subject) {
    exec("INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients) VALUES (?, ?, ?, ?)",
         {subject + "@avelin.test", mime(subject), msg, recipients});
  }

  Result<void> run_queue() { return run(send_smtp_messages(*t, smtp)); }

  // Goodbyes in the background may go on; the caller does not wait for them.
  template <class T>
  T run(asio::awaitable<T> task) {
    return async::run_on(io, std::move(task));
  }

  // Gives -1 for a message that does not exist, which none of the expected states equals.
  int64_t state(MsgId id) {
    return t->sql.query_value<int64_t>("SELECT state FROM msgs WHERE id=?", {id})->value_or(-1);
  }
  std::string error_of(MsgId id) {
    return t->sql.query_value<std::string>("SELECT error FROM msgs WHERE id=?", {id})
        ->value_or("");
  }
  size_t rows() { return *t->sql.count("SELECT COUNT(*) FROM smtp"); }

  // SmtpConnected events since the last call; other events are dropped.
  int logins() {
    // This empties the event channel, so a test that also needs other events has to read the
    // channel itself instead of calling this.
    int n = 0;
    while (auto e = t.emitter->try_recv())
      n += std::holds_alternative<event::SmtpConnected>(e->typ);
    return n;
  }

  static std::vector<std::string> subjects(const std::vector<std::string>& mails) {
    std::vector<std::string> out;
    for (const auto& m : mails) {
      auto p = m.find("Subject: ");
      // 9 is the length of "Subject: ". With the header at 40 and its line end at 50, the length
      // is 50 - 40 - 9 = 1, as for the subject "A".
      out.push_back(p == std::string::npos ? "" : m.substr(p + 9, m.find_first_of("\r\n", p) - p - 9));
    }
    return out;
  }

  ::avelin::testing::TestContext t;
  // Declared before `smtp` and therefore destroyed after it, so a connection never outlives the
  // context it runs on.
  asio::io_context io;
  Smtp smtp;
};

TEST_F(SmtpSendTest, QueueSendsOldestFirstOverOneConnectionAndDeliversAfterTheLastChunk) {
  User r1 = fresh_user(), r2 = fresh_user();
  MsgId a = outgoing("A"), b = outgoing("B");
  queue(a, r1.address, "A");
  queue(b, r1.address + " " + r2.address, "B");
  queue(a, server().deferred_recipient, "A");  // A's last chunk waits
  auto r = run_queue();
  // The run as a whole reports the deferred row, although the two rows before it went through.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to send message: Retry");
  // Postfix may store the two in either order; the order sent is the queue's log.
  auto got = subjects(server().wait_for_messages(r1, 2));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(subjects(server().wait_for_messages(r2, 1)), (std::vector<std::string>{"B"}));
  EXPECT_EQ(state(b), 26);
  // One accepted chunk is not enough: the deferred row keeps A in its first state, and that row is
  // the single one left, with one attempt counted.
  EXPECT_EQ(state(a), 20) << "a chunk of A is still queued";
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(*t->sql.query_value<int64_t>("SELECT retries FROM smtp"), 1);
  // One login, and the delivered state told once, for B alone.
  int logged_in = 0;
  // The events are read here in one loop because `logins` would throw away the delivered and log
  // events.
  std::vector<MsgId> told;
  std::vector<std::string> tried;  // message of each attempt, in the order made
  while (auto e = t.emitter->try_recv()) {
    logged_in += std::holds_alternative<event::SmtpConnected>(e->typ);
    if (auto* d = std::get_if<event::MsgDelivered>(&e->typ)) told.push_back(d->msg_id);
    if (auto* i = std::get_if<event::Info>(&e->typ); i && i->msg.find("Try number") != std::string::npos)
      tried.push_back(i->msg.substr(i->msg.find("Msg#")));
  }
  EXPECT_EQ(logged_in, 1);
  EXPECT_EQ(told, std::vector<MsgId>{b});
  ASSERT_EQ(tried.size(), 3u);
  // The blank and bracket after the number keep "Msg#1" from matching "Msg#12". The order a, b, a
  // is the order in which the rows were queued.
  EXPECT_TRUE(tried[0].starts_with("Msg#" + std::to_string(id_value(a)) + " ("));
  EXPECT_TRUE(tried[1].starts_with("Msg#" + std::to_string(id_value(b)) + " ("));
  EXPECT_TRUE(tried[2].starts_with("Msg#" + std::to_string(id_value(a)) + " ("));
}

TEST_F(SmtpSendTest, OutcomesOfRefusals) {
  User good = fresh_user();
  // The cases tell a refusal for good, which fails the message and empties the queue, from a
  // temporary one, which leaves message and row waiting. In the last case both happen at once: the
  // good address gets its mail and the message still ends as failed.
  struct Case {
    std::string recipients;
    std::string error;  // of the run
    int64_t state;      // of the message afterwards
    size_t rows;        // left in the queue
    size_t delivered;   // to `good`
  } cases[] = {
      {server().rejected_recipient, "Failed to send message: Permanent SMTP error: permanent: 5.1.1",
       24, 0, 0},
      {server().deferred_recipient, "Failed to send message: Retry", 20, 1, 0},
      {server().unavailable_recipient, "Failed to send message: Retry", 20, 1, 0},
      {good.address + " " + server().rejected_recipient,
       "Failed to send message: Permanent SMTP error: permanent: 5.1.1", 24, 0, 1},
  };
  // All cases share the mailbox of `good`, so the expected count is a running total: 0 for the
  // first three cases and 1 after the last.
  size_t delivered = 0;
  for (const auto& c : cases) {
    // The deferred cases leave their row behind, and the next run would otherwise try it again.
    exec("DELETE FROM smtp");
    MsgId m = outgoing("refusal" + std::to_string(delivered) + c.recipients.substr(0, 4));
    queue(m, c.recipients, "R");
    auto r = run_queue();
    ASSERT_FALSE(r) << c.recipients;
    EXPECT_TRUE(r.error().to_string().starts_with(c.error))
        << c.recipients << ": " << r.error().to_string();
    EXPECT_EQ(state(m), c.state) << c.recipients;
    EXPECT_EQ(rows(), c.rows) << c.recipients;
    if (c.state == 24) {
      // The stored error has to name the refused address, which matters where a good one stands
      // beside it.
      EXPECT_NE(error_of(m).find(server().rejected_recipient), std::string::npos) << error_of(m);
    }
    delivered += c.delivered;
    EXPECT_EQ(server().wait_for_messages(good, delivered, std::chrono::seconds(2)).size(),
              delivered);
  }
}

TEST_F(SmtpSendTest, MessageWithAChunkFailedForGoodStaysFailed) {
  User good = fresh_user();
  MsgId m = outgoing("chunks");
  queue(m, server().rejected_recipient, "chunks");
  queue(m, good.address, "chunks");
  EXPECT_FALSE(run_queue());
  EXPECT_EQ(state(m), 24);
  ASSERT_TRUE(run_queue());
  EXPECT_EQ(server().wait_for_messages(good, 1).size(), 1u);
  EXPECT_EQ(rows(), 0u);
  // The second chunk was accepted and emptied the queue, which would normally mean delivered. The
  // earlier failure must win, and its error text must stay.
  EXPECT_EQ(state(m), 24);
  EXPECT_NE(error_of(m).find(server().rejected_recipient), std::string::npos) << error_of(m);
}

TEST_F(SmtpSendTest, WrongPasswordIsALoginFailureNotAFailedMessage) {
  configure(server().ports.smtp_plain, "not the password");
  User good = fresh_user();
  MsgId m = outgoing("pw");
  queue(m, good.address, "pw");
  auto r = run_queue();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with(
      "Failed to send message: SMTP connection failure: SMTP failed to login"))
      << r.error().to_string();
  // `last_send_error` holds the same text without the "Failed to send message: " that the queue
  // run puts in front.
  EXPECT_TRUE(smtp.last_send_error->starts_with("SMTP connection failure: SMTP failed to login"));
  // A failed login says nothing about the message: it stays pending and no attempt is counted, so
  // a wrong password does not use up its retries.
  EXPECT_EQ(state(m), 20);
  EXPECT_EQ(*t->sql.query_value<int64_t>("SELECT retries FROM smtp"), 0);
}

TEST_F(SmtpSendTest, PasswordGoesInTheClearOnlyWhereTheUserChosePlain) {
  // A plain candidate that configuration tried on its own never gets the password.
  configure(server().ports.smtp_plain, server().user("alice").password, ConnectionSecurity::Plain, Socket::Automatic);
  User good = fresh_user();
  MsgId m = outgoing("plain");
  queue(m, good.address, "plain");
  auto r = run_queue();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("SMTP failed to login: Not sending the password over an unencrypted connection"),
            std::string::npos) << r.error().to_string();
  // The message stays pending and its row stays queued; the first pass of the loop below sends
  // that row.
  EXPECT_EQ(state(m), 20);
  // Over TLS checked strictly against the servers' CA the same choice logs in.
  std::ifstream ca(server().ca_file);
  std::stringstream pem;
  pem << ca.rdbuf();
  net::add_trusted_root_for_tests(pem.str());
  int runs = 0;
  for (auto [port, security] : {std::pair{server().ports.submissions, ConnectionSecurity::Tls},
                                std::pair{server().ports.submission, ConnectionSecurity::Starttls}}) {
    // The first pass finds the row left over from the refused login, so only the second has to
    // queue a new one. That makes two mails in the mailbox at the end.
    if (runs++) queue(m, good.address, "plain");
    configure(port, server().user("alice").password, security, Socket::Automatic,
              ConfiguredCertificateChecks::Automatic);
    // Without this the second pass would reuse the connection of the first and STARTTLS would not
    // be tried.
    smtp.disconnect();
    ASSERT_TRUE(run_queue()) << static_cast<int>(security);
  }
  EXPECT_EQ(server().wait_for_messages(good, 2).size(), 2u);
}

TEST_F(SmtpSendTest, SendsThroughEveryKindOfProxy) {
  if (auto m = testing::LocalProxies::missing()) GTEST_SKIP() << *m << " missing";
  testing::LocalProxies local;
  trust_test_ca();
  configure(server().ports.submissions, server().user("alice").password, ConnectionSecurity::Tls, Socket::Automatic,
            ConfiguredCertificateChecks::Strict);
  User good = fresh_user();
  int n = 0;
  for (const auto& p : local.proxies) {
    testing::use_proxy(*t, p.url);
    // A connection that is still open would carry the mail past the proxy just chosen.
    smtp.disconnect();
    const std::string subject = "proxied" + std::to_string(n++);
    MsgId m = outgoing(subject);
    queue(m, good.address, subject);
    auto r = run_queue();
    ASSERT_TRUE(r) << p.kind << ": " << r.error().to_string();
    // One login per round shows that the mail went over a new connection. The call also clears the
    // events for the next round.
    EXPECT_EQ(logins(), 1) << p.kind;
    // `n` was already raised for this round, so it equals the number of mails sent so far.
    EXPECT_EQ(server().wait_for_messages(good, n).size(), static_cast<size_t>(n)) << p.kind;
  }
  // The proxy hides the server's address: the history names the host.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM connection_history WHERE alpn='smtp' AND addr=?",
                          {server().host}),
            1u);
}

TEST_F(SmtpSendTest, AStalledProxyOrHandshakeEndsWithinTheLimit) {
  // The limit is a setting outside the fixture and would carry over into later tests, so the old
  // value is kept and put back at the end.
  const auto old_timeout = smtp_io_timeout();
  set_smtp_io_timeout(std::chrono::milliseconds(500));
  testing::MuteServer mute(testing::MuteServer::Mode::Hold);
  for (const auto& c : testing::stall_cases(mute, server().ports.submissions)) {
    testing::use_proxy(*t, c.proxy_url);
    configure(c.port, server().user("alice").password, ConnectionSecurity::Tls, Socket::Automatic,
              ConfiguredCertificateChecks::Strict);
    smtp.disconnect();
    const auto start = std::chrono::steady_clock::now();
    // Connects directly instead of running the queue, so that the error can be asked for its
    // timeout code and not only for its text.
    auto r = run(smtp.connect_configured(*t));
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(stream::StreamErrc::Timeout)) << c.what << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find("SMTP failed to connect"), std::string::npos) << c.what;
    // The limit is half a second. The 5 seconds leave a slow machine ten times that and still tell
    // a timeout from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
  }
  set_smtp_io_timeout(old_timeout);
}

TEST_F(SmtpSendTest, AnAddressWhoseTlsHandshakeFailsGivesWayToTheNext) {
  trust_test_ca();
  // The server's name resolves to an address that drops the handshake, then to Postfix.
  testing::MuteServer broken(testing::MuteServer::Mode::CloseAfterFirstBytes, "127.0.0.5",
                             server().ports.submissions);
  // The host is given by name here: it has to resolve to the two addresses, and the strict check
  // needs the name in the certificate.
  configure(server().ports.submissions, server().user("alice").password, ConnectionSecurity::Tls,
            Socket::Automatic, ConfiguredCertificateChecks::Strict, server().hostname);
  Result<void> r = fail("not run");
  {
    // `two` changes the name's addresses only while it lives, so the block keeps that to the one
    // connect, and `r` is declared outside to survive it.
    testing::NameWithTwoAddresses two(server().hostname, "127.0.0.5");
    r = run(smtp.connect_configured(*t));
  }
  ASSERT_TRUE(r) << r.error().to_string();
  // Only the address that worked enters the history. The failed one shows up once, in the log,
  // with its address and port.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM connection_history WHERE alpn='smtp' AND addr='127.0.0.1'"), 1u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM connection_history WHERE addr='127.0.0.5'"), 0u);
  EXPECT_EQ(testing::count_containing(t.take_events(), "Failed to connect to " + server().hostname +
                                                           " (127.0.0.5:" +
                                                           std::to_string(server().ports.submissions) +
                                                           "): "),
            1);
}

TEST_F(SmtpSendTest, ConnectionIsReusedFor60SecondsAfterTheLastSuccess) {
  User good = fresh_user();
  // The first step has no earlier success and logs in whatever `ago` says. At 60 seconds the
  // connection is still reused, at 61 a new login is due.
  const struct {
    int64_t ago;
    int logins;
  } steps[] = {{0, 1}, {60, 0}, {61, 1}};
  int n = 0;
  for (const auto& s : steps) {
    // Moving the recorded time back stands in for waiting. The value is set only if there is one,
    // so the first step stays a first connection.
    if (smtp.last_success) smtp.last_success = unix_time_now() - s.ago;
    MsgId m = outgoing("reuse" + std::to_string(n));
    queue(m, good.address, "reuse" + std::to_string(n++));
    ASSERT_TRUE(run_queue());
    EXPECT_EQ(logins(), s.logins) << s.ago;
  }
  EXPECT_EQ(server().wait_for_messages(good, 3).size(), 3u);
}

// The dump of outgoing mail: debug level only, the handshake secret taken out, no event.
TEST_F(SmtpSendTest, MimeDebugIsDebugOnlyRedactedAndNeverAnEvent) {
  User good = fresh_user();
  ::setenv("AVC_MIME_DEBUG", "1", 1);
  // Clears events from the setup, so the check at the end sees those of the two sends.
  t.take_events();
  auto send_logged = [&](const std::string& subject, plog::Level level) {
    // The log file covers only this one send at the given level, and its text is read before the
    // object goes away.
    testing::ProcessLogFile log(level);
    MsgId m = outgoing(subject);
    // `queue` builds the mail itself, so the row is written here by hand to put the handshake
    // headers in front.
    exec("INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients) VALUES (?, ?, ?, ?)",
         {subject + "@avelin.test",
          "Secure-Join: vc-request\r\nSecure-Join-Invitenumber: inv1te\r\n" + mime(subject), m,
          good.address});
    auto r = run_queue();
    EXPECT_TRUE(r) << r.error().to_string();
    return log.text();
  };
  const std::string at_info = send_logged("secretbody1", plog::Level::Info);
  const std::string at_debug = send_logged("secretbody2", plog::Level::Debug);
  ::unsetenv("AVC_MIME_DEBUG");
  // The same mail is absent at info level and present at debug level. At debug the header name
  // stays visible while its value is replaced, so the search for the value itself must find
  // nothing.
  EXPECT_EQ(at_info.find("Subject: secretbody1"), std::string::npos) << at_info;
  EXPECT_NE(at_debug.find("Subject: secretbody2"), std::string::npos) << at_debug;
  EXPECT_NE(at_debug.find("Secure-Join-Invitenumber: [redacted]"), std::string::npos) << at_debug;
  EXPECT_EQ(at_debug.find("inv1te"), std::string::npos) << at_debug;
  // The shared start of both subjects lets one search cover the mails of both levels.
  for (const auto& e : t.take_events())
    EXPECT_EQ(e.find("Subject: secretbody"), std::string::npos) << e;
}

TEST_F(SmtpSendTest, ReadReceiptsGoOutOnePerContact) {
  User bob = fresh_user(), carol = fresh_user();
  exec("INSERT INTO contacts (id, name, addr) VALUES (10, 'Bob', ?), (11, 'Carol', ?)",
       {bob.address, carol.address});
  // Three receipts are due to contact 10 and one to contact 11, some with failed attempts behind
  // them. One run has to turn these four rows into two mails.
  exec(
      "INSERT INTO smtp_mdns (msg_id, from_id, rfc724_mid, retries) VALUES "
      "(1, 10, 'b1@x', 0), (2, 11, 'c1@x', 1), (3, 10, 'b2@x', 0), (4, 10, 'b3@x', 2)");
  ASSERT_TRUE(run_queue());
  auto to_bob = server().wait_for_messages(bob, 1);
  ASSERT_EQ(to_bob.size(), 1u);
  EXPECT_NE(to_bob[0].find("multipart/report; report-type=disposition-notification"),
            std::string::npos);
  // The receipt is built around the first message, b1@x, and the contact's other two go into this
  // header in the order of their rows.
  EXPECT_NE(to_bob[0].find("Additional-Message-IDs: <b2@x> <b3@x>"), std::string::npos)
      << to_bob[0];
  EXPECT_EQ(server().wait_for_messages(carol, 1).size(), 1u);
  // Rows merged into another receipt must go as well, or they would be sent again in the next run.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp_mdns"), 0u);
}

// Keys gossiped into a group are recorded when the row carrying them is sent: a mail that
// is refused or waits in the queue does not hold back the next gossip.
TEST_F(SmtpSendTest, GroupGossipIsRecordedOnlyOnceSent) {
  auto own = build_new_keypair(*EmailAddress::parse(server().user("alice").address), 1'700'000'000);
  ASSERT_TRUE(own && save_self_keypair(*t, *own));
  // Makes a contact that is tied to a key: the key is stored under its fingerprint, and the
  // contact row carries the same fingerprint.
  auto key_contact = [&](const std::string& addr) {
    auto pair = build_new_keypair(*EmailAddress::parse(addr), 1'700'000'000);
    EXPECT_TRUE(pair);
    std::string fp = key_fingerprint(pair->public_key).hex();
    EXPECT_TRUE(t->sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                               {fp, key_to_bytes(pair->public_key)}));
    auto id = t->sql.insert(
        "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
        {addr, fp});
    // The outer `value_or` covers a failed insert, the inner one an insert that gave no id.
    return static_cast<ContactId>(id.value_or(0).value_or(0));
  };
  auto group = [&](std::vector<ContactId> members) {
    auto g = create_group_ex(*t, create_random_id(), "Gossip", false);
    EXPECT_TRUE(g && add_to_chat_contacts_table(*t, 100, *g, members));
    return g.value_or(ChatId{});
  };
  // The fingerprints the queued row of the next text into `chat` gossips.
  auto send_text = [&](ChatId chat) {
    Message msg = Message::new_text("gossip?");
    auto id = run(send_msg(*t, chat, msg));
    EXPECT_TRUE(id) << id.error().to_string();
    // "none" stands for a missing row or value, so that it differs from the empty text of a row
    // that gossips no key.
    return t->sql.query_value<std::string>("SELECT gossip_fingerprints FROM smtp WHERE msg_id=?",
                                           {msg.id})
        ->value_or("none");
  };
  auto recorded = [&](ChatId chat) {
    return *t->sql.count("SELECT COUNT(*) FROM gossip_timestamp WHERE chat_id=?", {chat});
  };
  User r1 = fresh_user(), r2 = fresh_user();
  const ContactId c1 = key_contact(r1.address);
  const ChatId g = group({c1, key_contact(r2.address)});

  // Waiting in the queue (the login fails) records nothing; the next mail gossips again.
  configure(server().ports.smtp_plain, "not the password");
  // Two fingerprints of 40 hex digits and one separator make 81 characters, so both members' keys
  // are in the row.
  EXPECT_EQ(send_text(g).size(), 2 * 40u + 1);
  EXPECT_FALSE(run_queue());
  EXPECT_EQ(recorded(g), 0u);
  // Drops the unsent mail, so the successful run below sends only the second one.
  exec("DELETE FROM smtp");
  const std::string second = send_text(g);
  EXPECT_EQ(second.size(), 2 * 40u + 1);

  // Sent: both keys recorded, and the next mail within the gossip period gossips none.
  configure(server().ports.smtp_plain, server().user("alice").password);
  ASSERT_TRUE(run_queue());
  EXPECT_EQ(server().wait_for_messages(r2, 1).size(), 1u);
  EXPECT_EQ(recorded(g), 2u);
  // The recorded fingerprints must be parts of the text that the sent row carried, so a matching
  // count alone is not enough.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM gossip_timestamp WHERE chat_id=? AND "
                          "instr(?, fingerprint) > 0",
                          {g, second}),
            2u);
  // Empty, not "none": the row exists and gossips nothing.
  EXPECT_EQ(send_text(g), "");
  ASSERT_TRUE(run_queue());
  EXPECT_EQ(server().wait_for_messages(r2, 2).size(), 2u);

  // Refused for good: nothing recorded.
  const ChatId h = group({c1, key_contact(server().rejected_recipient)});
  // The key of `c1` was just recorded for the first group and is gossiped here again, because the
  // records are kept per chat.
  EXPECT_EQ(send_text(h).size(), 2 * 40u + 1);
  EXPECT_FALSE(run_queue());
  EXPECT_EQ(recorded(h), 0u);
}

TEST_F(SmtpSendTest, CutOrStalledDataIsRetriedAndDeliveredOnce) {
  // In the stalled case nothing arrives and the sockets stay open, so only this limit ends the
  // attempt. It must stay below the 5 seconds checked further down.
  set_smtp_io_timeout(std::chrono::seconds(2));
  ::avelin::testing::FaultProxy proxy(server().ports.smtp_plain);
  configure(proxy.port(), server().user("alice").password);
  for (auto fault : {::avelin::testing::FaultProxy::Fault::CutInData,
                     ::avelin::testing::FaultProxy::Fault::StallInData}) {
    User good = fresh_user();
    MsgId m = outgoing("fault" + std::to_string(int(fault)));
    // The large body gives the proxy a DATA phase that it can break in the middle.
    exec("INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients) VALUES ('f@x', ?, ?, ?)",
         {mime("fault", 20000), m, good.address});
    smtp.disconnect();  // the fault hits the next connection made
    proxy.arm(fault);
    const auto start = std::chrono::steady_clock::now();
    auto r = run_queue();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Failed to send message: Retry");
    // The fault applied to one connection only, so this second run connects through the same proxy
    // undisturbed.
    ASSERT_TRUE(run_queue());
    EXPECT_EQ(state(m), 26);
    // `wait_for_messages` asks for one mail only. The pause gives a second copy time to arrive, so
    // that the count would show it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(server().wait_for_messages(good, 1).size(), 1u);
  }
  set_smtp_io_timeout(std::chrono::seconds(60));
}

TEST_F(SmtpSendTest, FailingStatusUpdateRangeIsSetAsideAndTheQueueGoesOn) {
  User good = fresh_user();
  // A serial beyond any update id: the range cannot be rendered.
  exec("INSERT INTO smtp_status_updates (msg_id, first_serial, last_serial, descr) "
       "VALUES (77, 4294967296, 4294967296, '')");
  MsgId m = outgoing("after");
  queue(m, good.address, "after");
  // The range that cannot be rendered must neither fail the run nor keep the message behind it
  // from going out.
  ASSERT_TRUE(run_queue());
  EXPECT_EQ(state(m), 26);
  // The row is kept and only passed over, and the log has to say so in a warning.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp_status_updates"), 1u);
  bool warned = false;
  for (const auto& e : t.take_events())
    warned |= e.starts_with("W: ") && e.find("setting them aside") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(SmtpSendTest, NonAsciiRecipientFailsWhereTheServerLacksSmtputf8AndTheOthersGetTheMail) {
  // The server offers PIPELINING, so MAIL, RCPT and DATA arrive together and get their three
  // replies at once. It does not offer SMTPUTF8, and the script has no RCPT for the second
  // address: the client must leave it out by itself.
  fakeserver::Script s;
  s.send("220 fake\r\n")
      .expect("EHLO [127.0.0.1]")
      .send("250-fake\r\n250 PIPELINING\r\n")
      .expect("MAIL FROM:<" + server().user("alice").address + ">")
      .expect("RCPT TO:<good@example.test>")
      .expect("DATA")
      .send("250 ok\r\n250 ok\r\n354 go\r\n")
      .read_until(".")
      .send("250 ok\r\n")
      .expect("QUIT")
      .send("221 bye\r\n");
  fakeserver::FakeServer fake({s});
  configure(fake.port(), "unused");
  MsgId m = outgoing("utf8");
  // The two escaped bytes are one letter in UTF-8. A hex escape runs on over following hex digits,
  // so this works because an "r" comes next; another name may need the literal split.
  queue(m, "good@example.test j\xc3\xb6rg@example.test", "utf8");
  auto r = run_queue();
  ASSERT_FALSE(r);
  // The first address was accepted, yet the message counts as failed because one of its recipients
  // could not be served. The row is gone, so the good address does not get the mail twice.
  EXPECT_EQ(state(m), 24);
  EXPECT_EQ(error_of(m),
            "Cannot send to some recipients: the server does not support SMTPUTF8, needed for "
            "j\xc3\xb6rg@example.test");
  EXPECT_EQ(rows(), 0u);
  // The context stopped when the queue run returned, and `run` does nothing on a stopped one until
  // it is restarted. Without this the QUIT that the script expects would not be sent.
  io.restart();
  io.run();  // the goodbye
  auto f = fake.finish();
  EXPECT_TRUE(f) << f.error().to_string();
  for (const auto& line : fake.received())
    std::cerr << "fake got: " << line << "\n";
}

// The process sending the queue is killed at random moments and started again; every
// message arrives, and a duplicate can only come from a kill between the server's final
// reply and the database update.
TEST_F(SmtpSendTest, KilledAndRestartedSenderDeliversEveryMessage) {
  // Keeps a child from starting children of its own, should its filter ever select this test.
  if (const char* db = std::getenv("AVELIN_SMTP_KILL_CHILD")) {
    GTEST_SKIP() << "child run for " << db;
  }
  constexpr int kMessages = 200, kKills = 20;
  User good = fresh_user();
  for (int i = 0; i < kMessages; ++i) {
    const std::string subject = "kill" + std::to_string(i);
    queue(outgoing(subject), good.address, subject);
  }
  const std::string db = t->get_dbfile().string();
  auto child = [&]() {
    // The child replaces itself with a new copy of this program at once. If that fails, `_exit`
    // leaves without running the destructors and exit handlers that belong to the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("AVELIN_SMTP_KILL_CHILD", db.c_str(), 1);
      ::execl("/proc/self/exe", "child", "--gtest_filter=SmtpSendChild.DISABLED_DrainQueue",
              "--gtest_also_run_disabled_tests", nullptr);
      ::_exit(127);
    }
    return pid;
  };
  // The fixed seed gives the same delays in each run, though what the child is doing when the
  // signal lands still depends on the machine.
  std::mt19937 rng(4711);
  int kills = 0;
  for (int i = 0; i < kKills; ++i) {
    pid_t pid = child();
    // The delay lies between 20 and 319 milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 300));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended by itself before the signal is not counted, so `kills` holds only real
    // interruptions and can bound the duplicates below.
    kills += WIFSIGNALED(status);
  }
  // The last child is left alone to drain what remains. Its exit status is zero only if its test
  // passed, which requires an empty queue.
  pid_t last = child();
  int status = 0;
  ::waitpid(last, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rows(), 0u);
  // Delivery into the mailbox runs behind Postfix's acceptance: a duplicate may arrive
  // before the last original.
  std::map<std::string, int> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // With 200 mails of which one is a duplicate, only 199 subjects are seen, so the next round asks
  // for 201. The loop ends once all subjects are there, once fewer mails than asked for arrive
  // within 5 seconds, or at the deadline.
  for (size_t want = kMessages; std::chrono::steady_clock::now() < deadline; ++want) {
    auto mails = server().wait_for_messages(good, want, std::chrono::seconds(5));
    // Each round gets the whole mailbox again, so counts kept from the round before would look
    // like duplicates.
    seen.clear();
    for (const auto& s : subjects(mails))
      ++seen[s];
    if (seen.size() >= static_cast<size_t>(kMessages) || mails.size() < want) break;
  }
  int duplicates = 0;
  for (int i = 0; i < kMessages; ++i) {
    // A missing subject is inserted with a count of 0 and fails the check under its own number.
    // Three copies of one mail count as two duplicates.
    int n = seen["kill" + std::to_string(i)];
    EXPECT_GE(n, 1) << "kill" << i;
    duplicates += std::max(0, n - 1);
  }
  // A kill can interrupt at most one message between acceptance and update, so each may cost one
  // duplicate and no more.
  EXPECT_LE(duplicates, kills);
  std::cerr << "killed " << kills << " times, " << duplicates << " duplicates\n";
}

}  // namespace

// The child of the kill test: sends the queue of the account named by the environment.
// Disabled in ordinary runs: only the kill test starts it, in a child process.
TEST(SmtpSendChild, DISABLED_DrainQueue) {
  // Without the variable there is no account to drain, so a run that includes disabled tests by
  // hand skips here.
  const char* db = std::getenv("AVELIN_SMTP_KILL_CHILD");
  if (!db) GTEST_SKIP() << "only run by the kill test";
  auto ctx = std::make_shared<Context>(std::filesystem::path(db));
  auto opened = ctx->open("");
  ASSERT_TRUE(opened && *opened);
  asio::io_context io;
  Smtp smtp;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // One pass may end early with an error, so it is repeated up to 50 times. It is done only
        // when a pass succeeded and the queue is empty.
        for (int i = 0; i < 50 && !done; ++i) {
          auto r = co_await send_smtp_messages(*ctx, smtp);
          done = r && *ctx->sql.count("SELECT COUNT(*) FROM smtp") == 0;
        }
        // Goodbyes still running in the background could keep `io.run()` from returning, so the
        // context is stopped outright.
        io.stop();
      },
      asio::detached);
  io.run();
  // This assertion becomes the exit status that the parent checks after its last child.
  ASSERT_TRUE(done);
}

}  // namespace avelin
