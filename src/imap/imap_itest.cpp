// The IMAP client against the loopback Dovecot: login and pacing, folder discovery,
// selection and UID bookkeeping, fetching into the pipeline, moves, deletions, seen flags,
// resync and queued downloads, IDLE, and a proxy that cuts, stalls or adds to the
// connection.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "async/run_on.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "config/config.hpp"
#include "events/events.hpp"
#include "fakeserver/fault_proxy.hpp"
#include "imap/imap.hpp"
#include "imap/receive_interim.hpp"
#include "mailserver/mailserver.hpp"
#include "message/imap_markseen.hpp"
#include "net/tls.hpp"
#include "test_support/local_proxies.hpp"
#include "test_support/mute_server.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using mailserver::User;

class ImapTest : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    if (IsSkipped()) return;
    testing::trust_ca_file(server().ca_file);
    user = fresh_user();
    ASSERT_TRUE(t->sql.set_raw_config("configured_addr", user.address));
    ASSERT_TRUE(t->sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Bob')"));
    // The pipeline's stand-in: a message counts as stored once it has a row.
    interim::set_receive_imf_for_tests([this](Context& ctx, std::string_view mid,
                                              std::span<const uint8_t> data, bool seen,
                                              std::optional<uint32_t> partial)
                                           -> Result<std::optional<ReceivedMessage>> {
      handed.push_back(std::string(mid));
      sizes.push_back(partial ? *partial : data.size());
      AV_TRY(auto id, ctx.sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, "
                                     "timestamp, type, state, txt) VALUES (?, 10, 11, 1, ?, 10, ?, '')",
                                     {mid, unix_time_now(), seen ? 16 : 10}));
      ReceivedMessage r;
      r.chat_id = ChatId{10};
      r.state = seen ? MessageState::InSeen : MessageState::InFresh;
      r.message_ids = {static_cast<MsgId>(id.value_or(0))};
      return std::optional<ReceivedMessage>(r);
    });
  }
  void TearDown() override { interim::set_receive_imf_for_tests(nullptr); }

  User fresh_user() {
    static int n = 0;
    auto u = server().add_user("imap" + std::to_string(::getpid()) + "x" + std::to_string(++n));
    EXPECT_TRUE(u) << u.error().to_string();
    return *u;
  }

  std::unique_ptr<Imap> make_imap(uint16_t port, ConnectionSecurity security, std::string host = {},
                                  std::optional<std::string> password = {}) {
    ConfiguredLoginParamJson p;
    p.addr = user.address;
    p.imap.push_back({{host.empty() ? server().host : host, port, security}, user.login});
    p.imap_password = password.value_or(user.password);
    p.certificate_checks = ConfiguredCertificateChecks::Strict;
    auto imap = Imap::new_from_configured(*t, 1, p, async::InterruptChannel());
    EXPECT_TRUE(imap) << imap.error().to_string();
    // The tests' plain candidates stand for servers the user entered as plain.
    if (security == ConnectionSecurity::Plain) (*imap)->entered_security = Socket::Plain;
    return std::move(*imap);
  }
  std::unique_ptr<Imap> basic() {
    return make_imap(server().ports.imap_basic, ConnectionSecurity::Plain, server().imap_basic_host);
  }
  std::unique_ptr<Imap> full() { return make_imap(server().ports.imap, ConnectionSecurity::Plain); }

  template <class T>
  T run(awaitable<T> task) {
    return async::run_on(io, std::move(task));
  }

  Session login(Imap& imap) {
    imap.interrupt_receiver.send();  // no pacing between the tests' connections
    auto s = run(imap.connect(*t, false));
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }

  std::string mail(const std::string& id, const std::string& extra = {}, size_t body = 10) {
    return "From: Bob <bob@example.test>\r\nTo: <" + user.address + ">\r\nMessage-ID: <" + id +
           ">\r\nSubject: " + id + "\r\n" + extra + "\r\n" + std::string(body, 'b') + "\r\n";
  }
  void append(Session& s, const std::string& folder, const std::string& msg,
              std::vector<std::string> flags = {}) {
    auto r = run(s.inner().append(folder, flags, std::nullopt,
                                  std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size())));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  std::vector<uint32_t> server_uids(Session& s, const std::string& folder) {
    auto st = run(s.inner().status(folder, {"MESSAGES"}));
    EXPECT_TRUE(st);
    auto sel = run(s.inner().examine(folder));
    EXPECT_TRUE(sel);
    s.selected_folder.reset();
    std::vector<uint32_t> out;
    auto f = run(s.inner().uid_fetch("1:*", "(FLAGS)"));
    EXPECT_TRUE(f);
    while (true) {
      auto n = run(s.inner().next_fetch());
      if (!n || !*n) break;
      if ((*n)->uid) out.push_back(*(*n)->uid);
    }
    EXPECT_TRUE(run(s.inner().close()));
    return out;
  }
  int64_t count(std::string_view q, SqlValues v = {}) {
    return static_cast<int64_t>(t->sql.count(q, v).value_or(-1));
  }
  Result<void> pass(Imap& imap, Session& s, const std::string& folder = "INBOX",
                    FolderMeaning m = FolderMeaning::Inbox) {
    auto r = run(fetch_move_delete(imap, *t, s, folder, m));
    if (!r) std::cerr << "pass: " << r.error().to_string() << "\n";
    return r;
  }
  // A session whose first selection has recorded the folder's next UID: mail that was there
  // before is left to the fetch of existing messages, later mail is fetched.
  Session primed(Imap& imap) {
    Session s = login(imap);
    EXPECT_TRUE(pass(imap, s));
    return s;
  }

  // Waiting in IDLE spawns a task, so sessions that idle live on the async runtime.
  async::Runtime& runtime() {
    if (!rt_) {
      rt_.emplace(async::RuntimeOptions{.worker_threads = 2});
      rt_->start();
    }
    return *rt_;
  }
  template <class T>
  auto on_rt(awaitable<T> task) {
    return async::block_on(runtime(), std::move(task));
  }
  // A session on the runtime with the inbox selected and nothing pending, ready to idle.
  Session idle_ready(Imap& imap) {
    imap.interrupt_receiver.send();
    auto s = on_rt(imap.connect(*t, false));
    EXPECT_TRUE(s) << s.error().to_string();
    EXPECT_TRUE(on_rt(s->select_with_uidvalidity(*t, "INBOX", true)));
    s->new_mail_pending = false;
    return std::move(*s);
  }
  // Restores the shortened time limits however a test ends.
  struct Limits {
    std::chrono::milliseconds io = imap_io_timeout();
    IdleLimits idle = idle_limits();
    ~Limits() {
      set_imap_io_timeout(io);
      set_idle_limits(idle);
    }
  };

  // One flipped bit in the word FETCH of a plain connection, `after` bytes into the answer
  // to the command that holds `trigger`: the message of that response goes missing, the
  // pass says so, and the next pass fetches it, once.
  void damaged_answer_is_fetched_on_the_next_pass(const std::string& trigger, size_t after) {
    testing::FaultProxy proxy(server().ports.imap_basic, server().imap_basic_host);
    auto imap = make_imap(proxy.port(), ConnectionSecurity::Plain, "127.0.0.1");
    {
      Session s = primed(*imap);
      for (int i = 0; i < 20; ++i) append(s, "INBOX", mail("d" + std::to_string(i) + "@x", "", 500));
    }
    proxy.arm(testing::FaultProxy::Fault::FlipInReply, trigger, after);
    {
      Session s = login(*imap);
      EXPECT_FALSE(pass(*imap, s));
    }
    EXPECT_EQ(handed.size(), 19u);
    Session s = login(*imap);
    ASSERT_TRUE(pass(*imap, s));
    std::set<std::string> unique(handed.begin(), handed.end());
    EXPECT_EQ(unique.size(), 20u);
    EXPECT_EQ(handed.size(), 20u);
  }

  asio::io_context io;  // before the sessions made on it
  std::optional<async::Runtime> rt_;
  testing::TestContext t;
  User user;
  std::vector<std::string> handed;
  std::vector<size_t> sizes;
};

