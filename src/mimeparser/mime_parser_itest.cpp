// Mail made by real peers: GnuPG 2.2 in a private home folder, OpenPGP.js, and the bounce
// that the loopback Postfix writes for an unknown local user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "mailserver/mailserver.hpp"
#include "mimeparser/mime_parser.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::MailAccount;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  int st = pclose(f);
  EXPECT_EQ(st, 0) << cmd << "\n" << out;
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Peers : ::testing::Test {
  MailAccount alice{"alice@example.org"};
  testing::TempDir dir;
  fs::path alice_pub = dir.path() / "alice.asc";
  void SetUp() override { spit(alice_pub, testing::armored(alice.key.public_key)); }

  std::string outer(std::string_view autocrypt) {
    return "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: ...\n"
           "Date: Thu, 01 Jan 2015 00:00:00 +0000\nMessage-ID: <peer@example.net>\n"
           "Autocrypt: " + std::string(autocrypt) + "\n";
  }
  static constexpr std::string_view kInner =
      "Content-Type: text/plain; charset=utf-8\nFrom: Bob <bob@example.net>\n"
      "To: alice@example.org\nSubject: from a peer\n\nHello from the peer\n";

  std::string wrap(std::string_view headers, std::string_view armor) {
    return crlf(std::string(headers) +
                "MIME-Version: 1.0\nContent-Type: multipart/encrypted; "
                "protocol=\"application/pgp-encrypted\"; boundary=\"e\"\n\n--e\n"
                "Content-Type: application/pgp-encrypted\n\nVersion: 1\n--e\n"
                "Content-Type: application/octet-stream\n\n" +
                std::string(armor) + "\n--e--\n");
  }
};

struct Gpg : Peers {
  fs::path home = dir.path() / "gnupg";
  std::string gpg(const std::string& args) {
    return run("gpg --homedir " + q(home) +
               " --batch --yes --no-tty --pinentry-mode loopback --passphrase '' "
               "--trust-model always " + args);
  }
  void SetUp() override {
    Peers::SetUp();
    fs::create_directories(home);
    chmod(home.c_str(), 0700);
    gpg("--quick-gen-key 'Bob <bob@example.net>' ed25519 sign never");
    std::string fpr = gpg("--with-colons --list-keys bob@example.net");
    fpr = fpr.substr(fpr.find("\nfpr:") + 5);
    fpr = fpr.substr(fpr.find_first_not_of(':'), 40);
    gpg("--quick-add-key " + fpr + " cv25519 encr never");
    gpg("--import " + q(alice_pub));
    bob_fpr = fpr;
  }
  void TearDown() override { run("gpgconf --homedir " + q(home) + " --kill all"); }
  PublicKey bob_key() {
    auto key = dearmor_data(gpg("--armor --export bob@example.net"));
    EXPECT_TRUE(key) << key.error().to_string();
    return *key;
  }
  std::string bob_fpr;
};

TEST_F(Gpg, EncryptedAndSignedMail) {
  spit(dir.path() / "inner.eml", crlf(kInner));
  gpg("--armor --sign --encrypt -u bob@example.net -r alice@example.org -o " +
      q(dir.path() / "out.asc") + " " + q(dir.path() / "inner.eml"));
  auto m = alice.parse(wrap(outer(testing::autocrypt_value("bob@example.net", bob_key())),
                            slurp(dir.path() / "out.asc")));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(m->signature_fingerprint->hex(), bob_fpr);
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->header(KnownHeader::Subject), "from a peer");
  EXPECT_EQ(m->parts[0].text, "from a peer \u2013 Hello from the peer");
}

