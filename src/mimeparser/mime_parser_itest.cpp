// Mail made by real peers: GnuPG 2.2 in a private home folder, OpenPGP.js, and the bounce
// that the loopback Postfix writes for an unknown local user.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "mailserver/mailserver.hpp"
#include "mimeparser/mime_parser.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "peer_shell/pgp_peers.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::MailAccount;

using testing::read_file_text;
using testing::shell_quoted;
using testing::write_file_text;

// Base for tests whose mail is encrypted by another program. Alice's public key is written to a
// file because the peers run outside this process and read it from there.
struct ParserPeers : ::testing::Test {
  MailAccount alice{"alice@example.org"};
  testing::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path alice_pub = dir.path() / "alice.asc";
  void SetUp() override { write_file_text(alice_pub, testing::armored(alice.key.public_key)); }

  // There is no Chat-Version here, so the parser treats the mail as an ordinary one and puts the
  // subject in front of the text.
  std::string outer(std::string_view autocrypt) {
    return "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: ...\n"
           "Date: Thu, 01 Jan 2015 00:00:00 +0000\nMessage-ID: <peer@example.net>\n"
           "Autocrypt: " + std::string(autocrypt) + "\n";
  }
  static constexpr std::string_view kInner =
      "Content-Type: text/plain; charset=utf-8\nFrom: Bob <bob@example.net>\n"
      "To: alice@example.org\nSubject: from a peer\n\nHello from the peer\n";

  // Builds the outer PGP/MIME mail around a finished armored message. `headers` must end with a
  // newline and hold no blank line, as the MIME headers follow directly.
  std::string wrap(std::string_view headers, std::string_view armor) {
    return crlf(std::string(headers) +
                "MIME-Version: 1.0\nContent-Type: multipart/encrypted; "
                "protocol=\"application/pgp-encrypted\"; boundary=\"e\"\n\n--e\n"
                "Content-Type: application/pgp-encrypted\n\nVersion: 1\n--e\n"
                "Content-Type: application/octet-stream\n\n" +
                std::string(armor) + "\n--e--\n");
  }
};

struct Gpg : ParserPeers {
  // The base SetUp comes first because it writes alice.asc, which GpgPeer is given here to import.
  void SetUp() override {
    ParserPeers::SetUp();
    bob.emplace(dir.path() / "gnupg", "Bob", "bob@example.net", std::vector{alice_pub});
  }
  PublicKey bob_key() {
    auto key = dearmor_data(bob->public_key());
    EXPECT_TRUE(key) << key.error().to_string();
    return *key;
  }
  // gpg as Bob; a failing command fails the test.
  void gpg(const std::string& args) {
    auto r = bob->gpg()(args);
    EXPECT_EQ(r.rc, 0) << args << "\n" << r.out;
  }
  // Optional because the peer cannot be built together with the fixture: it needs the key file
  // that SetUp writes.
  std::optional<testing::GpgPeer> bob;
};

TEST_F(Gpg, EncryptedAndSignedMail) {
  write_file_text(dir.path() / "inner.eml", crlf(kInner));
  bob->sign_encrypt(dir.path() / "inner.eml", dir.path() / "out.asc", "alice@example.org");
  auto m = alice.parse(wrap(outer(testing::autocrypt_value("bob@example.net", bob_key())),
                            read_file_text(dir.path() / "out.asc")));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  // Compares two independent results, the fingerprint gpg reports for its key and the one the
  // parser found for the signature.
  EXPECT_EQ(m->signature_fingerprint->hex(), bob->fingerprint());
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->header(KnownHeader::Subject), "from a peer");
  EXPECT_EQ(m->parts[0].text, "from a peer \u2013 Hello from the peer");
}