TEST_F(ImapTest, LogsInOverEverySecurityAndLearnsTheCapabilities) {
  struct Case {
    uint16_t port;
    ConnectionSecurity security;
    std::string host;
    bool compress;
  } cases[] = {{server().ports.imap, ConnectionSecurity::Plain, "", true},
               {server().ports.imap, ConnectionSecurity::Starttls, "localhost", true},
               {server().ports.imaps, ConnectionSecurity::Tls, "localhost", true},
               {server().ports.imap_basic, ConnectionSecurity::Plain, server().imap_basic_host, false}};
  for (const auto& c : cases) {
    auto imap = make_imap(c.port, c.security, c.host);
    Session s = login(*imap);
    EXPECT_EQ(s.capabilities().can_compress, c.compress) << c.port;
    EXPECT_EQ(s.capabilities().can_condstore, c.compress);
    EXPECT_EQ(s.capabilities().can_move, c.compress);
    EXPECT_TRUE(s.capabilities().server_id.has_value());
    EXPECT_TRUE(imap_server_id(*t, s.transport_id()).has_value());
    EXPECT_EQ(imap->connect_backoff_ms, 2000u);
    // The session works after COMPRESS and STARTTLS.
    auto listed = run(s.list_folders());
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_FALSE(listed->empty());
  }
  bool connected = false;
  while (auto e = t.emitter->try_recv())
    if (auto* c = std::get_if<event::ImapConnected>(&e->typ)) connected = c->msg == "IMAP-LOGIN as " + user.login;
  EXPECT_TRUE(connected);
}

// The password goes over an unencrypted link only where the user chose plain security;
// a plain candidate that configuration tried on its own gets no login.
TEST_F(ImapTest, APlainLinkGetsThePasswordOnlyWhereTheUserChosePlain) {
  auto imap = full();
  imap->entered_security = Socket::Automatic;
  auto refused = run(imap->connect(*t, false));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("Not sending the password over an unencrypted connection"),
            std::string::npos)
      << refused.error().to_string();
  auto chosen = full();
  auto session = run(chosen->connect(*t, false));
  EXPECT_TRUE(session) << session.error().to_string();
}

TEST_F(ImapTest, LogsInThroughEveryKindOfProxy) {
  if (auto m = testing::LocalProxies::missing()) GTEST_SKIP() << *m << " missing";
  testing::LocalProxies local;
  for (const auto& p : local.proxies) {
    testing::use_proxy(*t, p.url);
    auto imap = make_imap(server().ports.imaps, ConnectionSecurity::Tls);
    ASSERT_TRUE(imap->proxy) << p.kind;
    EXPECT_TRUE(imap->strict_tls);
    imap->interrupt_receiver.send();
    auto s = run(imap->connect(*t, false));
    ASSERT_TRUE(s) << p.kind << ": " << s.error().to_string();
    auto listed = run(s->list_folders());
    EXPECT_TRUE(listed) << p.kind;
  }
  // The proxy hides the server's address: the history names the host.
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE alpn='imap' AND addr=?",
                  {server().host}),
            1);
}

TEST_F(ImapTest, AStalledProxyOrHandshakeEndsWithinTheLimit) {
  const auto old_timeout = imap_io_timeout();
  set_imap_io_timeout(std::chrono::milliseconds(500));
  testing::MuteServer mute(testing::MuteServer::Mode::Hold);
  for (const auto& c : testing::stall_cases(mute, server().ports.imaps)) {
    testing::use_proxy(*t, c.proxy_url);
    auto imap = make_imap(c.port, ConnectionSecurity::Tls);
    imap->interrupt_receiver.send();
    const auto start = std::chrono::steady_clock::now();
    auto s = run(imap->connect(*t, false));
    ASSERT_FALSE(s) << c.what;
    EXPECT_TRUE(s.error().is(stream::StreamErrc::Timeout)) << c.what << ": " << s.error().to_string();
    EXPECT_NE(s.error().to_string().find("IMAP failed to connect"), std::string::npos) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
  }
  set_imap_io_timeout(old_timeout);
}