// Sign, then encrypt, as two MIME layers: the signature is a detached one inside.
TEST_F(Gpg, SignedThenEncryptedLayers) {
  std::string content = crlf("Content-Type: text/plain; charset=utf-8\n\nsigned words\n");
  spit(dir.path() / "content", content);
  gpg("--armor --detach-sign -u bob@example.net -o " + q(dir.path() / "sig.asc") + " " +
      q(dir.path() / "content"));
  std::string signed_entity =
      crlf("Content-Type: multipart/signed; micalg=pgp-sha256; "
           "protocol=\"application/pgp-signature\"; boundary=\"s\"\nFrom: Bob <bob@example.net>\n"
           "Subject: Re: layers\n\n--s\n") +
      content + crlf("\n--s\nContent-Type: application/pgp-signature\n\n") +
      slurp(dir.path() / "sig.asc") + crlf("\n--s--\n");
  spit(dir.path() / "signed.eml", signed_entity);
  gpg("--armor --encrypt -r alice@example.org -o " + q(dir.path() / "out.asc") + " " +
      q(dir.path() / "signed.eml"));
  std::string headers = outer(testing::autocrypt_value("bob@example.net", bob_key()));
  auto m = alice.parse(wrap(headers, slurp(dir.path() / "out.asc")));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(m->signature_fingerprint->hex(), bob_fpr);
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0].text, "signed words");

  // The same signed entity unencrypted: walked, but never counted as protected.
  auto plain = alice.parse(crlf("From: Bob <bob@example.net>\nTo: alice@example.org\n") +
                           signed_entity);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_FALSE(plain->signature_fingerprint);
  ASSERT_EQ(plain->parts.size(), 1u);
  EXPECT_EQ(plain->parts[0].text, "signed words");
}

TEST_F(Peers, OpenPgpJsMail) {
  fs::path script = fs::path(AVELIN_PGP_INTEROP_DIR) / "peer.mjs";
  ASSERT_TRUE(fs::exists(fs::path(AVELIN_PGP_INTEROP_DIR) / "node_modules" / "openpgp"))
      << "OpenPGP.js missing: run scripts/bootstrap";
  auto js = [&](std::string_view op, const std::string& json) {
    return run("node " + q(script) + " " + std::string(op) + " '" + json + "'");
  };
  auto p = [&](std::string_view n) { return "\"" + (dir.path() / n).string() + "\""; };
  js("genkey", "{\"email\":\"bob@example.net\",\"priv\":" + p("bob.priv") + ",\"pub\":" +
                   p("bob.pub") + "}");
  spit(dir.path() / "inner.eml", crlf(kInner));
  js("encrypt", "{\"in\":" + p("inner.eml") + ",\"out\":" + p("out.asc") + ",\"to\":[" +
                    p("alice.asc") + "],\"sign\":" + p("bob.priv") + "}");
  auto bob = dearmor_data(slurp(dir.path() / "bob.pub"));
  ASSERT_TRUE(bob) << bob.error().to_string();
  auto m = alice.parse(wrap(outer(testing::autocrypt_value("bob@example.net", *bob)),
                            slurp(dir.path() / "out.asc")));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(*m->signature_fingerprint, key_fingerprint(*bob));
  EXPECT_EQ(m->parts.at(0).text, "from a peer \u2013 Hello from the peer");
}

class Bounce : public mailserver::MailServerTest {};

TEST_F(Bounce, PostfixReportForAnUnknownUser) {
  auto& s = server();
  const auto& sender = s.user("alice");
  std::string unknown = "nobody-here@" + s.domain;
  auto sent = mailserver::run_program(
      {"swaks", "--silent", "2", "--server", s.host, "--port", std::to_string(s.ports.smtp_relay),
       "--from", sender.address, "--to", unknown, "--header", "Message-Id: <lost-1@example.test>",
       "--header", "Subject: into the void"});
  ASSERT_TRUE(sent) << sent.error().to_string();
  auto got = s.wait_for_messages(sender, 1, std::chrono::seconds(30));
  ASSERT_EQ(got.size(), 1u);

  MailAccount acc(sender.address);
  auto m = acc.parse(got[0]);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->delivery_report) << got[0];
  EXPECT_EQ(m->delivery_report->rfc724_mid, "lost-1@example.test");
  EXPECT_TRUE(m->delivery_report->failure);
  EXPECT_FALSE(m->parts.empty());
}

}  // namespace
}  // namespace avelin
