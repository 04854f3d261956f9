// Rendered mails against real peers: GnuPG and OpenPGP.js decrypt and verify them, Python's
// email package reads the structure, and a long call offer crosses the loopback Postfix.
// g++ 12 misreads the coroutine frame allocator of Asio awaitables here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "mailserver/mailserver.hpp"
#include "mimefactory/mimefactory.hpp"
#include "peer_shell/peer_shell.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "pgp/armor.hpp"
#include "pgp/packet.hpp"
#include "receive/receive_imf.hpp"
#include "tools/time_tools.hpp"


namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::MailAccount;

using testing::Proc;
using testing::sh;
void spit(const fs::path& p, std::string_view data) { testing::write_file_text(p, data); }

// The armoured OpenPGP message of a rendered PGP/MIME mail.
std::string armored_payload(const std::string& mail) {
  // Returns the text from the BEGIN line through the END line, or an empty string when either
  // marker is absent. The END marker is 25 characters long, hence e + 25; the newline added after
  // it ends the last armour line.
  size_t b = mail.find("-----BEGIN PGP MESSAGE-----");
  size_t e = mail.find("-----END PGP MESSAGE-----");
  if (b == std::string::npos || e == std::string::npos) return "";
  return mail.substr(b, e + 25 - b) + "\n";
}

// The fixture for the peer tests. alice owns the context that renders, while bob and carol exist
// as contacts in her database and as key files in dir. Tests render with render(), cut out the
// armour or the signed part, and hand it to gpg() or js() as a file in dir.
class FactoryPeers : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    // The runtime must be running before render() and the tests block on it.
    rt.start();
    fs::create_directories(home());
    // GnuPG warns about a home folder that others can read, and gpg() merges such warnings into
    // the output that the tests search.
    chmod(home().c_str(), 0700);
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body but still runs
    // TearDown.
    ASSERT_EQ(sh("command -v gpg >/dev/null").rc, 0) << "gpg is not installed";
    bob_id = key_contact(bob);
    carol_id = key_contact(carol);
    for (auto* acc : {&alice, &bob, &carol}) {
      std::string name = acc->addr.substr(0, acc->addr.find('@'));
      spit(dir.path() / (name + ".pub"),
           pgp::armor(pgp::ArmorKind::PublicKey, key_to_bytes(acc->key.public_key)));
      spit(dir.path() / (name + ".priv"),
           pgp::armor(pgp::ArmorKind::PrivateKey, key_to_bytes(acc->key.secret)));
    }
  }
  void TearDown() override {
    // gpg starts an agent for this home folder that outlives the command. It is stopped here,
    // while the folder still exists: dir is a member and is destroyed after TearDown.
    sh("gpgconf --homedir " + testing::shell_quoted(home()) + " --kill all >/dev/null 2>&1");
    MailServerTest::TearDown();
  }
  fs::path home() const { return dir.path() / "gnupg"; }
  // Runs gpg on the private home folder without any prompt: loopback mode takes the empty
  // passphrase from the command line, and the trust model accepts imported keys that have no owner
  // trust. Diagnostics land in out together with the normal output. The arguments are pasted into
  // a shell command, so callers quote their paths themselves.
  Proc gpg(const std::string& args) const {
    return sh("gpg --homedir " + testing::shell_quoted(home()) +
              " --batch --yes --no-tty --pinentry-mode loopback --passphrase '' "
              "--trust-model always " +
              args + " 2>&1");
  }
  // The JSON travels inside single quotes on the command line, so it must not hold a single quote
  // itself.
  Proc js(std::string_view op, const std::string& json) const {
    fs::path script = fs::path(AVELIN_PGP_INTEROP_DIR) / "peer.mjs";
    return sh("node " + testing::shell_quoted(script) + " " + std::string(op) + " '" + json + "' 2>&1");
  }
  // A file in dir as a JSON string for js(). Nothing is escaped, so the path must be free of
  // double quotes and backslashes.
  std::string p(std::string_view name) const { return "\"" + (dir.path() / name).string() + "\""; }
  // Makes the peer a contact of alice that is bound to a key: the row carries the fingerprint, and
  // the key itself goes into her key store. A failed insert gives id 0 instead of stopping here.
  ContactId key_contact(MailAccount& peer) {
    std::string fpr = key_fingerprint(peer.key.public_key).hex();
    auto id = alice.ctx().sql.insert(
        "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
        {peer.addr, fpr});
    alice.store_peer_key(peer.key.public_key);
    return static_cast<ContactId>(id.value_or(0).value_or(0));
  }
  // Takes the path of a real send up to the finished mail: a message row is written, loaded back,
  // given to for_message and then rendered. The param argument is the stored text form, such as
  // "q=Shall we?" for a quote. The checks are EXPECT because ASSERT needs a function returning
  // void; a failed render returns an empty mail, whose is_encrypted is false.
  RenderedMail render(ChatId chat, Viewtype type, std::string text, std::string param = "",
                      std::string in_reply_to = "") {
    auto id = alice.ctx().sql.insert(
        "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt, "
        "param, mime_in_reply_to) VALUES (?, ?, 1, 0, ?, ?, 20, ?, ?, ?)",
        {"m" + std::to_string(++n) + "@localhost", chat, unix_time_now(),
         static_cast<uint32_t>(type), text, param, in_reply_to});
    EXPECT_TRUE(id);
    auto msg = Message::load_from_db(alice.ctx(), static_cast<MsgId>(id.value_or(0).value_or(0)));
    EXPECT_TRUE(msg);
    auto b = async::block_on(rt, OutgoingMimeBuilder::for_message(alice.ctx(), std::move(*msg)));
    EXPECT_TRUE(b) << b.error().to_string();
    auto r = async::block_on(rt, OutgoingMimeBuilder::render(std::move(*b), alice.ctx()));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : RenderedMail{};
  }

  // Counts the rendered messages of one test, so that the Message-IDs differ: m1@localhost,
  // m2@localhost and so on.
  int n = 0;
  async::Runtime rt{{.worker_threads = 2}};
  testing::TempDir dir;
  MailAccount alice{"alice@example.org"};
  MailAccount bob{"bob@example.net"};
  MailAccount carol{"carol@example.com"};
  ContactId bob_id{}, carol_id{};
};