TEST_F(ImapTest, AnAddressWhoseTlsHandshakeFailsGivesWayToTheNext) {
  // The server's name resolves to an address that drops the handshake, then to Dovecot.
  testing::MuteServer broken(testing::MuteServer::Mode::CloseAfterFirstBytes, "127.0.0.5",
                             server().ports.imaps);
  Result<Session> s = fail("not run");
  {
    testing::NameWithTwoAddresses two(server().hostname, "127.0.0.5");
    auto imap = make_imap(server().ports.imaps, ConnectionSecurity::Tls, server().hostname);
    imap->interrupt_receiver.send();
    s = run(imap->connect(*t, false));
  }
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE alpn='imap' AND addr='127.0.0.1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE addr='127.0.0.5'"), 0);
  EXPECT_EQ(testing::count_containing(t.take_events(), "Failed to connect to " + server().hostname +
                                                           " (127.0.0.5:" +
                                                           std::to_string(server().ports.imaps) + "): "),
            1);
}

TEST_F(ImapTest, RateLimitWaitIsCutShortByAnInterrupt) {
  auto imap = full();
  // Two connections pass; the third would wait about a minute.
  for (int i = 0; i < 2; ++i) {
    imap->interrupt_receiver.send();
    ASSERT_TRUE(run(imap->connect(*t, false)));
  }
  EXPECT_GT(imap->connect_ratelimit.time_until_allowed(), std::chrono::seconds(50));
  const auto start = std::chrono::steady_clock::now();
  imap->interrupt_receiver.send();
  ASSERT_TRUE(run(imap->connect(*t, false)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  auto events = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(events, "until can connect."));
  EXPECT_TRUE(testing::has_event_ending(
      events, "Connecting to IMAP without waiting for ratelimit due to interrupt."));
}

TEST_F(ImapTest, WrongPasswordTellsTheUserOnTheSecondFailureOnly) {
  ASSERT_TRUE(t->set_config(Config::NotifyAboutWrongPw, "1"));
  auto imap = make_imap(server().ports.imap, ConnectionSecurity::Plain, "", "wrong");
  auto device_msgs = [&] { return count("SELECT COUNT(*) FROM msgs WHERE txt LIKE 'Cannot login as%'"); };
  for (int i = 0; i < 3; ++i) {
    imap->interrupt_receiver.send();
    auto r = run(imap->connect(*t, false));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("Cannot login as"), std::string::npos);
    EXPECT_EQ(device_msgs(), i == 0 ? 0 : 1) << i;
    EXPECT_TRUE(imap->auth_failed_before);
  }
  EXPECT_FALSE(*t->get_config_bool(Config::NotifyAboutWrongPw));

  // During configuration never, even with the setting armed.
  ASSERT_TRUE(t->set_config(Config::NotifyAboutWrongPw, "1"));
  auto conf = make_imap(server().ports.imap, ConnectionSecurity::Plain, "", "wrong");
  for (int i = 0; i < 2; ++i) {
    conf->interrupt_receiver.send();
    ASSERT_FALSE(run(conf->connect(*t, true)));
  }
  EXPECT_EQ(device_msgs(), 1);
}

TEST_F(ImapTest, FolderConfigurationCreatesTheMoveFolderAndDecodesNames) {
  auto imap = full();
  {
    Session s = login(*imap);
    ASSERT_TRUE(run(s.inner().create("Корзина")));
  }
  imap->interrupt_receiver.send();
  auto s = run(imap->prepare_folders(*t));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*t->get_config(Config::ConfiguredInboxFolder), "INBOX");
  EXPECT_EQ(*t->get_config(Config::ConfiguredMvboxFolder), "Avelin");
  EXPECT_EQ(*t->get_config(Config::ConfiguredTrashFolder), "Trash");  // by its attribute
  EXPECT_EQ(t->sql.get_raw_config_int("folders_configured")->value_or(0), 5);
  EXPECT_EQ(s->selected_folder, "Avelin");
  auto listed = run(s->list_folders());
  ASSERT_TRUE(listed);
  bool found = false;
  for (const auto& e : *listed)
    if (e.name == "Корзина") found = folder_meaning_by_name(e.name) == FolderMeaning::Trash;
  EXPECT_TRUE(found);

  // Configured: the next session lists nothing; the watched folders follow the settings.
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "1"));
  auto watched = get_watched_folders(*t, 1);
  ASSERT_TRUE(watched);
  EXPECT_EQ(*watched, (std::vector<std::string>{"INBOX", "Avelin"}));
}