// Sign, then encrypt, as two MIME layers: the signature is a detached one inside.
TEST_F(Gpg, SignedThenEncryptedLayers) {
  // Kept apart because a detached signature covers exact bytes: the file that gpg signs and the
  // text put into the multipart below must be identical, line ends included.
  std::string content = crlf("Content-Type: text/plain; charset=utf-8\n\nsigned words\n");
  write_file_text(dir.path() / "content", content);
  gpg("--armor --detach-sign -u bob@example.net -o " + shell_quoted(dir.path() / "sig.asc") +
      " " + shell_quoted(dir.path() / "content"));
  // The line break in front of the second "--s" belongs to the boundary and not to the signed
  // part, so `content` keeps its own final CRLF and another one is added after it.
  std::string signed_entity =
      crlf("Content-Type: multipart/signed; micalg=pgp-sha256; "
           "protocol=\"application/pgp-signature\"; boundary=\"s\"\nFrom: Bob <bob@example.net>\n"
           "Subject: Re: layers\n\n--s\n") +
      content + crlf("\n--s\nContent-Type: application/pgp-signature\n\n") +
      read_file_text(dir.path() / "sig.asc") + crlf("\n--s--\n");
  write_file_text(dir.path() / "signed.eml", signed_entity);
  // Encrypts without signing, so a fingerprint in the result can have come only from the
  // multipart/signed layer inside.
  gpg("--armor --encrypt -r alice@example.org -o " + shell_quoted(dir.path() / "out.asc") + " " +
      shell_quoted(dir.path() / "signed.eml"));
  std::string headers = outer(testing::autocrypt_value("bob@example.net", bob_key()));
  auto m = alice.parse(wrap(headers, read_file_text(dir.path() / "out.asc")));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(m->signature_fingerprint->hex(), bob->fingerprint());
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0].text, "signed words");

  // The same signed entity unencrypted: walked, but never counted as protected.
  auto plain = alice.parse(crlf("From: Bob <bob@example.net>\nTo: alice@example.org\n") +
                           signed_entity);
  ASSERT_TRUE(plain) << plain.error().to_string();
  // The signature is not reported without encryption around it, yet the signed text is still shown
  // as a part.
  EXPECT_FALSE(plain->signature_fingerprint);
  ASSERT_EQ(plain->parts.size(), 1u);
  EXPECT_EQ(plain->parts[0].text, "signed words");
}

TEST_F(ParserPeers, OpenPgpJsMail) {
  testing::OpenPgpJsPeer js(AVELIN_PGP_INTEROP_DIR);
  // A missing OpenPGP.js fails the test instead of skipping it.
  ASSERT_TRUE(js.installed()) << "OpenPGP.js missing: run scripts/bootstrap";
  // The peer makes a new key for each call, so the public key comes back together with the message
  // and goes into the Autocrypt header below.
  auto mail = js.mail_from_new_user(dir.path(), "bob@example.net", crlf(kInner), alice_pub);
  auto bob = dearmor_data(mail.armored_public_key);
  ASSERT_TRUE(bob) << bob.error().to_string();
  auto m = alice.parse(
      wrap(outer(testing::autocrypt_value("bob@example.net", *bob)), mail.armored_message));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(*m->signature_fingerprint, key_fingerprint(*bob));
  EXPECT_EQ(m->parts.at(0).text, "from a peer \u2013 Hello from the peer");
}

// Needs no key exchange, so it builds on the mail server fixture and creates its account from the
// server's user.
class ParserBounce : public mailserver::MailServerTest {};

TEST_F(ParserBounce, PostfixReportForAnUnknownUser) {
  auto& s = server();
  const auto& sender = s.user("alice");
  // The domain is the server's own, so the server itself finds that the user does not exist.
  std::string unknown = "nobody-here@" + s.domain;
  auto sent = mailserver::run_program(
      {"swaks", "--silent", "2", "--server", s.host, "--port", std::to_string(s.ports.smtp_relay),
       "--from", sender.address, "--to", unknown, "--header", "Message-Id: <lost-1@example.test>",
       "--header", "Subject: into the void"});
  // Handing the mail over has to succeed even though it cannot be delivered: the failure arrives
  // later, as a separate mail to the sender.
  ASSERT_TRUE(sent) << sent.error().to_string();
  auto got = s.wait_for_messages(sender, 1, std::chrono::seconds(30));
  ASSERT_EQ(got.size(), 1u);

  // The bounce is addressed to the sender, so it is parsed by an account with that address.
  MailAccount acc(sender.address);
  auto m = acc.parse(got[0]);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->delivery_report) << got[0];
  // The header was sent with angle brackets; the report holds the bare id.
  EXPECT_EQ(m->delivery_report->rfc724_mid, "lost-1@example.test");
  EXPECT_TRUE(m->delivery_report->failure);
  EXPECT_FALSE(m->parts.empty());
}

}  // namespace
}  // namespace avelin