// One mail to two peers is read by two independent implementations with different private keys:
// GnuPG uses Bob's, OpenPGP.js Carol's. As peer keys are present, assemble asks for version 1
// data.
TEST_F(FactoryPeers, GnuPGAndOpenPgpJsDecryptAndVerifyAGroupMail) {
  ChatId grp = *create_group_ex(alice.ctx(), "groupid0000000000000", "Friends", false);
  ASSERT_TRUE(
      add_to_chat_contacts_table(alice.ctx(), 1000, grp, {bob_id, carol_id, kSelfContactId}));
  RenderedMail r = render(grp, Viewtype::Text, "hello peers");
  ASSERT_TRUE(r.is_encrypted);
  spit(dir.path() / "msg.asc", armored_payload(r.message));

  // GnuPG: version 1 data, one session key per expected key, and a good signature.
  for (auto name : {"alice.pub", "carol.pub", "bob.priv"})
    ASSERT_EQ(gpg("--import " + testing::shell_quoted(dir.path() / name)).rc, 0);
  // Each session key packet is printed with the id of the key it is for. The id starts 6
  // characters after the match, past "keyid ", and has 16 hexadecimal digits. Continuing from k
  // moves the search beyond the packet just read.
  Proc packets = gpg("--list-packets " + testing::shell_quoted(dir.path() / "msg.asc"));
  std::set<std::string> listed;
  for (size_t pos = 0; (pos = packets.out.find(":pubkey enc packet:", pos)) != std::string::npos;) {
    size_t k = packets.out.find("keyid ", pos);
    listed.insert(packets.out.substr(k + 6, 16));
    pos = k;
  }
  std::set<std::string> expected;
  // In the colon format the fifth field of a "sub" record is the key id. The search starts at the
  // line break, so four steps to the next colon end just before that field. Equal sets then mean
  // that every subkey of the three imported keys got a session key, alice's own included, and no
  // other key did.
  Proc keys = gpg("--with-colons --list-keys");
  for (size_t pos = 0; (pos = keys.out.find("\nsub:", pos)) != std::string::npos; ++pos) {
    size_t f = pos;
    for (int i = 0; i < 4; ++i) f = keys.out.find(':', f + 1);
    expected.insert(keys.out.substr(f + 1, 16));
  }
  EXPECT_EQ(listed, expected) << packets.out;
  EXPECT_NE(packets.out.find(":encrypted data packet:"), std::string::npos) << packets.out;
  EXPECT_EQ(packets.out.find("aead"), std::string::npos) << packets.out;
  // The status lines go to standard output, where VALIDSIG is followed directly by the fingerprint
  // of the signing key. The match thus proves who signed, not merely that some signature was good.
  Proc dec = gpg("--status-fd 1 -o " + testing::shell_quoted(dir.path() / "inner.eml") + " --decrypt " +
                 testing::shell_quoted(dir.path() / "msg.asc"));
  ASSERT_EQ(dec.rc, 0) << dec.out;
  EXPECT_NE(dec.out.find("[GNUPG:] VALIDSIG " + key_fingerprint(alice.key.public_key).hex()),
            std::string::npos)
      << dec.out;
  std::string inner = testing::read_file_text(dir.path() / "inner.eml");
  EXPECT_NE(inner.find("hello peers"), std::string::npos);
  // The inner part keeps a copy of what the outer header showed, here the placeholder subject.
  EXPECT_NE(inner.find("HP-Outer: Subject: [...]"), std::string::npos);

  // OpenPGP.js: the same bytes, with Carol's key.
  ASSERT_TRUE(fs::exists(fs::path(AVELIN_PGP_INTEROP_DIR) / "node_modules" / "openpgp"))
      << "OpenPGP.js missing: run npm ci in libs/pgp/tests/interop";
  Proc o = js("decrypt", "{\"in\":" + p("msg.asc") + ",\"out\":" + p("js.eml") + ",\"keys\":[" +
                             p("carol.priv") + "],\"verify\":[" + p("alice.pub") + "]}");
  ASSERT_EQ(o.rc, 0) << o.out;
  EXPECT_EQ(o.out.find("BAD:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"signers\":[\""), std::string::npos) << o.out;
  // Both programs must recover identical bytes, so neither of them may have repaired or normalised
  // the content on its own.
  EXPECT_EQ(testing::read_file_text(dir.path() / "js.eml"), inner);

  // Python's email package reads the structure strictly.
  spit(dir.path() / "mail.eml", r.message);
  // The strict policy raises on a defect instead of recording it. The exit code needs no check: a
  // traceback would end up in py.out and break the comparison below.
  Proc py = sh("python3 -c \"import email,sys; from email import policy; "
               "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=policy.strict); "
               "p=list(m.iter_parts()); "
               "print(m.get_content_type(), m.get_param('protocol'), len(p), "
               "p[0].get_content_type(), p[1].get_filename(), m['Subject'], m.defects)\" " +
               testing::shell_quoted(dir.path() / "mail.eml") + " 2>&1");
  EXPECT_EQ(py.out, "multipart/encrypted application/pgp-encrypted 2 application/pgp-encrypted "
                    "encrypted.asc [...] []\n");
}

