// Mail from real peers through the whole pipeline: GnuPG and OpenPGP.js users land as
// key-contacts in their chats, and the loopback Postfix's bounce marks the message failed.
#include <gtest/gtest.h>

#include <filesystem>

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "mailserver/mailserver.hpp"
#include "peer_shell/pgp_peers.hpp"
#include "receive/test_support/receive_fixture.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::ReceiveAccount;

using testing::read_file_text;
using testing::write_file_text;

// Fixture for mail that a foreign OpenPGP implementation encrypts to alice. Each test produces
// Bob's armored message and public key with one peer program, then hands both to
// `expect_from_key_contact`.
struct Peers : ::testing::Test {
  ReceiveAccount alice{"alice@example.org"};
  testing::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path alice_pub = dir.path() / "alice.asc";
  // The peers take alice's key as a file path, so it has to be on disk before a test body starts
  // one.
  void SetUp() override { write_file_text(alice_pub, testing::armored(alice.key.public_key)); }

  static constexpr std::string_view kInner =
      "Content-Type: text/plain; charset=utf-8; protected-headers=v1\n"
      "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: hello\n"
      "Message-ID: <peer@example.net>\nChat-Version: 1.0\n\nHello from the peer\n";

  // Bob's key travels in the Autocrypt header of the same mail; the tests hand it to the account
  // in no other way. The outer Subject is only a placeholder, the real one being inside the
  // encrypted part.
  std::string wrap(const PublicKey& bob, std::string_view armor) {
    return crlf("From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: [...]\n"
                "Message-ID: <peer@example.net>\nChat-Version: 1.0\nAutocrypt: " +
                testing::autocrypt_value("bob@example.net", bob) +
                "\nMIME-Version: 1.0\nContent-Type: multipart/encrypted; "
                "protocol=\"application/pgp-encrypted\"; boundary=\"e\"\n\n--e\n"
                "Content-Type: application/pgp-encrypted\n\nVersion: 1\n--e\n"
                "Content-Type: application/octet-stream\n\n" +
                std::string(armor) + "\n--e--\n");
  }

  // The mail around `armor` is the peer's, from its key-contact, in the one-to-one chat with it.
  void expect_from_key_contact(const PublicKey& bob, std::string_view armor) {
    Message m = alice.receive_msg(wrap(bob, armor));
    EXPECT_EQ(m.text, "Hello from the peer");
    EXPECT_TRUE(m.shows_padlock());
    auto contact = Contact::get_by_id(alice.ctx(), m.from_id);
    // A failed ASSERT leaves only this helper, not the calling test, which is harmless while the
    // call is the test's last statement.
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->addr, "bob@example.net");
    // The address alone would also fit a contact without a key; the fingerprint ties the sender to
    // the very key the peer signed with.
    EXPECT_EQ(contact->fingerprint, key_fingerprint(bob).hex());
    Chat chat = alice.chat_of(m);
    EXPECT_EQ(chat.typ, Chattype::Single);
    EXPECT_EQ(chat.blocked, Blocked::Request);
  }
};

TEST_F(Peers, GnuPGUser) {
  testing::GpgPeer bob(dir.path() / "gnupg", "Bob", "bob@example.net", {alice_pub});
  write_file_text(dir.path() / "inner.eml", crlf(kInner));
  bob.sign_encrypt(dir.path() / "inner.eml", dir.path() / "out.asc", "alice@example.org");
  auto key = dearmor_data(bob.public_key());
  ASSERT_TRUE(key) << key.error().to_string();
  expect_from_key_contact(*key, read_file_text(dir.path() / "out.asc"));
}

TEST_F(Peers, OpenPgpJsUser) {
  testing::OpenPgpJsPeer js(AVELIN_PGP_INTEROP_DIR);
  // A missing OpenPGP.js fails the test instead of skipping it.
  ASSERT_TRUE(js.installed()) << "OpenPGP.js missing: run scripts/bootstrap";
  auto mail = js.mail_from_new_user(dir.path(), "bob@example.net", crlf(kInner), alice_pub);
  auto bob = dearmor_data(mail.armored_public_key);
  ASSERT_TRUE(bob) << bob.error().to_string();
  expect_from_key_contact(*bob, mail.armored_message);
}

class Bounce : public mailserver::MailServerTest {};

TEST_F(Bounce, PostfixBounceMarksTheMessageFailed) {
  auto& s = server();
  const auto& sender = s.user("alice");
  std::string unknown = "nobody-here@" + s.domain;
  ReceiveAccount acc(sender.address);
  // From is the account's own address, so the mail is stored as an outgoing one, already
  // delivered.
  Message sent = acc.receive_msg(crlf("From: " + sender.address + "\nTo: " + unknown +
                                      "\nSubject: into the void\nMessage-ID: <lost-2@example.test>\n"
                                      "Chat-Version: 1.0\nContent-Type: text/plain\n\nhello\n"));
  ASSERT_EQ(sent.state, MessageState::OutDelivered);
  // Sends a separate mail that shares the Message-ID of the stored one, which is how the bounce
  // can be matched to it. The envelope sender is alice, so the bounce returns to her mailbox.
  auto out = mailserver::run_program(
      {"swaks", "--silent", "2", "--server", s.host, "--port", std::to_string(s.ports.smtp_relay),
       "--from", sender.address, "--to", unknown, "--header", "Message-Id: <lost-2@example.test>",
       "--header", "Subject: into the void"});
  ASSERT_TRUE(out) << out.error().to_string();
  auto got = s.wait_for_messages(sender, 1, std::chrono::seconds(30));
  ASSERT_EQ(got.size(), 1u);
  auto r = acc.receive(got[0]);
  ASSERT_TRUE(r) << r.error().to_string();
  // `sent` was loaded before the bounce arrived, so the row is read again to see the new state.
  auto m = Message::load_from_db(acc.ctx(), sent.id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->state, MessageState::OutFailed);
  // An absent error text and an empty one both fail here.
  EXPECT_FALSE(m->error.value_or("").empty());
}

}  // namespace
}  // namespace avelin
