// The I/O loops behind a fault-injecting proxy in front of the loopback servers: an IMAP
// connection cut in the middle of a FETCH or while in IDLE, an SMTP connection cut in the
// middle of DATA. The loops connect again and every message arrives or goes out once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "fakeserver/fault_proxy.hpp"
#include "loopback/loopback.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "mimeparser/text/known_headers.hpp"
#include "send/send_msg.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using avelin::testing::FaultProxy;
using testing::test_runtime;

class FaultTest : public mailserver::MailServerTest {
 protected:
  mailserver::User fresh_user(const std::string& prefix) {
    static int n = 0;
    auto u = server().add_user(prefix + std::to_string(::getpid()) + "x" + std::to_string(++n));
    EXPECT_TRUE(u) << u.error().to_string();
    return u.value_or(mailserver::User{});
  }

  // The account as `user` with IMAP and SMTP on the given ports, its I/O started.
  void start(testing::TestContext& t, uint16_t imap, uint16_t smtp, const mailserver::User& user) {
    auto configured = loopback::configure(*t, server().host, imap, smtp, user);
    ASSERT_TRUE(configured) << configured.error().to_string();
    // Chat mail stays in the inbox, where the inbox loop sees it.
    ASSERT_TRUE(t->set_config(Config::MvboxMove, "0"));
    ASSERT_TRUE(async::block_on(test_runtime(), t->start_io()));
  }
  static void stop(testing::TestContext& t) { (void)async::block_on(test_runtime(), t->stop_io()); }
};

TEST_F(FaultTest, ImapCutInFetchOrIdleIsReconnectedAndEachMessageStoredOnce) {
  struct Case {
    const char* name;
    std::string trigger;  // what the client sends before the cut
    size_t after;         // reply bytes that pass first
  } cases[] = {
      // Inside the first message's body of the download.
      {"in FETCH", "BODY.PEEK[]", 1500},
      // After the continuation: the cut comes with the news of the first new mail.
      {"in IDLE", "IDLE\r\n", std::string_view("+ idling\r\n").size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy(server().ports.imap);
    // Compressed, the client's commands would not show the trigger.
    proxy.hide_capability("COMPRESS=DEFLATE");
    proxy.arm(FaultProxy::Fault::CutInReply, c.trigger, c.after);
    auto bob = fresh_user("cut");
    testing::TestContext b;
    start(b, proxy.port(), server().ports.smtp_plain, bob);
    // Mail that is there before the loop's first look counts as old.
    ASSERT_TRUE(eventually([&] { return loopback::imap_loops_idle(*b); }, std::chrono::seconds(30)));

    loopback::Sender alice("alice@example.test", bob.address);
    std::vector<std::string> mails, mids;
    for (int i = 0; i < 5; ++i) {
      auto w = alice.write(std::string(c.name) + " " + std::to_string(i));
      mails.push_back(std::move(w.mail));
      mids.push_back(std::move(w.rfc724_mid));
    }
    auto injected = loopback::inject(server(), alice.addr, bob.address, mails);
    ASSERT_TRUE(injected) << injected.error().to_string();
    EXPECT_TRUE(eventually(
        [&] { return loopback::incoming_count(*b).value_or(0) >= mids.size() && loopback::imap_loops_idle(*b); },
        std::chrono::seconds(60)));
    EXPECT_GE(proxy.connections(), 2) << "the cut connection was not replaced";
    for (const auto& mid : mids)
      EXPECT_EQ(loopback::stored_in(*b, mid).value_or(std::vector<std::string>{}),
                std::vector<std::string>{alice.addr})
          << mid;
    EXPECT_EQ(loopback::incoming_count(*b).value_or(0), mids.size());
    stop(b);
  }
}

TEST_F(FaultTest, SmtpCutInDataIsSentAgainAndDeliveredOnce) {
  FaultProxy proxy(server().ports.smtp_plain);
  proxy.arm(FaultProxy::Fault::CutInData);  // the loop's first connection
  auto alice = fresh_user("from");
  auto bob = fresh_user("to");
  testing::TestContext a;
  start(a, server().ports.imap, proxy.port(), alice);

  auto contact = Contact::add_or_lookup_ex(*a, "", bob.address, "", Origin::UserCreated);
  ASSERT_TRUE(contact) << contact.error().to_string();
  auto chat = create_chat_for_contact(*a, contact->id);
  ASSERT_TRUE(chat) << chat.error().to_string();
  std::vector<MsgId> sent;
  for (int i = 0; i < 3; ++i) {
    Message m = Message::new_text("cut in DATA " + std::to_string(i));
    auto id = async::block_on(test_runtime(), send_msg(*a, *chat, m));
    ASSERT_TRUE(id) << id.error().to_string();
    sent.push_back(*id);
  }
  // The first try fails; the loop's back-off brings the retry after about 30 s.
  auto delivered = [&] {
    for (MsgId id : sent) {
      auto m = Message::load_from_db(*a, id);
      if (!m || m->state != MessageState::OutDelivered) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(delivered, std::chrono::seconds(90)));
  EXPECT_GE(proxy.connections(), 2);

  std::multiset<std::string> got;
  for (const auto& mail : server().wait_for_messages(bob, sent.size()))
    got.insert(find_message_id_line(mail).value_or(""));
  std::multiset<std::string> want;
  for (MsgId id : sent) want.insert(Message::load_from_db(*a, id)->rfc724_mid);
  EXPECT_EQ(got, want);
  stop(a);
}

}  // namespace
}  // namespace avelin