// A classic client's encrypted mail keeps its subject inside, the outer one says "...", on
// the root of what it encrypted: the text itself when it signs and encrypts in one, the
// multipart/signed layer when it signs first. A reply, quoting it or not, carries "Re: " and
// that subject inside its own encryption.
TEST_F(FactoryPeers, TheReplyToAGnuPGMailWithAProtectedSubjectCarriesThatSubject) {
  // Alice's public key is what Bob encrypts to. Bob's private key signs his mails and later
  // decrypts alice's replies.
  for (auto name : {"alice.pub", "bob.priv"}) ASSERT_EQ(gpg("--import " + testing::shell_quoted(dir.path() / name)).rc, 0);
  const std::string headers =
      "Date: Thu, 01 Jan 2015 00:00:00 +0000\nFrom: Bob <bob@example.net>\nTo: alice@example.org\n"
      "Subject: Lunch on Friday\n";
  const std::string text = "Content-Type: text/plain; charset=us-ascii\nContent-Disposition: inline\n\nShall we?\n";
  // one layer: the text with the protected headers, signed and encrypted in one
  spit(dir.path() / "one.eml", testing::crlf("Content-Type: text/plain; charset=us-ascii; protected-headers=\"v1\"\n"
                                             "Content-Disposition: inline\n" + headers + "\nShall we?\n"));
  ASSERT_EQ(gpg("--armor --sign --encrypt -u bob@example.net -r alice@example.org -o " + testing::shell_quoted(dir.path() / "one.asc") +
                " " + testing::shell_quoted(dir.path() / "one.eml")).rc, 0);
  // two layers: a detached signature over the text, the headers on the multipart/signed part
  spit(dir.path() / "text.eml", testing::crlf(text));
  // The signature covers text.eml in its CRLF form, and the same bytes are placed between the
  // boundaries below. The line break before a boundary belongs to the boundary, so the text's own
  // final line break stays part of what was signed.
  ASSERT_EQ(gpg("--armor --detach-sign -u bob@example.net -o " + testing::shell_quoted(dir.path() / "text.sig") + " " +
                testing::shell_quoted(dir.path() / "text.eml")).rc, 0);
  spit(dir.path() / "two.eml",
       testing::crlf("Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
                     "boundary=\"s\"; protected-headers=\"v1\"\n" + headers + "\n--s\n") +
           testing::crlf(text) + testing::crlf("\n--s\nContent-Type: application/pgp-signature\n\n") +
           testing::read_file_text(dir.path() / "text.sig") + testing::crlf("\n--s--\n"));
  // No --sign here: the signature is already inside, as the second part of two.eml.
  ASSERT_EQ(gpg("--armor --encrypt -r alice@example.org -o " + testing::shell_quoted(dir.path() / "two.asc") + " " +
                testing::shell_quoted(dir.path() / "two.eml")).rc, 0);

  for (std::string shape : {"one", "two"}) {
    SCOPED_TRACE(shape);
    // Each shape has its own Message-ID, so the second mail is not taken for a repeat of the
    // first.
    const std::string mid = shape + "@example.net";
    const std::string mail = testing::crlf(
        "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: ...\n"
        "Date: Thu, 01 Jan 2015 00:00:00 +0000\nMessage-ID: <" + mid + ">\n"
        "Autocrypt: " + testing::autocrypt_value(bob.addr, bob.key.public_key) + "\n"
        "MIME-Version: 1.0\nContent-Type: multipart/encrypted; "
        "protocol=\"application/pgp-encrypted\"; boundary=\"e\"\n\n--e\n"
        "Content-Type: application/pgp-encrypted\n\nVersion: 1\n--e\n"
        "Content-Type: application/octet-stream\n\n" +
        testing::read_file_text(dir.path() / (shape + ".asc")) + "\n--e--\n");
    std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(mail.data()), mail.size());
    auto got = async::block_on(rt, receive_imf(alice.ctx(), mid, raw, false));
    ASSERT_TRUE(got && *got) << (got ? "nothing stored" : got.error().to_string());
    ASSERT_EQ((*got)->message_ids.size(), 1u);
    auto lunch = Message::load_from_db(alice.ctx(), (*got)->message_ids[0]);
    ASSERT_TRUE(lunch);
    // The outer subject was "...", so this value can only have come from the decrypted part.
    EXPECT_EQ(lunch->subject, "Lunch on Friday");
    EXPECT_TRUE(lunch->param.exists(Param::GuaranteeE2ee));

    for (bool quoting : {true, false}) {
      // The second reply has neither a quote nor an In-Reply-To, so nothing in its own row points
      // at the mail it answers.
      RenderedMail r = quoting ? render((*got)->chat_id, Viewtype::Text, "Yes, at noon", "q=Shall we?", "<" + mid + ">")
                               : render((*got)->chat_id, Viewtype::Text, "Or at one");
      ASSERT_TRUE(r.is_encrypted);
      spit(dir.path() / "reply.asc", armored_payload(r.message));
      Proc dec = gpg("-o " + testing::shell_quoted(dir.path() / "reply.eml") + " --decrypt " + testing::shell_quoted(dir.path() / "reply.asc"));
      ASSERT_EQ(dec.rc, 0) << dec.out;
      EXPECT_NE(testing::read_file_text(dir.path() / "reply.eml").find("Subject: Re: Lunch on Friday\r\n"), std::string::npos)
          << (quoting ? "quoting: " : "") << testing::read_file_text(dir.path() / "reply.eml");
    }
  }
}

