// The account's I/O loops against the loopback Dovecot and Postfix: two configured accounts
// write to each other while their loops wait in IDLE, and the loops stop promptly.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "configure/configure.hpp"
#include "configure/discovery.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "net/dns.hpp"
#include "net/tls.hpp"
#include "imap/imap.hpp"
#include "scheduler/fetch_idle.hpp"
#include "scheduler/loops.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using K = DetailedConnectivity::Kind;

class SchedulerLoops : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) stop({&a, &b, &b2});
  }

  void configure(testing::TestContext& t, const mailserver::User& u) {
    LoopbackServerTest::configure(t, u);
    ASSERT_TRUE(t->scheduler().is_started());
  }
  static bool all_idle(testing::TestContext& t) {
    auto stores = t->scheduler().connectivity_stores();
    return !stores.empty() && std::all_of(stores.begin(), stores.end(), [](const auto& s) {
      return s.get().kind == K::Idle;
    });
  }
  static bool in_idle_wait(testing::TestContext& t) {
    return testing::has_event_ending(t.take_events(), "IDLE entering wait-on-remote state in folder \"INBOX\".");
  }
  ChatId chat_with(testing::TestContext& t, const std::string& addr) {
    auto c = Contact::create_ex(*t, false, "", addr);
    EXPECT_TRUE(c) << c.error().to_string();
    auto chat = create_chat_for_contact(*t, c.value_or(ContactId{}));
    EXPECT_TRUE(chat) << chat.error().to_string();
    return chat.value_or(ChatId{});
  }
  MsgId send_text(testing::TestContext& t, ChatId chat, std::string text) {
    Message m = Message::new_text(std::move(text));
    auto id = async::block_on(rt, send_msg(*t, chat, m));
    EXPECT_TRUE(id) << id.error().to_string();
    return id.value_or(MsgId{});
  }
  // The id of the incoming message with this text, 0 while there is none.
  static MsgId incoming(testing::TestContext& t, const std::string& text) {
    auto id = t->sql.query_value<int64_t>(
        "SELECT id FROM msgs WHERE txt=? AND from_id>9 AND chat_id>9", {text});
    return id && *id ? static_cast<MsgId>(**id) : MsgId{};
  }
  static MessageState state_of(testing::TestContext& t, MsgId id) {
    auto m = Message::load_from_db(*t, id);
    return m ? m->state : MessageState::Undefined;
  }
  // The connections Dovecot holds for the user.
  size_t dovecot_sessions(const mailserver::User& u) {
    auto out = mailserver::run_program(
        {"doveadm", "-c", (server().dir / "dovecot" / "dovecot.conf").string(), "who", "-1", u.address});
    if (!out) return 0;
    std::istringstream lines(*out);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(u.address) != std::string::npos) ++n;
    return n;
  }

  // The copies of a message in the user's inbox on the server.
  size_t on_server(const mailserver::User& u, const std::string& rfc724_mid) {
    auto all = server().messages(u, "INBOX");
    return size_t(std::count_if(all.begin(), all.end(), [&](const std::string& raw) {
      return raw.find("<" + rfc724_mid + ">") != std::string::npos;
    }));
  }

  testing::TestContext a, b, b2;
};

