// Two accounts writing to each other through the real outgoing builder and the incoming
// pipeline: the first plain mail carries the key, the answer comes back encrypted.
#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "sql/sql.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

TEST(Harness, KeysTravelWithTheMailAndTheAnswerIsEncrypted) {
  testing::NetAccount alice{"alice@example.org"}, bob{"bob@example.net"};
  ChatId to_bob = alice.chat_with(bob);
  Message first = testing::deliver(alice, bob, to_bob, "hello Bob");
  EXPECT_EQ(first.text, "hello Bob");
  EXPECT_FALSE(first.shows_padlock());

  ChatId to_alice = bob.chat_with(alice);
  Message answer = testing::deliver(bob, alice, to_alice, "hello Alice");
  EXPECT_EQ(answer.text, "hello Alice");
  EXPECT_TRUE(answer.shows_padlock());
  auto sender = Contact::get_by_id(alice.ctx(), answer.from_id);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->fingerprint, key_fingerprint(bob.key.public_key).hex());
  auto chat = Chat::load_from_db(alice.ctx(), answer.chat_id);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->typ, Chattype::Single);
}

// An edit travels in the first body part of a plain mail (only an encrypted one may carry
// it among the headers of the top level), and is applied there.
TEST(Harness, UnencryptedEditOfAnUnencryptedMessageApplies) {
  testing::NetAccount alice{"alice@example.org"}, bob{"bob@example.net"};
  ChatId to_bob = alice.chat_with(bob);
  Message original = testing::deliver(alice, bob, to_bob, "Lunch at 12?");
  ASSERT_FALSE(original.shows_padlock());
  Params edit;
  edit.set(Param::TextEditFor, original.rfc724_mid);
  std::string mail = alice.write(to_bob, "Lunch at 1?", edit);
  auto r = bob.receive(mail);
  ASSERT_TRUE(r) << r.error().to_string();
  auto edited = Message::load_from_db(bob.ctx(), original.id);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->text, "Lunch at 1?");
  EXPECT_TRUE(edited->param.exists(Param::IsEdited));
}

// Two devices of one account: a transport added on the first reaches the second through a
// sync message, and the sender address of a later one becomes the second's primary.
TEST(Harness, TransportsTravelBetweenTwoDevicesOfOneAccount) {
  testing::NetAccount first{"alice@example.org"};
  testing::NetAccount second{first, testing::NetAccount::SecondDevice{}};
  auto transport = [](std::string addr) {
    ConfiguredLoginParamJson p;
    p.addr = std::move(addr);
    p.imap = {{{"imap.example.org", 993, ConnectionSecurity::Tls}, "alice"}};
    p.smtp = {{{"smtp.example.org", 465, ConnectionSecurity::Tls}, "alice"}};
    p.imap_password = p.smtp_password = "secret";
    p.certificate_checks = ConfiguredCertificateChecks::Automatic;
    return p;
  };
  for (auto* device : {&first, &second}) {
    ASSERT_TRUE(device->ctx().set_config_bool(Config::BccSelf, true));
    ASSERT_TRUE(device->ctx().set_config_bool(Config::SyncMsgs, true));
    ASSERT_TRUE(save_transport(device->ctx(), {}, transport("alice@example.org"), 10));
  }
  auto addrs = [](testing::NetAccount& on) {
    return *on.ctx().sql.query_list("SELECT addr FROM transports ORDER BY id", {},
                                    [](const Row& r) { return r.get<std::string>(0); });
  };
  // The transport list with its passwords lives only in the queued (encrypted) mail, never
  // in the clear in a message row of either device.
  auto rows_with_password = [](testing::NetAccount& on) {
    return *on.ctx().sql.count(
        "SELECT COUNT(*) FROM msgs WHERE param LIKE '%secret%' OR param LIKE '%Transports%' "
        "OR txt LIKE '%secret%' OR CAST(mime_headers AS TEXT) LIKE '%secret%'");
  };
  auto receive_sync = [&](testing::NetAccount& from, testing::NetAccount& to) {
    auto mail = from.write_sync();
    ASSERT_TRUE(mail);
    EXPECT_EQ(*from.ctx().sql.count("SELECT COUNT(*) FROM imap_send"), 1u);
    EXPECT_EQ(rows_with_password(from), 0u);
    while (to.t.emitter->try_recv()) {
    }
    auto r = to.receive(*mail);
    ASSERT_TRUE(r) << r.error().to_string();
    bool modified = false;
    while (auto e = to.t.emitter->try_recv())
      modified = modified || std::holds_alternative<event::TransportsModified>(e->typ);
    EXPECT_TRUE(modified);
    EXPECT_EQ(rows_with_password(to), 0u);
  };

  ASSERT_TRUE(save_transport(first.ctx(), {}, transport("alice@other.example"), 20));
  ASSERT_TRUE(send_transports_sync(first.ctx()));
  receive_sync(first, second);
  EXPECT_EQ(addrs(second), (std::vector<std::string>{"alice@example.org", "alice@other.example"}));
  auto stored = load_all_transports(second.ctx());
  ASSERT_TRUE(stored && stored->size() == 2);
  EXPECT_EQ((*stored)[1].param.imap_password, "secret");
  EXPECT_EQ(*second.ctx().get_config(Config::ConfiguredAddr), "alice@example.org");

  // Switching the primary queues the transports again.
  ASSERT_TRUE(first.ctx().set_config(Config::ConfiguredAddr, "alice@other.example"));
  receive_sync(first, second);
  EXPECT_EQ(*second.ctx().get_config(Config::ConfiguredAddr), "alice@other.example");
}

}  // namespace
}  // namespace avelin