// The chat has no member but the own contact, so there are no peer keys. The list is present but
// empty, which makes assemble encrypt to the own key alone and choose version 2 data.
TEST_F(FactoryPeers, SelfTalkUsesVersion2DataThatOpenPgpJsReads) {
  auto self = alice.ctx().sql.insert("INSERT INTO chats (type, name, param) VALUES (100, 'Me', 'K=1')");
  ASSERT_TRUE(self && *self);
  ChatId chat = static_cast<ChatId>(**self);
  ASSERT_TRUE(alice.ctx().sql.execute(
      "INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, 1)", {chat}));
  RenderedMail r = render(chat, Viewtype::Text, "note to self");
  ASSERT_TRUE(r.is_encrypted);
  spit(dir.path() / "self.asc", armored_payload(r.message));
  Proc o = js("decrypt", "{\"in\":" + p("self.asc") + ",\"out\":" + p("self.eml") + ",\"keys\":[" +
                             p("alice.priv") + "],\"verify\":[" + p("alice.pub") + "]}");
  ASSERT_EQ(o.rc, 0) << o.out;
  EXPECT_NE(testing::read_file_text(dir.path() / "self.eml").find("note to self"), std::string::npos);
  // Version 2 data: the top-level packets are key packets and one version 2 data packet.
  auto armored = pgp::dearmor(armored_payload(r.message));
  ASSERT_TRUE(armored);
  auto packets = pgp::parse_packets(armored->data);
  ASSERT_TRUE(packets);
  ASSERT_GE(packets->size(), 2u);
  // Looks at all packets but the last. Writing i + 1 < size avoids subtracting from an unsigned
  // size.
  for (size_t i = 0; i + 1 < packets->size(); ++i)
    EXPECT_EQ((*packets)[i].kind(), pgp::Tag::Pkesk) << i;
  const auto& data = packets->back();
  EXPECT_EQ(data.kind(), pgp::Tag::Seipd);
  ASSERT_FALSE(data.body.empty());
  // The first octet of this packet's body is its version number. The check above keeps the access
  // within the body.
  EXPECT_EQ(data.body[0], 2);
  // GnuPG 2.2 reads the same packet header and does not know its version. What it prints
  // after that comes from parsing ciphertext, so only the first data packet is looked at.
  ASSERT_EQ(gpg("--import " + testing::shell_quoted(dir.path() / "alice.priv")).rc, 0);
  Proc listed = gpg("--list-packets " + testing::shell_quoted(dir.path() / "self.asc"));
  size_t first = listed.out.find("tag=18");
  ASSERT_NE(first, std::string::npos) << listed.out;
  // Each listed packet starts with a "# off=" line, so the text up to the next one describes this
  // packet alone. Without a next one, next is npos and substr simply runs to the end.
  size_t next = listed.out.find("# off=", first);
  EXPECT_NE(listed.out.substr(first, next - first).find("[unknown version]"), std::string::npos)
      << listed.out;
}