TEST_F(SchedulerLoops, TwoAccountsWriteEachOtherWhileWaitingInIdle) {
  const auto ua = fresh_user("sa");
  const auto ub = fresh_user("sb");
  configure(a, ua);
  configure(b, ub);
  ASSERT_TRUE(eventually([&] { return all_idle(a) && all_idle(b); }, std::chrono::seconds(20)));
  ASSERT_TRUE(eventually([&] { return in_idle_wait(b); }));
  // Waiting in IDLE is the connected level (a sampled history could miss the last change).
  EXPECT_TRUE(eventually([&] { return get_connectivity(*b) == Connectivity::Connected; }))
      << "level " << static_cast<int>(get_connectivity(*b));

  // A writes first: B's loop leaves IDLE and stores the mail in the chat with A.
  const ChatId a_chat = chat_with(a, ub.address);
  const auto sent_at = std::chrono::steady_clock::now();
  const MsgId first = send_text(a, a_chat, "hello from A");
  MsgId got{};
  ASSERT_TRUE(eventually([&] { return (got = incoming(b, "hello from A")) != MsgId{}; }));
  std::cout << "delivery to B's inbox loop took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent_at).count()
            << " ms\n";
  EXPECT_TRUE(eventually([&] { return state_of(a, first) >= MessageState::OutDelivered; }));
  auto in_b = Message::load_from_db(*b, got);
  ASSERT_TRUE(in_b);
  auto b_chat = ChatIdBlocked::lookup_by_contact(*b, in_b->from_id);
  ASSERT_TRUE(b_chat && *b_chat);
  EXPECT_EQ((*b_chat)->id, in_b->chat_id);

  // B answers (which carries its key) and reads A's message: the receipt reaches A.
  ASSERT_TRUE(create_chat_for_contact(*b, in_b->from_id));
  send_text(b, in_b->chat_id, "hello from B");
  ASSERT_TRUE(eventually([&] { return incoming(a, "hello from B") != MsgId{}; }));
  ASSERT_TRUE(markseen_msgs(*b, {got}));
  EXPECT_TRUE(eventually([&] { return state_of(a, first) == MessageState::OutMdnRcvd; },
                         std::chrono::seconds(20)));
}

// A disappearing message goes from the recipient's server too, not only from its device.
TEST_F(SchedulerLoops, AnExpiredMessageIsDeletedFromTheServer) {
  const auto ua = fresh_user("ea");
  const auto ub = fresh_user("eb");
  for (auto* t : {&a, &b}) ASSERT_TRUE((*t)->set_config(Config::MvboxMove, "0"));
  configure(a, ua);
  configure(b, ub);
  ASSERT_TRUE(eventually([&] { return in_idle_wait(b); }, std::chrono::seconds(60)));
  const ChatId a_chat = chat_with(a, ub.address);
  ASSERT_TRUE(async::block_on(rt, set_chat_ephemeral_timer(*a, a_chat, EphemeralTimer{1})));
  send_text(a, a_chat, "gone soon");
  MsgId got{};
  ASSERT_TRUE(eventually([&] { return (got = incoming(b, "gone soon")) != MsgId{}; }, std::chrono::seconds(60)));
  auto msg = Message::load_from_db(*b, got);
  ASSERT_TRUE(msg);
  ASSERT_EQ(on_server(ub, msg->rfc724_mid), 1u);
  ASSERT_TRUE(markseen_msgs(*b, {got}));  // starts its timer
  EXPECT_TRUE(eventually([&] {
    auto chat = b->sql.query_value<ChatId>("SELECT chat_id FROM msgs WHERE id=?", {got});
    return chat && *chat == kTrashChatId;
  }, std::chrono::seconds(60)));
  EXPECT_TRUE(eventually([&] { return on_server(ub, msg->rfc724_mid) == 0; }, std::chrono::seconds(60)));
}

// A message read on one device shows read on the user's other device within moments: the
// device that read it uploads the flag at once, not when its inbox loop next wakes.
TEST_F(SchedulerLoops, ASeenMessageShowsSeenOnTheOtherDevice) {
  const auto ua = fresh_user("ma");
  const auto ub = fresh_user("mb");
  for (auto* t : {&a, &b, &b2}) ASSERT_TRUE((*t)->set_config(Config::MvboxMove, "0"));
  configure(a, ua);
  configure(b, ub);
  configure(b2, ub);
  // Each event is taken once: remember which device has been seen waiting.
  bool first_waits = false, second_waits = false;
  ASSERT_TRUE(eventually([&] {
    first_waits = first_waits || in_idle_wait(b);
    second_waits = second_waits || in_idle_wait(b2);
    return first_waits && second_waits;
  }, std::chrono::seconds(60)));
  send_text(a, chat_with(a, ub.address), "read me");
  MsgId on_first{}, on_second{};
  ASSERT_TRUE(eventually([&] {
    on_first = incoming(b, "read me");
    on_second = incoming(b2, "read me");
    return on_first != MsgId{} && on_second != MsgId{};
  }, std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] { return in_idle_wait(b2); }, std::chrono::seconds(60)));
  ASSERT_TRUE(markseen_msgs(*b2, {on_second}));
  // Far below the time an idle loop waits before it looks again by itself.
  EXPECT_TRUE(eventually([&] { return state_of(b, on_first) == MessageState::InSeen; },
                         std::chrono::seconds(60)));
}

