// Verification over real mail: Alice's invitation image is drawn, rasterised and read back
// as a person's camera would, Bob joins through the loopback Dovecot and Postfix, and from
// then on their mail is encrypted on the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "peer_shell/peer_shell.hpp"
#include "qr/join.hpp"
#include "securejoin/constants.hpp"
#include "qr/qr.hpp"
#include "qr/svg.hpp"
#include "securejoin/securejoin.hpp"
#include "token/token.hpp"
#include "send/send_msg.hpp"
#include "test_support/test_context.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using testing::test_runtime;

// Runs the task to its end on the shared runtime. An error is recorded as a test failure and gives
// a default value, so the calling test goes on; the `if constexpr` lets the same code serve tasks
// without a value.
template <class T>
T run_checked(async::Task<T> task) {
  auto r = async::block_on(test_runtime(), std::move(task));
  EXPECT_TRUE(r) << r.error().to_string();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

TEST(QrImages, DecodeToTheirTexts) {
  testing::NetAccount alice("alice@example.org");
  ASSERT_TRUE(alice.ctx().set_config(Config::Displayname, "Alice"));
  // The image comes first, since the lookups below dereference both tokens unchecked and so need
  // them to be stored already.
  std::string contact = testing::qr_text_in_svg(run_checked(contact_invite_qr_svg(alice.ctx())));
  std::string auth = **lookup_token(alice.ctx(), TokenNamespace::Auth, std::nullopt);
  std::string inv = **lookup_token(alice.ctx(), TokenNamespace::InviteNumber, std::nullopt);
  EXPECT_EQ(contact, std::string(INVITE_BASE_URL) + "#" + key_fingerprint(alice.key.public_key).hex() +
                         "&i=" + inv + "&s=" + auth + "&a=alice%40example.org&n=Alice");

  ChatId group = *create_group(alice.ctx(), "Garden club");
  std::string g = testing::qr_text_in_svg(run_checked(chat_invite_qr_svg(alice.ctx(), group)));
  EXPECT_TRUE(g.ends_with("&g=Garden+club")) << g;
  testing::NetAccount bob("bob@example.net");
  // Bob's account is not in the group, so for him the link is a question whether to join.
  auto scanned = async::block_on(test_runtime(), check_qr(bob.ctx(), g));
  ASSERT_TRUE(scanned);
  EXPECT_EQ(qr_kind_name(scanned->kind), "askVerifyGroup") << g;

  Qr backup;
  backup.kind = QrKind::Backup2;
  backup.auth_token = inv;
  backup.node_addr = NodeAddr{std::string(64, 'b'), std::nullopt, {"192.168.1.2:4433", "[fe80::1]:4433"}};
  // The expected text comes from `format_backup_qr` for the same `Qr`, so this checks the drawing
  // and reading, not the format itself.
  EXPECT_EQ(testing::qr_text_in_svg(run_checked(backup_qr_svg(alice.ctx(), backup))), *format_backup_qr(backup));
}

// Progress events of one account, collected while its I/O runs.
struct Watch {
  std::mutex mu;
  std::vector<int> joiner, inviter;
  // Takes what is waiting and returns at once. Calls add to the same lists, so these hold the
  // progress values in order of arrival; other events are dropped.
  void drain(testing::NetAccount& a) {
    std::lock_guard lock(mu);
    while (auto e = a.t.emitter->try_recv()) {
      if (auto* j = std::get_if<event::SecurejoinJoinerProgress>(&e->typ)) joiner.push_back(j->progress);
      if (auto* i = std::get_if<event::SecurejoinInviterProgress>(&e->typ)) inviter.push_back(i->progress);
    }
  }
};

class Loopback : public mailserver::MailServerTest {
 protected:
  // The process id and a counter make the name, such as "sja812x1" and then "sjb812x2", so neither
  // another test nor a parallel run shares the mailbox.
  mailserver::User fresh_user(const std::string& prefix) {
    static int n = 0;
    auto u = server().add_user(prefix + std::to_string(::getpid()) + "x" + std::to_string(++n));
    EXPECT_TRUE(u) << u.error().to_string();
    return u.value_or(mailserver::User{});
  }
  // The settings are written before `start_io`, so the loops begin with them. A failed assertion
  // leaves only this helper, not the test that called it.
  void start(testing::NetAccount& a, const mailserver::User& user, std::string_view name) {
    ASSERT_TRUE(loopback::configure(a.ctx(), server().host, server().ports.imap,
                                    server().ports.smtp_plain, user));
    ASSERT_TRUE(a.ctx().set_config(Config::MvboxMove, "0"));
    ASSERT_TRUE(a.ctx().set_config(Config::Displayname, name));
    ASSERT_TRUE(async::block_on(test_runtime(), a.ctx().start_io()));
  }
  // The mail with this Message-ID as the server keeps it.
  std::string on_server(const mailserver::User& user, const std::string& mid) {
    std::string found;
    eventually([&] {
      // The angle brackets keep an id from matching inside a longer one. When nothing turns up
      // within the minute the result is empty, which the caller has to check.
      for (const auto& m : server().messages(user))
        if (m.find("<" + mid + ">") != std::string::npos) found = m;
      return !found.empty();
    }, std::chrono::seconds(60));
    return found;
  }
};

TEST_F(Loopback, ContactVerificationMakesTheirMailEncrypted) {
  auto a = fresh_user("sja"), b = fresh_user("sjb");
  testing::NetAccount alice(a.address), bob(b.address);
  start(alice, a, "Alice");
  start(bob, b, "Bob");
  // Both inboxes must have had their first look before any handshake mail is sent: mail that
  // arrives earlier counts as old and would not be fetched.
  for (auto* acc : {&alice, &bob})
    ASSERT_TRUE(eventually([&] { return loopback::imap_loops_idle(acc->ctx()); }, std::chrono::seconds(30)));

  std::string link = testing::qr_text_in_svg(run_checked(contact_invite_qr_svg(alice.ctx())));
  ASSERT_TRUE(link.starts_with(std::string(INVITE_BASE_URL)));
  Watch wa, wb;
  ChatId bob_chat = run_checked(join_securejoin(bob.ctx(), link));
  // Either side may finish first, so the wait covers both: Bob's last value has to be 1000 and
  // Alice must have reported something.
  EXPECT_TRUE(eventually([&] {
    wa.drain(alice);
    wb.drain(bob);
    return !wb.joiner.empty() && wb.joiner.back() == 1000 && !wa.inviter.empty();
  }, std::chrono::seconds(120)));
  // The whole lists are compared, so a repeated or an additional progress step fails too.
  EXPECT_EQ(wb.joiner, (std::vector<int>{400, 1000}));
  EXPECT_EQ(wa.inviter, std::vector<int>{1000});
  // A finished handshake leaves no state row behind at Bob's side.
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 0u);

  // Every chat message from now on is end-to-end encrypted on the server, both ways.
  Message to_alice = Message::new_text("hello Alice");
  MsgId sent_b = run_checked(send_msg(bob.ctx(), bob_chat, to_alice));
  ChatId alice_chat = alice.chat_with(bob);
  Message to_bob = Message::new_text("hello Bob");
  MsgId sent_a = run_checked(send_msg(alice.ctx(), alice_chat, to_bob));
  std::string mid_b = Message::load_from_db(bob.ctx(), sent_b)->rfc724_mid;
  std::string mid_a = Message::load_from_db(alice.ctx(), sent_a)->rfc724_mid;
  std::string at_alice = on_server(a, mid_b), at_bob = on_server(b, mid_a);
  // An empty mail would pass the search for the plain text below without proving anything, so both
  // must have been found first.
  ASSERT_FALSE(at_alice.empty());
  ASSERT_FALSE(at_bob.empty());
  for (const auto& mail : {at_alice, at_bob}) {
    EXPECT_NE(mail.find("multipart/encrypted"), std::string::npos);
    // Both texts begin with "hello ", so one search covers either mail.
    EXPECT_EQ(mail.find("hello "), std::string::npos);
  }
  // I/O is stopped before the accounts go out of scope at the end of the test.
  for (auto* acc : {&alice, &bob}) (void)async::block_on(test_runtime(), acc->ctx().stop_io());
}

}  // namespace
}  // namespace avelin