// With the setting on, a plain chat mail leaves assemble as multipart/signed, with the content
// first and the detached signature second. The test cuts both out of the raw mail by hand, because
// a parser could change the signed bytes.
TEST_F(FactoryPeers, GnuPGVerifiesTheSignedPlainMail) {
  ASSERT_TRUE(alice.ctx().set_config_bool(Config::SignUnencrypted, true));
  ChatId classic = *create_group_ex(alice.ctx(), "", "Classic", false);
  auto dave = alice.ctx().sql.insert(
      "INSERT INTO contacts (name, addr, origin) VALUES ('', 'dave@example.org', 0x100)");
  ASSERT_TRUE(add_to_chat_contacts_table(alice.ctx(), 1000, classic,
                                         {static_cast<ContactId>(dave.value_or(0).value_or(0))}));
  RenderedMail r = render(classic, Viewtype::Text, "signed words");
  ASSERT_FALSE(r.is_encrypted);
  // The first boundary in the text is that of the outermost part. The 10 skipped characters are
  // boundary=" with its opening quote.
  size_t b = r.message.find("boundary=\"");
  ASSERT_NE(b, std::string::npos);
  std::string boundary = r.message.substr(b + 10, r.message.find('"', b + 10) - b - 10);
  std::string sep = "--" + boundary + "\r\n";
  size_t first = r.message.find(sep) + sep.size();
  // Searching for the line break together with the separator leaves that break out of the cut: it
  // belongs to the delimiter, not to the signed bytes. One CRLF too many or too few would make the
  // signature fail.
  size_t second = r.message.find("\r\n" + sep, first);
  ASSERT_NE(second, std::string::npos);
  spit(dir.path() / "signed.eml", r.message.substr(first, second - first));
  size_t sb = r.message.find("-----BEGIN PGP SIGNATURE-----");
  size_t se = r.message.find("-----END PGP SIGNATURE-----");
  ASSERT_NE(se, std::string::npos);
  // The END line of a signature is 27 characters long, two more than that of a message.
  spit(dir.path() / "sig.asc", r.message.substr(sb, se + 27 - sb) + "\n");
  ASSERT_EQ(gpg("--import " + testing::shell_quoted(dir.path() / "alice.pub")).rc, 0);
  Proc v = gpg("--status-fd 1 --verify " + testing::shell_quoted(dir.path() / "sig.asc") + " " +
               testing::shell_quoted(dir.path() / "signed.eml"));
  EXPECT_NE(v.out.find("[GNUPG:] VALIDSIG " + key_fingerprint(alice.key.public_key).hex()),
            std::string::npos)
      << v.out;
}