TEST_F(SchedulerLoops, StopWithEveryLoopInIdleIsPromptAndClosesTheConnections) {
  const auto u = fresh_user("st");
  ASSERT_TRUE(a->set_config(Config::MvboxMove, "1"));
  configure(a, u);
  ASSERT_EQ(a->scheduler().connectivity_stores().size(), 2u);  // inbox and move folder
  ASSERT_TRUE(eventually([&] { return all_idle(a); }, std::chrono::seconds(20)));
  ASSERT_TRUE(eventually([&] { return dovecot_sessions(u) >= 2; }));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(async::block_on(rt, a->stop_io()));
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "stop_io with every loop in IDLE took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(eventually([&] { return dovecot_sessions(u) == 0; }));
}

// The move-folder loop waits for the inbox loop's first session, so that the inbox is not
// kept from its first IDLE by a second connection being set up beside it.
TEST_F(SchedulerLoops, TheMoveFolderLoopConnectsAfterTheInboxLoopsFirstLogin) {
  const auto u = fresh_user("ord");
  configure(a, u);
  ASSERT_EQ(a->scheduler().connectivity_stores().size(), 2u);  // inbox and move folder
  ASSERT_TRUE(eventually([&] { return all_idle(a); }, std::chrono::seconds(20)));
  ASSERT_TRUE(async::block_on(rt, a->stop_io()));
  (void)a.take_events();
  ASSERT_TRUE(async::block_on(rt, a->start_io()));
  ASSERT_TRUE(eventually([&] { return all_idle(a); }, std::chrono::seconds(20)));
  const auto events = a.take_events();
  auto first = [&](std::string_view suffix) {
    return std::find_if(events.begin(), events.end(),
                        [&](const std::string& e) { return e.ends_with(suffix); });
  };
  const auto login = first("Successfully logged into IMAP server.");
  const auto mvbox = first("Preparing new IMAP session for Mvbox.");
  ASSERT_NE(login, events.end());
  ASSERT_NE(mvbox, events.end());
  EXPECT_LT(login, mvbox);
}

// An inbox loop whose first session fails lets the move-folder loop try its own at once.
TEST_F(SchedulerLoops, AFailedFirstInboxSessionLetsTheFolderLoopGo) {
  const auto u = fresh_user("ref");
  ConfiguredLoginParamJson p;
  p.addr = u.address;
  p.imap.push_back({{server().host, server().ports.lmtp, ConnectionSecurity::Plain}, u.login});
  p.imap_password = u.password;
  auto imap = Imap::new_from_configured(*a, 1, p, async::InterruptChannel());
  ASSERT_TRUE(imap) << imap.error().to_string();
  (*imap)->entered_security = Socket::Plain;
  StopSignal first_session;
  FolderLoopEnv env{[] {}, TrashMissingFlag(), first_session};
  auto started = StartSignal::make();
  auto loop = async::spawn(rt, inbox_loop_body(*a, std::move(started.first), **imap, env));
  // LMTP greets with 220, which no IMAP session survives.
  EXPECT_TRUE(eventually([&] { return first_session.fired(); }, std::chrono::seconds(20)));
  // The loop lets the other go before it logs why its attempt failed.
  std::vector<std::string> events;
  EXPECT_TRUE(eventually([&] {
    for (auto& e : a.take_events()) events.push_back(std::move(e));
    return std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.find("Failed to prepare inbox connection: ") != std::string::npos;
    });
  }, std::chrono::seconds(20))) << "the attempt did not fail as meant";
  loop.abort();
  (void)async::block_on(rt, loop.join());
}