TEST_F(ImapTest, UidValidityChangeResetsTheFolderInOneStep) {
  auto imap = full();
  Session s = login(*imap);
  ASSERT_TRUE(run(s.inner().create("Box")));
  auto first = run(s.select_with_uidvalidity(*t, "Box", false));
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(s.new_mail_pending);
  const uint32_t v1 = *get_uidvalidity(*t, 1, "Box");
  EXPECT_NE(v1, 0u);
  EXPECT_FALSE(imap->resync_request_sender.try_receive());  // a first selection: no resync
  ASSERT_TRUE(store_imap_row(*t, 1, "old@x", "Box", 1, v1, "Box"));

  // Selecting the selected folder sends nothing and changes nothing.
  s.new_mail_pending = false;
  ASSERT_TRUE(*run(s.select_with_uidvalidity(*t, "Box", false)));
  EXPECT_FALSE(s.new_mail_pending);

  // The folder is deleted and made again on the server: a new UIDVALIDITY.
  ASSERT_TRUE(run(s.inner().select("INBOX")));
  s.selected_folder = "INBOX";
  ASSERT_TRUE(run(s.inner().run("DELETE Box")));
  ASSERT_TRUE(run(s.inner().create("Box")));
  ASSERT_TRUE(set_uid_next(*t, 1, "Box", 7));
  auto again = run(s.select_with_uidvalidity(*t, "Box", false));
  ASSERT_TRUE(again && *again);
  const uint32_t v2 = *get_uidvalidity(*t, 1, "Box");
  EXPECT_NE(v2, v1);
  EXPECT_EQ(*get_uid_next(*t, 1, "Box"), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE folder='Box'"), 0);
  EXPECT_TRUE(imap->resync_request_sender.try_receive());

  // A deletion planned under the old validity names a UID that now is another message:
  // the folder is selected (and reset) before its rows are read, so nothing is deleted.
  ASSERT_TRUE(run(s.inner().select("INBOX")));
  s.selected_folder = "INBOX";
  ASSERT_TRUE(run(s.inner().run("DELETE Box")));
  ASSERT_TRUE(run(s.inner().create("Box")));
  append(s, "Box", mail("innocent@x"));
  ASSERT_TRUE(store_imap_row(*t, 1, "stale@x", "Box", 1, v2, ""));
  Session fresh = login(*imap);
  ASSERT_TRUE(run(move_delete_messages(*t, fresh, "Box")));
  EXPECT_EQ(server_uids(fresh, "Box").size(), 1u);

  // A missing folder: false without creating; created with create.
  EXPECT_FALSE(*run(s.select_with_uidvalidity(*t, "Nowhere", false)));
  EXPECT_TRUE(*run(s.select_with_uidvalidity(*t, "Made \"here\"", true)));
  auto bad = run(s.select_folder(*t, "Line\r\nbreak"));
  ASSERT_TRUE(std::holds_alternative<Session::SelectError>(bad));
  EXPECT_EQ(std::get<Session::SelectError>(bad).kind, Session::SelectError::Kind::Other);
}

// A reset that fails half-way (here the database refuses to delete the old rows) leaves the
// folder's bookkeeping as it was, so that the next selection resets it whole; moves and
// deletions act only on rows of the folder's current validity.
TEST_F(ImapTest, AFailedValidityResetIsRetriedWhole) {
  auto imap = full();
  Session s = login(*imap);
  ASSERT_TRUE(run(s.inner().create("Box")));
  append(s, "Box", mail("keep@x"));
  ASSERT_TRUE(*run(s.select_with_uidvalidity(*t, "Box", false)));
  const uint32_t v = *get_uidvalidity(*t, 1, "Box");
  // The folder as an older validity left it.
  ASSERT_TRUE(set_uidvalidity(*t, 1, "Box", v + 1));
  ASSERT_TRUE(set_uid_next(*t, 1, "Box", 9));
  ASSERT_TRUE(store_imap_row(*t, 1, "old@x", "Box", 1, v + 1, ""));
  ASSERT_TRUE(t->sql.execute(
      "CREATE TRIGGER refuse BEFORE DELETE ON imap BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  {
    Session s1 = login(*imap);
    EXPECT_FALSE(run(s1.select_with_uidvalidity(*t, "Box", false)));
  }
  EXPECT_EQ(*get_uidvalidity(*t, 1, "Box"), v + 1);
  EXPECT_EQ(*get_uid_next(*t, 1, "Box"), 9u);
  ASSERT_TRUE(t->sql.execute("DROP TRIGGER refuse"));
  {
    Session s2 = login(*imap);
    ASSERT_TRUE(*run(s2.select_with_uidvalidity(*t, "Box", false)));
  }
  EXPECT_EQ(*get_uidvalidity(*t, 1, "Box"), v);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE folder='Box'"), 0);
  EXPECT_TRUE(imap->resync_request_sender.try_receive());

  // A row of another validity that is there all the same names no message of this one.
  ASSERT_TRUE(store_imap_row(*t, 1, "old@x", "Box", 1, v + 1, ""));
  Session s3 = login(*imap);
  ASSERT_TRUE(run(move_delete_messages(*t, s3, "Box")));
  EXPECT_EQ(server_uids(s3, "Box").size(), 1u);
}

TEST_F(ImapTest, FetchesIntoThePipelineInUidOrderAndAdvancesTheNextUid) {
  ASSERT_TRUE(t->set_config(Config::DownloadLimit, "1"));  // acts as 163840
  auto imap = full();
  Session s0 = primed(*imap);
  EXPECT_TRUE(handed.empty());
  append(s0, "INBOX", mail("a@x"));
  append(s0, "INBOX", mail("b@x", "", 200000));
  append(s0, "INBOX", mail("c@x", "Chat-Version: 1.0\r\n"));
  append(s0, "INBOX", mail("d@x"), {"\\Draft"});
  Session s = login(*imap);
  ASSERT_TRUE(pass(*imap, s));
  EXPECT_EQ(handed, (std::vector<std::string>{"a@x", "b@x", "c@x"}));  // the draft is not
  EXPECT_GT(sizes[1], 200000u);  // partial: the full size is told
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE folder='INBOX' AND target='INBOX'"), 4);
  EXPECT_EQ(*get_uid_next(*t, 1, "INBOX"), s.selected_mailbox->uid_next.value_or(0));

  // Several From headers: the pipeline decides, the blocked one among them drops nothing.
  ASSERT_TRUE(t->sql.execute("UPDATE contacts SET blocked=1 WHERE addr='bob@example.test'"));
  append(s0, "INBOX", "From: <friend@example.test>\r\n" + mail("two-from@x"));
  append(s0, "INBOX", mail("blocked@x"));
  handed.clear();
  {
    Session s1 = login(*imap);
    ASSERT_TRUE(pass(*imap, s1));
  }
  EXPECT_EQ(handed, (std::vector<std::string>{"two-from@x"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE rfc724_mid='two-from@x' AND target='INBOX'"), 1);
  ASSERT_TRUE(t->sql.execute("UPDATE contacts SET blocked=0"));

  // Nothing new: the next pass fetches nothing; new mail is found on a new session.
  handed.clear();
  ASSERT_TRUE(pass(*imap, s));
  EXPECT_TRUE(handed.empty());
  append(s0, "INBOX", mail("e@x"));
  Session s2 = login(*imap);
  ASSERT_TRUE(pass(*imap, s2));
  EXPECT_EQ(handed, (std::vector<std::string>{"e@x"}));

  // A stored next UID of 0 (a folder known before its first message): the range starts at 1.
  ASSERT_TRUE(run(s0.inner().create("Zero")));
  ASSERT_TRUE(*run(s2.select_with_uidvalidity(*t, "Zero", false)));
  ASSERT_TRUE(set_uid_next(*t, 1, "Zero", 0));
  append(s0, "Zero", mail("zero@x"));
  handed.clear();
  Session s3 = login(*imap);
  ASSERT_TRUE(pass(*imap, s3, "Zero", FolderMeaning::Unknown));
  EXPECT_EQ(handed, (std::vector<std::string>{"zero@x"}));
}

TEST_F(ImapTest, ChatMessagesMoveToTheMoveFolderWithAndWithoutMove) {
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "1"));
  ASSERT_TRUE(t->set_config(Config::ConfiguredMvboxFolder, "Avelin"));
  for (bool with_move : {true, false}) {
    auto imap = with_move ? full() : basic();
    Session s0 = primed(*imap);
    ASSERT_TRUE(run(s0.inner().create("Avelin")) || !with_move);
    const std::string id = std::string(with_move ? "mv" : "cp") + "@x";
    append(s0, "INBOX", mail(id, "Chat-Version: 1.0\r\n"));
    append(s0, "INBOX", mail(id + ".plain"));
    Session s = login(*imap);
    ASSERT_TRUE(pass(*imap, s));
    if (!with_move) {
      ASSERT_TRUE(pass(*imap, s));  // the copy's source is deleted next
    }
    Session check = login(*imap);
    EXPECT_EQ(server_uids(check, "INBOX").size(), with_move ? 1u : 2u);
    EXPECT_EQ(server_uids(check, "Avelin").size(), with_move ? 1u : 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE folder='INBOX' AND target!=folder"), 0);
  }
}

TEST_F(ImapTest, DeleteToTrashWithoutMoveKeepsACopyInTheTrash) {
  auto imap = basic();
  Session s0 = primed(*imap);
  append(s0, "INBOX", mail("t@x"));
  Session s = login(*imap);
  ASSERT_TRUE(pass(*imap, s));
  ASSERT_TRUE(t->set_config(Config::ConfiguredTrashFolder, "Trash"));
  ASSERT_TRUE(t->sql.execute("UPDATE imap SET target='Trash' WHERE rfc724_mid='t@x'"));
  ASSERT_TRUE(run(move_delete_messages(*t, s, "INBOX")));
  ASSERT_TRUE(run(move_delete_messages(*t, s, "INBOX")));
  Session check = login(*imap);
  EXPECT_EQ(server_uids(check, "Trash").size(), 1u);
  EXPECT_TRUE(server_uids(check, "INBOX").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap"), 0);
}

TEST_F(ImapTest, LocallyDeletedMessagesAreDeletedAndStayDeletedAfterAResync) {
  auto imap = full();
  Session s0 = primed(*imap);
  ASSERT_TRUE(t->sql.execute("INSERT INTO msgs (rfc724_mid, chat_id, deleted) VALUES ('gone@x', 3, 1)"));
  append(s0, "INBOX", mail("gone@x"));
  append(s0, "INBOX", "Subject: no id\r\n\r\nx\r\n");
  Session s = login(*imap);
  ASSERT_TRUE(run(fetch_new_messages(*imap, *t, s, "INBOX", FolderMeaning::Inbox)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE rfc724_mid='gone@x' AND target=''"), 1);
  ASSERT_TRUE(run(resync_folder_uids(*t, s, "INBOX", FolderMeaning::Inbox)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE rfc724_mid='gone@x' AND target=''"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE rfc724_mid LIKE 'GEN_%'"), 1);
  ASSERT_TRUE(run(move_delete_messages(*t, s, "INBOX")));
  Session check = login(*imap);
  EXPECT_EQ(server_uids(check, "INBOX").size(), 1u);
}

TEST_F(ImapTest, SeenFlagsTravelBothWays) {
  // From the server, with CONDSTORE.
  auto imap = full();
  Session s0 = primed(*imap);
  append(s0, "INBOX", mail("s1@x"));
  Session s = login(*imap);
  ASSERT_TRUE(pass(*imap, s));
  ASSERT_EQ(count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='s1@x' AND state=10"), 1);
  ASSERT_TRUE(run(s.inner().uid_store("1:*", "+FLAGS (\\Seen)")));
  ASSERT_TRUE(run(sync_seen_flags(*t, s, "INBOX")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='s1@x' AND state=16"), 1);

  // To the server, also without CONDSTORE.
  auto b = basic();
  Session bs0 = primed(*b);
  append(bs0, "INBOX", mail("s2@x"));
  Session bs = login(*b);
  ASSERT_TRUE(pass(*b, bs));
  ASSERT_TRUE(run(sync_seen_flags(*t, bs, "INBOX")));  // skipped without CONDSTORE
  ASSERT_TRUE(markseen_on_imap_table(*t, "s2@x"));
  ASSERT_TRUE(run(store_seen_flags_on_imap(*t, bs)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_markseen"), 0);
  auto f = run(bs.inner().uid_fetch("1:*", "(FLAGS)"));
  ASSERT_TRUE(f);
  bool seen = false;
  while (auto n = run(bs.inner().next_fetch())) {
    if (!*n) break;
    seen = (*n)->has_flag("\\Seen");
  }
  EXPECT_TRUE(seen);
}

TEST_F(ImapTest, RecipientsOfSentMailBecomeContacts) {
  auto imap = full();
  Session s = login(*imap);
  ASSERT_TRUE(t->set_config(Config::ConfiguredInboxFolder, "INBOX"));
  append(s, "INBOX", "From: <" + user.address + ">\r\nTo: Carol <carol@example.test>\r\n"
                     "Cc: dave@example.test\r\nSubject: x\r\n\r\nx\r\n");
  append(s, "INBOX", "From: <x" + user.address + ">\r\nTo: <eve@example.test>\r\nSubject: x\r\n\r\nx\r\n");
  // A further own address with a double quote in it goes into the search quoted.
  ASSERT_TRUE(t->sql.execute("INSERT INTO transports (addr, entered_param, configured_param) "
                             "VALUES ('o\"ther@example.test', '{}', '{}')"));
  auto added = run(add_recipients_as_contacts(*t, s, Config::ConfiguredInboxFolder));
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE addr IN ('carol@example.test', "
                  "'dave@example.test') AND origin=16384"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE addr='eve@example.test'"), 0);
}

// A cut or a stall in the middle of a FETCH of 200 messages: each pass fails within its
// time limit, and the passes after it fetch exactly what was not received yet.
TEST_F(ImapTest, FaultsInTheMiddleOfAFetchLoseNothingAndStoreNothingTwice) {
  const auto old_timeout = imap_io_timeout();
  set_imap_io_timeout(std::chrono::milliseconds(1500));
  testing::FaultProxy proxy(server().ports.imap_basic, server().imap_basic_host);
  auto imap = make_imap(proxy.port(), ConnectionSecurity::Plain, "127.0.0.1");
  {
    Session s = primed(*imap);
    for (int i = 0; i < 200; ++i) append(s, "INBOX", mail("f" + std::to_string(i) + "@x", "", 2000));
  }
  using F = testing::FaultProxy::Fault;
  const std::pair<F, size_t> faults[] = {
      {F::CutInReply, 100}, {F::CutInReply, 60000}, {F::StallInReply, 50000}, {F::CutInReply, 40000}};
  for (const auto& [fault, after] : faults) {
    proxy.arm(fault, "BODY.PEEK[]", after);
    imap->interrupt_receiver.send();
    auto s = run(imap->connect(*t, false));
    ASSERT_TRUE(s) << s.error().to_string();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pass(*imap, *s)) << after;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  proxy.arm(F::None);
  imap->interrupt_receiver.send();
  auto s = run(imap->connect(*t, false));
  ASSERT_TRUE(s);
  ASSERT_TRUE(pass(*imap, *s));
  std::set<std::string> unique(handed.begin(), handed.end());
  EXPECT_EQ(unique.size(), 200u);
  EXPECT_EQ(handed.size(), 200u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid LIKE 'f%@x'"), 200);
  set_imap_io_timeout(old_timeout);
}

// A folder of more than one batch is fetched whole in one pass, in UID order; a cut in the
// answer to the second batch's prefetch (sent while the first batch's last mails are
// stored) keeps the first batch and its next UID, and the next pass stores the rest once.
TEST_F(ImapTest, AFolderOfSeveralBatchesIsFetchedInOrderAndOnceAcrossACut) {
  testing::FaultProxy proxy(server().ports.imap_basic, server().imap_basic_host);
  auto imap = make_imap(proxy.port(), ConnectionSecurity::Plain, "127.0.0.1");
  std::vector<std::string> ids;
  {
    Session s = primed(*imap);
    for (int i = 0; i < 620; ++i) {
      ids.push_back("g" + std::to_string(i) + "@x");
      append(s, "INBOX", mail(ids.back()));
    }
  }
  proxy.arm(testing::FaultProxy::Fault::CutInReply, "UID FETCH 501:1000", 3000);
  {
    Session s = login(*imap);
    EXPECT_FALSE(pass(*imap, s));
  }
  EXPECT_EQ(handed, std::vector<std::string>(ids.begin(), ids.begin() + 500));
  EXPECT_EQ(*get_uid_next(*t, 1, "INBOX"), 501u);
  proxy.arm(testing::FaultProxy::Fault::None);
  Session s = login(*imap);
  ASSERT_TRUE(pass(*imap, s));
  EXPECT_EQ(handed, ids);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap WHERE folder='INBOX'"), 620);
  EXPECT_EQ(*get_uid_next(*t, 1, "INBOX"), s.selected_mailbox->uid_next.value_or(0));
}

TEST_F(ImapTest, FetchedMailIsStoredByThePipelineOnce) {
  interim::set_receive_imf_for_tests(nullptr);
  auto imap = full();
  Session s0 = primed(*imap);
  append(s0, "INBOX", mail("real@x", "Chat-Version: 1.0\r\n"));
  for (int i = 0; i < 2; ++i) {
    Session s = login(*imap);
    ASSERT_TRUE(pass(*imap, s));
    if (i == 0) {
      ASSERT_TRUE(set_uid_next(*t, 1, "INBOX", 1));  // the next pass sees it again
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='real@x'"), 1);
}

TEST_F(ImapTest, AMessageWhoseResponseWasDamagedIsFetchedOnTheNextPass) {
  damaged_answer_is_fetched_on_the_next_pass("BODY.PEEK[]", 6000);
}

// In the header prefetch the damaged response leaves no trace at all: the next UID must
// still not pass its message.
TEST_F(ImapTest, AMessageWhosePrefetchAnswerWasDamagedIsFetchedOnTheNextPass) {
  damaged_answer_is_fetched_on_the_next_pass("HEADER.FIELDS", 2000);
}

// A queued sync message whose APPEND fails stays queued, undelivered, and the upload stops
// there; the next pass uploads it.
TEST_F(ImapTest, SyncMessagesStayQueuedUntilTheirAppendSucceeds) {
  auto imap = full();
  Session s = login(*imap);
  std::vector<int64_t> ids;
  for (const char* mid : {"sync1@x", "sync2@x"}) {
    auto id = t->sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, "
                            "type, state, txt, hidden) VALUES (?, 10, 1, 1, 0, 10, 20, '', 1)",
                            {mid});
    ASSERT_TRUE(id && *id);
    ids.push_back(**id);
    ASSERT_TRUE(t->sql.execute("INSERT INTO imap_send (mime, msg_id) VALUES (?, ?)",
                               {mail(mid), **id}));
  }
  auto failed = run(send_sync_msgs(*t, s, "NoSuchFolder"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("IMAP APPEND to NoSuchFolder failed for Msg#"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_send"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE state=26"), 0);

  ASSERT_TRUE(run(send_sync_msgs(*t, s, "INBOX")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_send"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE state=26"), 2);
  ASSERT_TRUE(run(s.inner().examine("INBOX")));
  auto f = run(s.inner().uid_fetch("1:*", "(FLAGS)"));
  ASSERT_TRUE(f);
  size_t seen = 0;
  while (auto n = run(s.inner().next_fetch())) {
    if (!*n) break;
    seen += (*n)->has_flag("\\Seen");
  }
  EXPECT_EQ(seen, 2u);
}

// A sync message that the server refuses (here: over the mailbox quota) is tried three
// times, then given up as failed, with a warning; the later ones are no longer held back.
TEST_F(ImapTest, ARefusedSyncMessageIsDroppedAfterThreeRefusals) {
  auto imap = full();
  Session s = login(*imap);
  append(s, "INBOX", mail("filler@x", {}, 6 * 1024 * 1024));  // most of the 10 MiB quota
  std::vector<int64_t> ids;
  for (auto [mid, size] : {std::pair{"big@x", size_t{6 * 1024 * 1024}}, std::pair{"small@x", size_t{10}}}) {
    auto id = t->sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, "
                            "type, state, txt, hidden) VALUES (?, 10, 1, 1, 0, 10, 20, '', 1)",
                            {mid});
    ASSERT_TRUE(id && *id);
    ids.push_back(**id);
    ASSERT_TRUE(t->sql.execute("INSERT INTO imap_send (mime, msg_id) VALUES (?, ?)",
                               {mail(mid, {}, size), **id}));
  }
  for (int64_t attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_FALSE(run(send_sync_msgs(*t, s, "INBOX")));
    EXPECT_EQ(count("SELECT attempts FROM imap_send WHERE msg_id=?", {ids[0]}), attempt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM imap_send"), 2);
  }
  t.take_events();
  ASSERT_TRUE(run(send_sync_msgs(*t, s, "INBOX")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_send"), 0);
  EXPECT_EQ(count("SELECT state FROM msgs WHERE id=?", {ids[0]}), 24);  // failed
  EXPECT_EQ(count("SELECT state FROM msgs WHERE id=?", {ids[1]}), 26);  // delivered
  auto evs = t.take_events();
  EXPECT_TRUE(std::ranges::any_of(evs, [](const std::string& e) {
    return e.starts_with("W: ") && e.find("giving up after 3 refusals") != std::string::npos;
  }));
}

// Rows of another transport are that transport's loop's: seen flags and downloads leave
// them queued; a download with no server copy at all fails for good, and so does a seen
// flag whose folder is gone.
TEST_F(ImapTest, QueuesOfAnotherTransportAreLeftAlone) {
  auto imap = full();
  Session s = login(*imap);
  ASSERT_TRUE(t->sql.execute("INSERT INTO imap (transport_id, rfc724_mid, folder, uid, "
                             "uidvalidity, target) VALUES (2, 'other@x', 'INBOX', 7, 1, 'INBOX')"));
  auto other = t->sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, "
                             "type, state, txt, download_state) VALUES ('other@x', 10, 11, 1, 0, "
                             "10, 10, '', 10)");
  auto gone = t->sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, "
                            "type, state, txt, download_state) VALUES ('gone@x', 10, 11, 1, 0, "
                            "10, 10, '', 10)");
  ASSERT_TRUE(other && *other && gone && *gone);
  ASSERT_TRUE(t->sql.execute("INSERT INTO download (msg_id) VALUES (?), (?)", {**other, **gone}));
  ASSERT_TRUE(markseen_on_imap_table(*t, "other@x"));
  // A seen flag of this transport in a folder that is gone is dropped.
  ASSERT_TRUE(t->sql.execute("INSERT INTO imap (transport_id, rfc724_mid, folder, uid, "
                             "uidvalidity, target) VALUES (1, 'g@x', 'Gone', 3, 1, 'Gone')"));
  ASSERT_TRUE(markseen_on_imap_table(*t, "g@x"));

  ASSERT_TRUE(run(store_seen_flags_on_imap(*t, s)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_markseen"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_markseen, imap WHERE imap.id=imap_markseen.id AND "
                  "transport_id=2"), 1);
  ASSERT_TRUE(run(download_msgs(*t, s)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM download WHERE msg_id=?", {**other}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE id=? AND download_state=10", {**other}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM download WHERE msg_id=?", {**gone}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE id=? AND download_state=20", {**gone}), 1);
}

// The download queue and the server location of a message across a resync: a folder
// recreated on the server (new UIDVALIDITY, new UIDs) is read again, a copy planned for
// deletion never counts, and the queued message is downloaded from where it lies now.
TEST_F(ImapTest, AQueuedDownloadIsFetchedFromWhereTheResyncFoundIt) {
  auto imap = full();
  Session s = login(*imap);
  ASSERT_TRUE(run(s.inner().create("Junk")));
  append(s, "Junk", mail("j1@x"));
  append(s, "Junk", mail("big@x", "", 5000));
  ASSERT_TRUE(run(resync_folders(*t, s)));
  auto before = msg_server_location(*t, "big@x", 1);
  ASSERT_TRUE(before && *before);
  EXPECT_EQ((*before)->folder, "Junk");
  EXPECT_EQ((*before)->uid, 2u);

  ASSERT_TRUE(*run(s.select_with_uidvalidity(*t, "INBOX", false)));
  ASSERT_TRUE(run(s.inner().run("DELETE Junk")));
  ASSERT_TRUE(run(s.inner().create("Junk")));
  for (const char* id : {"o1@x", "o2@x"}) append(s, "Junk", mail(id));
  append(s, "Junk", mail("big@x", "", 5000));
  // A copy in the inbox planned for deletion, and one of another transport.
  ASSERT_TRUE(store_imap_row(*t, 1, "big@x", "INBOX", 7, *get_uidvalidity(*t, 1, "INBOX"), ""));
  ASSERT_TRUE(store_imap_row(*t, 2, "big@x", "Junk", 9, 1, "Junk"));

  Session s2 = login(*imap);
  ASSERT_TRUE(*run(s2.select_with_uidvalidity(*t, "Junk", false)));
  ASSERT_TRUE(imap->resync_request_sender.try_receive());
  auto reset = msg_server_location(*t, "big@x", 1);
  ASSERT_TRUE(reset);
  EXPECT_FALSE(*reset);  // the rows of the old validity are gone
  ASSERT_TRUE(run(resync_folders(*t, s2)));
  auto after = msg_server_location(*t, "big@x", 1);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->folder, "Junk");
  EXPECT_EQ((*after)->uid, 3u);
  EXPECT_EQ((*msg_server_location(*t, "big@x", 2))->uid, 9u);

  auto id = t->sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, "
                          "state, txt, download_state) VALUES ('big@x', 10, 11, 1, 0, 10, 10, '', 10)");
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(t->sql.execute("INSERT INTO download (msg_id) VALUES (?)", {**id}));
  auto queued = download_queue_msg_ids(*t);
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, (std::vector<MsgId>{static_cast<MsgId>(**id)}));
  ASSERT_TRUE(run(download_msgs(*t, s2)));
  EXPECT_EQ(handed, (std::vector<std::string>{"big@x"}));
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_GT(sizes[0], 5000u);  // in full
  EXPECT_TRUE(download_queue_msg_ids(*t)->empty());
}

// IDLE on a quiet server outlasts the connection's inactivity limit and ends after its own
// limit with DONE answered, new mail counting as pending; keep-alive lines restart that
// limit; the same session idles again afterwards.
TEST_F(ImapTest, IdleEndsAfterItsLimitAndKeepAlivesRestartIt) {
  Limits restore;
  // Long enough for a loaded server's answers, shorter than the IDLE limit.
  set_imap_io_timeout(std::chrono::milliseconds(1500));
  set_idle_limits({std::chrono::milliseconds(2000), std::chrono::seconds(5)});
  testing::FaultProxy proxy(server().ports.imap);
  proxy.hide_capability("COMPRESS=DEFLATE");  // the injected lines must stay readable
  auto imap = make_imap(proxy.port(), ConnectionSecurity::Plain, "127.0.0.1");
  async::InterruptChannel interrupts;
  const std::string timed_out = "\"INBOX\": Idle-wait timeout or interruption.";
  {
    Session s = idle_ready(*imap);
    t.take_events();
    auto r = on_rt(s.idle(*t, interrupts, "INBOX"));
    ASSERT_TRUE(r) << r.error().to_string();
    auto events = t.take_events();
    EXPECT_TRUE(testing::has_event_ending(events, timed_out));
    EXPECT_EQ(testing::count_containing(events, "Idle wait errored"), 0);
    EXPECT_TRUE(s.new_mail_pending);
  }
  // Five keep-alives, each within the limit of the one before, outlast it together.
  proxy.arm_injection(" IDLE\r\n", "* OK Still here\r\n", std::chrono::milliseconds(800), 5);
  Session s = idle_ready(*imap);
  for (int round = 0; round < 2; ++round) {
    t.take_events();
    auto r = on_rt(s.idle(*t, interrupts, "INBOX"));
    ASSERT_TRUE(r) << round << ": " << r.error().to_string();
    auto events = t.take_events();
    EXPECT_EQ(testing::count_containing(events, "IDLE entering wait-on-remote state"), 1) << round;
    EXPECT_TRUE(testing::has_event_ending(events, timed_out)) << round;
    EXPECT_TRUE(s.new_mail_pending);
    s.new_mail_pending = false;  // as the fetch of the next iteration leaves it
  }
  EXPECT_EQ(proxy.injected(), 5);  // every keep-alive came within the limit of the one before
}

// A server that leaves DONE unanswered loses the connection after the DONE limit; one
// that closes the connection after DONE fails the wait as such.
TEST_F(ImapTest, DoneUnansweredInTimeDropsTheConnection) {
  Limits restore;
  set_idle_limits({std::chrono::milliseconds(200), std::chrono::milliseconds(500)});
  testing::FaultProxy proxy(server().ports.imap);
  proxy.hide_capability("COMPRESS=DEFLATE");
  auto imap = make_imap(proxy.port(), ConnectionSecurity::Plain, "127.0.0.1");
  using F = testing::FaultProxy::Fault;
  const std::pair<F, std::string> cases[] = {{F::StallInReply, "INBOX: IMAP IDLE protocol timed out"},
                                             {F::CutInReply, "INBOX: IMAP IDLE failed"}};
  for (const auto& [fault, text] : cases) {
    proxy.arm(fault, "DONE\r\n", 0);
    Session s = idle_ready(*imap);
    async::InterruptChannel interrupts;
    auto r = on_rt(s.idle(*t, interrupts, "INBOX"));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().outermost(), text) << r.error().to_string();
    auto next = on_rt(s.inner().run("NOOP"));
    EXPECT_FALSE(next) << text;  // the connection is gone
  }
}

// Stopping a loop while its login waits for the server is no failed login: nothing about
// the password is logged or kept, and the call ends as cancelled.
TEST_F(ImapTest, ALoginCutShortByStoppingIsNoLoginFailure) {
  testing::FaultProxy proxy(server().ports.imap_basic, server().imap_basic_host);
  proxy.arm(testing::FaultProxy::Fault::StallInReply, "LOGIN", 0);
  auto imap = make_imap(proxy.port(), ConnectionSecurity::Plain, "127.0.0.1");
  imap->auth_failed_before = true;
  auto task = async::spawn(runtime(), imap->connect(*t, false));
  ASSERT_TRUE(async::testing::eventually([&] { return proxy.triggered() == 1; }));
  task.abort();
  auto r = task.wait();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(async::AsyncError::Cancelled)) << r.error().to_string();
  auto events = t.take_events();
  EXPECT_EQ(testing::count_containing(events, "IMAP failed to login"), 0);
  EXPECT_EQ(testing::count_containing(events, "Cannot login as"), 0);
  EXPECT_TRUE(imap->auth_failed_before);  // unchanged
}

}  // namespace
}  // namespace avelin