TEST_F(FactoryPeers, ReadReceiptIsAnRfc8098Report) {
  // Without a fingerprint Bob is no longer a contact bound to a key. His receipt then goes out
  // plain and unsigned, and assemble returns the report itself as the root, with no wrapper around
  // it.
  ASSERT_TRUE(alice.ctx().sql.execute("UPDATE contacts SET fingerprint='' WHERE id=?", {bob_id}));
  auto b = async::block_on(
      rt, OutgoingMimeBuilder::for_read_receipt(alice.ctx(), bob_id, "m1@x", {"m2@x"}));
  ASSERT_TRUE(b) << b.error().to_string();
  auto r = async::block_on(rt, OutgoingMimeBuilder::render(std::move(*b), alice.ctx()));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->is_encrypted);
  spit(dir.path() / "mdn.eml", r->message);
  // The second part of the report is itself parsed as a message, so its single payload entry
  // offers the receipt's fields as headers.
  Proc py = sh("python3 -c \"import email,sys; from email import policy; "
               "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=policy.strict); "
               "p=m.get_payload(); d=p[1]; f=d.get_payload()[0]; "
               "print(m.get_content_type(), m.get_param('report-type'), d.get_content_type(), "
               "d['Content-Transfer-Encoding'], f['Original-Message-ID'], f['Disposition'], "
               "f['Additional-Message-IDs'], m.defects)\" " +
               testing::shell_quoted(dir.path() / "mdn.eml") + " 2>&1");
  EXPECT_EQ(py.out,
            "multipart/report disposition-notification message/disposition-notification 7bit "
            "<m1@x> manual-action/MDN-sent-automatically; displayed <m2@x> []\n");
}

