// Mail from real peers through the whole pipeline: GnuPG and OpenPGP.js users land as
// key-contacts in their chats, and the loopback Postfix's bounce marks the message failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "mailserver/mailserver.hpp"
#include "receive/test_support/receive_fixture.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::ReceiveAccount;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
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
  ReceiveAccount alice{"alice@example.org"};
  testing::TempDir dir;
  void SetUp() override { spit(dir.path() / "alice.asc", testing::armored(alice.key.public_key)); }

  static constexpr std::string_view kInner =
      "Content-Type: text/plain; charset=utf-8; protected-headers=v1\n"
      "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: hello\n"
      "Message-ID: <peer@example.net>\nChat-Version: 1.0\n\nHello from the peer\n";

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

  // The message is the peer's, from its key-contact, in the one-to-one chat with it.
  void expect_from_key_contact(const PublicKey& bob) {
    Message m = alice.receive_msg(wrap(bob, slurp(dir.path() / "out.asc")));
    EXPECT_EQ(m.text, "Hello from the peer");
    EXPECT_TRUE(m.shows_padlock());
    auto contact = Contact::get_by_id(alice.ctx(), m.from_id);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->addr, "bob@example.net");
    EXPECT_EQ(contact->fingerprint, key_fingerprint(bob).hex());
    Chat chat = alice.chat_of(m);
    EXPECT_EQ(chat.typ, Chattype::Single);
    EXPECT_EQ(chat.blocked, Blocked::Request);
  }
};

TEST_F(Peers, GnuPGUser) {
  fs::path home = dir.path() / "gnupg";
  auto gpg = [&](const std::string& args) {
    return run("gpg --homedir " + q(home) +
               " --batch --yes --no-tty --pinentry-mode loopback --passphrase '' "
               "--trust-model always " + args);
  };
  fs::create_directories(home);
  chmod(home.c_str(), 0700);
  gpg("--quick-gen-key 'Bob <bob@example.net>' ed25519 sign never");
  std::string fpr = gpg("--with-colons --list-keys bob@example.net");
  fpr = fpr.substr(fpr.find("\nfpr:") + 5);
  fpr = fpr.substr(fpr.find_first_not_of(':'), 40);
  gpg("--quick-add-key " + fpr + " cv25519 encr never");
  gpg("--import " + q(dir.path() / "alice.asc"));
  spit(dir.path() / "inner.eml", crlf(kInner));
  gpg("--armor --sign --encrypt -u bob@example.net -r alice@example.org -o " +
      q(dir.path() / "out.asc") + " " + q(dir.path() / "inner.eml"));
  auto bob = dearmor_data(gpg("--armor --export bob@example.net"));
  ASSERT_TRUE(bob) << bob.error().to_string();
  expect_from_key_contact(*bob);
  run("gpgconf --homedir " + q(home) + " --kill all");
}

TEST_F(Peers, OpenPgpJsUser) {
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
  expect_from_key_contact(*bob);
}

class Bounce : public mailserver::MailServerTest {};

TEST_F(Bounce, PostfixBounceMarksTheMessageFailed) {
  auto& s = server();
  const auto& sender = s.user("alice");
  std::string unknown = "nobody-here@" + s.domain;
  ReceiveAccount acc(sender.address);
  Message sent = acc.receive_msg(crlf("From: " + sender.address + "\nTo: " + unknown +
                                      "\nSubject: into the void\nMessage-ID: <lost-2@example.test>\n"
                                      "Chat-Version: 1.0\nContent-Type: text/plain\n\nhello\n"));
  ASSERT_EQ(sent.state, MessageState::OutDelivered);
  auto out = mailserver::run_program(
      {"swaks", "--silent", "2", "--server", s.host, "--port", std::to_string(s.ports.smtp_relay),
       "--from", sender.address, "--to", unknown, "--header", "Message-Id: <lost-2@example.test>",
       "--header", "Subject: into the void"});
  ASSERT_TRUE(out) << out.error().to_string();
  auto got = s.wait_for_messages(sender, 1, std::chrono::seconds(30));
  ASSERT_EQ(got.size(), 1u);
  auto r = acc.receive(got[0]);
  ASSERT_TRUE(r) << r.error().to_string();
  auto m = Message::load_from_db(acc.ctx(), sent.id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->state, MessageState::OutFailed);
  EXPECT_FALSE(m->error.value_or("").empty());
}

}  // namespace
}  // namespace avelin