// Deletions that are to go to a trash folder nobody knows yet: the move folder is fetched
// anyway (deletions are expunged meanwhile) and the condition is noted for the report.
TEST_F(SchedulerLoops, FolderLoopFetchesWhileTheTrashFolderIsUnknown) {
  const auto u = fresh_user("tr");
  ASSERT_TRUE(a->set_config(Config::ConfiguredAddr, u.address));
  ASSERT_TRUE(a->set_config(Config::DeleteToTrash, "1"));
  ConfiguredLoginParamJson p;
  p.addr = u.address;
  p.imap.push_back({{server().host, server().ports.imap, ConnectionSecurity::Plain}, u.login});
  p.imap_password = u.password;
  p.certificate_checks = ConfiguredCertificateChecks::Strict;
  auto imap = Imap::new_from_configured(*a, 1, p, async::InterruptChannel());
  ASSERT_TRUE(imap) << imap.error().to_string();
  (*imap)->entered_security = Socket::Plain;  // the user chose the plain port
  FolderLoopEnv env{[] {}, TrashMissingFlag(), std::nullopt};
  auto session = async::block_on(rt, (*imap)->prepare_folders(*a));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(a->set_config(Config::ConfiguredTrashFolder, std::nullopt));
  auto mvbox = a->get_config(Config::ConfiguredMvboxFolder);
  ASSERT_TRUE(mvbox && *mvbox);
  // The first pass records where the folder's new mail starts.
  (*imap)->interrupt_receiver.send();  // no IDLE wait in these passes
  ASSERT_TRUE(async::block_on(rt, fetch_idle(*a, **imap, *session, FolderMeaning::Mvbox, env)));
  const std::string mail = "From: <carol@example.test>\r\nTo: <" + u.address +
                           ">\r\nMessage-ID: <trash-test@x>\r\nSubject: hi\r\n\r\nhi\r\n";
  ASSERT_TRUE(async::block_on(
      rt, session->inner().append(**mvbox, {}, std::nullopt,
                                  std::span(reinterpret_cast<const uint8_t*>(mail.data()), mail.size()))));
  session->new_mail_pending = true;
  (*imap)->interrupt_receiver.send();
  ASSERT_TRUE(async::block_on(rt, fetch_idle(*a, **imap, *session, FolderMeaning::Mvbox, env)));
  EXPECT_EQ(*a->sql.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='trash-test@x'"), 1u);
  EXPECT_TRUE(env.trash_missing.get());

  ASSERT_TRUE(a->set_config(Config::ConfiguredTrashFolder, "Trash"));
  (*imap)->interrupt_receiver.send();
  ASSERT_TRUE(async::block_on(rt, fetch_idle(*a, **imap, *session, FolderMeaning::Mvbox, env)));
  EXPECT_FALSE(env.trash_missing.get());
}

// Two transports whose servers lay out their folders differently: each loop configures and
// watches the folders of its own server, and the server's ID is kept per transport.
TEST_F(SchedulerLoops, EachTransportKeepsTheFoldersOfItsOwnServer) {
  const auto first = fresh_user("fa");
  const auto second = fresh_user("fb");
  // The second server already has a move folder, inside its inbox.
  auto made = mailserver::run_program({"doveadm", "-c",
                                       (server().dir / "dovecot" / "dovecot.conf").string(),
                                       "mailbox", "create", "-u", second.address, "INBOX/Avelin"});
  ASSERT_TRUE(made) << made.error().to_string();
  configure(a, first);
  EnteredLoginParam e;
  e.addr = second.address;
  e.imap.password = second.password;
  auto added = async::block_on(rt, add_or_update_transport_with_io_restart(*a, e));
  ASSERT_TRUE(added) << added.error().to_string();
  auto transports = load_all_transports(*a);
  ASSERT_TRUE(transports && transports->size() == 2);
  const uint32_t one = (*transports)[0].id, two = (*transports)[1].id;
  ASSERT_EQ((*transports)[1].param.addr, second.address);
  ASSERT_EQ(a->scheduler().connectivity_stores().size(), 4u);  // inbox and move folder each
  ASSERT_TRUE(eventually([&] { return all_idle(a); }, std::chrono::seconds(30)));

  auto folder = [&](uint32_t id, Config key) {
    return a->get_transport_config(id, key).value_or(std::nullopt).value_or("<none>");
  };
  EXPECT_EQ(folder(one, Config::ConfiguredMvboxFolder), "Avelin");
  EXPECT_EQ(folder(two, Config::ConfiguredMvboxFolder), "INBOX/Avelin");
  EXPECT_EQ(folder(one, Config::ConfiguredInboxFolder), "INBOX");
  EXPECT_EQ(folder(two, Config::ConfiguredInboxFolder), "INBOX");
  EXPECT_TRUE(eventually([&] { return folder(two, Config::ConfiguredTrashFolder) == "Trash"; }));
  // The first transport's values stay under the names accounts had before.
  EXPECT_EQ(*a->get_config(Config::ConfiguredMvboxFolder), "Avelin");
  for (uint32_t id : {one, two})
    EXPECT_EQ(a->sql.get_raw_config_int(transport_config_key("folders_configured", id))
                  ->value_or(0), 5) << id;
  EXPECT_TRUE(imap_server_id(*a, one).has_value());
  EXPECT_TRUE(imap_server_id(*a, two).has_value());
  EXPECT_FALSE(imap_server_id(*a, two + 1).has_value());

  // Each move-folder loop shows its own server's folder.
  auto page = async::block_on(rt, a->get_connectivity_html());
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_NE(page->find("<b>Avelin:</b> Connected"), std::string::npos) << *page;
  EXPECT_NE(page->find("<b>INBOX/Avelin:</b> Connected"), std::string::npos) << *page;

  // Mail that arrives in the second server's move folder is fetched by its loop.
  const std::string mail = "From: <carol@example.test>\r\nTo: <" + second.address +
                           ">\r\nMessage-ID: <layout-test@x>\r\nSubject: hi\r\n\r\nhi\r\n";
  const std::string path = (server().dir / "layout-test.eml").string();
  {
    std::ofstream f(path, std::ios::binary);
    f << mail;
  }
  auto saved = mailserver::run_program(
      {"sh", "-c", "doveadm -c \"$0\" save -u \"$1\" -m INBOX/Avelin < \"$2\"",
       (server().dir / "dovecot" / "dovecot.conf").string(), second.address, path});
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_TRUE(eventually([&] {
    return a->sql.count("SELECT COUNT(*) FROM imap WHERE rfc724_mid='layout-test@x' AND "
                        "transport_id=? AND folder='INBOX/Avelin'", {two}).value_or(0) == 1;
  }, std::chrono::seconds(20)));
}

bool port_open(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  boost::system::error_code ec;
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Stops the suite's Postfix and starts it again however the test ends, so that the tests
// after it find it running.
class PostfixOutage {
 public:
  explicit PostfixOutage(const mailserver::MailServer& server)
      : dir_(server.dir.string()), port_(server.ports.submission) {}
  ~PostfixOutage() {
    if (stopped_) (void)restart();
  }
  Result<void> stop() {
    AV_TRY(auto out, postfix("stop"));
    (void)out;
    stopped_ = true;
    if (!eventually([&] { return !port_open(port_); })) return fail("Postfix still listens");
    return ok();
  }
  Result<void> restart() {
    AV_TRY(auto out, postfix("start"));
    (void)out;
    stopped_ = false;
    if (!eventually([&] { return port_open(port_); }, std::chrono::seconds(20)))
      return fail("Postfix does not listen again");
    return ok();
  }

 private:
  Result<std::string> postfix(const std::string& what) {
    return mailserver::run_program({"python3", mailserver::script_path().string(), "postfix", dir_, what});
  }
  std::string dir_;
  uint16_t port_;
  bool stopped_ = false;
};

// The outage shows in the SMTP connectivity with its error; once Postfix is back, the
// network hint sends at once instead of after the retry delay.
TEST_F(SchedulerLoops, SmtpOutageShowsAndTheNetworkHintSendsAtOnce) {
  const auto u = fresh_user("so");
  const auto peer = fresh_user("sp");
  configure(a, u);
  ASSERT_TRUE(eventually([&] { return all_idle(a); }, std::chrono::seconds(20)));
  PostfixOutage outage(server());
  auto stopped = outage.stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();

  const MsgId id = send_text(a, chat_with(a, peer.address), "through the outage");
  EXPECT_TRUE(eventually([&] {
    auto st = a->scheduler().smtp_connectivity();
    return st && st->get().kind == K::Error && !st->get().error.empty();
  }, std::chrono::seconds(20)));
  EXPECT_LT(state_of(a, id), MessageState::OutDelivered);

  auto started = outage.restart();
  ASSERT_TRUE(started) << started.error().to_string();
  const auto hint_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(async::block_on(rt, a->scheduler().maybe_network()));
  // Well before the first retry (30 s) would come.
  EXPECT_TRUE(eventually([&] { return state_of(a, id) >= MessageState::OutDelivered; },
                         std::chrono::seconds(15)));
  std::cout << "sent " << std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - hint_at).count()
            << " ms after the network hint\n";
}

}  // namespace
}  // namespace avelin