TEST_F(FactoryPeers, LongCallOfferCrossesPostfixUnchanged) {
  // A plain chat, so that the folded header itself crosses the server.
  const auto& user = server().user("bob");
  auto plain = alice.ctx().sql.insert(
      "INSERT INTO contacts (name, addr, origin) VALUES ('', ?, 0x100)", {user.address});
  ChatId single = *create_chat_for_contact(
      alice.ctx(), static_cast<ContactId>(plain.value_or(0).value_or(0)));
  std::string offer;
  // The 12-byte pattern is ten letters and one two-byte character, repeated 500 times. That is far
  // beyond the 998 octets a mail line may have, so the header must be split, and no split may
  // damage a character.
  for (int i = 0; i < 6000; ++i) offer += static_cast<char>("abcdefghij\xC3\xA4"[i % 12]);
  // Drops a lead byte left without its second byte. With 6000 bytes the pattern ends whole on
  // 0xA4, and nothing is removed; 5999 would end on 0xC3, which would go.
  if ((static_cast<unsigned char>(offer.back()) & 0xE0) == 0xC0) offer.pop_back();
  RenderedMail r = render(single, Viewtype::Call, "", "V=" + offer);
  ASSERT_FALSE(r.is_encrypted);
  spit(dir.path() / "call.eml", r.message);
  // The mail is read and passed as bytes, since smtplib would encode a string as ASCII and rewrite
  // its line ends. A refusal by the server raises, which gives a non-zero exit code.
  Proc send = sh("python3 -c \"import smtplib,sys; s=smtplib.SMTP('127.0.0.1', " +
                 std::to_string(server().ports.smtp_relay) +
                 "); s.sendmail('alice@example.org', ['" + user.address +
                 "'], open(sys.argv[1],'rb').read()); s.quit()\" " + testing::shell_quoted(dir.path() / "call.eml") +
                 " 2>&1");
  ASSERT_EQ(send.rc, 0) << send.out;
  auto got = server().wait_for_messages(user, 1);
  ASSERT_EQ(got.size(), 1u);
  // The mail store keeps lines with LF alone; otherwise the bytes are the sent ones.
  std::string sent = r.message;
  // Erasing the CR leaves p on the LF, from where the search goes on to the next pair.
  for (size_t p = 0; (p = sent.find("\r\n", p)) != std::string::npos;) sent.erase(p, 1);
  // Delivery puts its own trace headers in front, so the sent mail must be the exact tail of the
  // stored one. The size check comes first because the subtraction below is unsigned.
  ASSERT_GE(got[0].size(), sent.size());
  EXPECT_EQ(got[0].substr(got[0].size() - sent.size()), sent);
  auto parsed = bob.parse(got[0]);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // After unfolding and decoding, the pieces must join to the original offer, with no blank left
  // between them.
  EXPECT_EQ(parsed->headers["chat-webrtc-room"], offer);
}

}  // namespace
}  // namespace avelin
