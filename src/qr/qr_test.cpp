// Scanned texts: every kind and every error of the classification in one table, the
// invitation link as written and read back, and the joiner's stored form.
#include "qr/qr.hpp"

#include <gtest/gtest.h>

#include "async/task.hpp"
#include "chat/groups.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "mimefactory/mimefactory.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "securejoin/constants.hpp"
#include "securejoin/bobstate.hpp"
#include "securejoin/link.hpp"
#include "token/token.hpp"
#include "sql/sql.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

using testing::MailAccount;
using testing::test_runtime;

Result<Qr> scan(Context& ctx, std::string text) {
  return async::block_on(test_runtime(), check_qr(ctx, std::move(text)));
}

std::string link(Context& ctx, std::optional<ChatId> chat = std::nullopt) {
  auto r = async::block_on(test_runtime(), get_securejoin_qr(ctx, chat));
  EXPECT_TRUE(r) << r.error().to_string();
  return r.value_or("");
}

const std::string kFpr = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kTok = "AbCdEfGhIjKlMnOpQrStUvWx";  // 24 characters, like the tokens made here
const std::string kBase(INVITE_BASE_URL);
const std::string kNode64(64, 'a');

struct Case {
  std::string text;
  std::string expect;  // a kind name, or "E:" and the start of the error text
};

class CheckQr : public ::testing::Test {
 protected:
  MailAccount me{"me@example.org"};
  KeyPair carol = testing::new_keypair("carol@example.org");
  std::string carol_fpr = key_fingerprint(carol.public_key).hex();
  void SetUp() override {
    ASSERT_TRUE(me.ctx().set_config(Config::Displayname, "Me"));
    me.store_peer_key(carol.public_key);
  }
};

TEST_F(CheckQr, EveryKindAndEveryError) {
  Context& ctx = me.ctx();
  ChatId group = *create_group(ctx, "Team");
  ChatId channel = *create_broadcast(ctx, "News");
  std::string own_contact = link(ctx), own_group = link(ctx, group), own_channel = link(ctx, channel);
  std::string invite = kBase + "#" + kFpr + "&i=" + kTok + "&s=" + kTok + "&a=bob%40example.net&n=Bob";

  std::vector<Case> cases = {
      // The invitation kinds of another user; "i" and "j" both carry the number.
      {invite, "askVerifyContact"},
      {kBase.substr(0, kBase.size() - 1) + "#" + kFpr + "&i=" + kTok + "&s=" + kTok + "&a=bob%40example.net",
       "askVerifyContact"},
      {kBase + "#" + kFpr + "&x=" + kTok + "&i=" + kTok + "&s=" + kTok + "&a=bob%40example.net&n=B&g=My+Team",
       "askVerifyGroup"},
      {kBase + "#" + kFpr + "&x=" + kTok + "&j=" + kTok + "&s=" + kTok + "&a=bob%40example.net&n=B&b=News",
       "askJoinBroadcast"},
      {kBase + "#" + kFpr + "&x=" + kTok + "&j=" + kTok + "&s=" + kTok + "&a=bob%40example.net&g=G",
       "askVerifyGroup"},
      {kBase + "#" + kFpr + "&x=" + kTok + "&i=" + kTok + "&s=" + kTok + "&a=bob%40example.net",
       "askVerifyContact"},  // a group id without a name is a contact invitation
      {"OPENPGP4FPR:" + kFpr + "%23a=bob%40example.net&i=" + kTok + "&s=" + kTok, "askVerifyContact"},
      // The user's own invitations while their numbers are stored.
      {own_contact, "withdrawVerifyContact"},
      {own_group, "withdrawVerifyGroup"},
      {own_channel, "withdrawJoinBroadcast"},
      // Fingerprint codes.
      {"OPENPGP4FPR:" + carol_fpr + "#a=carol%40example.org", "fprOk"},
      {"OPENPGP4FPR:" + kFpr + "#a=dave%40example.org", "fprMismatch"},
      {"openpgp4fpr:" + kFpr, "fprWithoutAddr"},
      {"OPENPGP4FPR:" + kFpr + "#a=dave%40example.org&i=short12345&s=" + kTok, "fprMismatch"},
      {"OPENPGP4FPR:0123 4567 89ab cdef 0123\n4567 89AB CDEF 0123 4567", "fprWithoutAddr"},
      {"OPENPGP4FPR:" + kFpr.substr(1), "E:failed to decode OPENPGP4FPR QR code: Failed to parse fingerprint in the QR code"},
      {kBase + "#12345&a=x%40y.org", "E:failed to decode " + kBase + "# QR code: Failed to parse fingerprint"},
      {"OPENPGP4FPR:" + kFpr + "#a=no-address", "E:failed to decode OPENPGP4FPR QR code: Bad e-mail address"},
      {"OPENPGP4FPR:" + kFpr + "#a=x%40y.org&n=%FF", "E:failed to decode OPENPGP4FPR QR code: Invalid QR param n: "},
      // Account and login codes.
      {"AVACCOUNT:example.org", "account"},
      {"avaccount:https://ca.example.org:8443/new?x=1", "account"},
      {"AVACCOUNT:https://", "E:can't extract account setup domain"},
      {"AVLOGIN:me@example.org?p=secret&v=1", "login"},
      {"AVLOGIN:me@example.org?v=2", "login"},
      {"AVLOGIN:me%40example.org?p=x&v=1", "E:invalid AVLOGIN payload: invalid username E5"},
      {"AVLOGIN:me@example.org?p=x", "E:invalid AVLOGIN payload: version missing E7"},
      {"AVLOGIN:me@example.org?p=x&v=one", "E:version could not be parsed as number E6"},
      {"AVLOGIN:me@example.org?v=1", "E:password missing"},
      {"AVLOGIN:me@example.org?p=x&v=1&ip=70000", "E:could not parse imap port"},
      {"AVLOGIN:me@example.org?p=x&v=1&sp=x", "E:could not parse smtp port"},
      {"AVLOGIN:me@example.org?p=x&v=1&is=SSL", "E:Unknown security level: SSL"},
      {"AVLOGIN:me@example.org?p=x&v=1&ss=tls", "E:Unknown security level: tls"},
      {"AVLOGIN:me@example.org?p=x&v=1&ic=4", "E:Unknown certificatecheck level: 4"},
      // Proxies.
      {"https://t.me/socks?server=1.2.3.4&port=1080", "proxy"},
      {"HTTPS://T.ME/SOCKS?server=h", "proxy"},
      {"https://t.me/socks?port=1", "E:Bad t.me/socks url: https://t.me/socks?port=1"},
      {"ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example", "proxy"},
      {"ss://not a shadowsocks address", "E:"},
      {"socks5://127.0.0.1:9050", "proxy"},
      {"socks5://", "E:URL has no host"},
      {"http://proxy.example:8080", "proxy"},
      {"HTTP://proxy.example:8080", "proxy"},
      {"http://proxy.example:8080/", "url"},
      {"http://proxy.example:8080?a=b", "url"},
      {"http://proxy.example:8080/path", "url"},
      {"https://proxy.example", "url"},
      {"http://:8080", "E:URL has no host"},
      // Backup transfer codes.
      {"AVBACKUP4:" + kTok + "&{\"node_id\":\"" + kNode64 + "\",\"relay_url\":null,\"direct_addresses\":[\"127.0.0.1:5\"]}",
       "backup2"},
      {"AVBACKUP3:t&{\"node_id\":\"" + kNode64 + "\",\"info\":{\"relay_url\":null,\"direct_addresses\":[\"[::1]:5\"]}}",
       "backup2"},
      {"AVBACKUP+4:t&{\"node_id\":\"" + kNode64 + "\",\"direct_addresses\":[]}", "backup2"},
      {"AVBACKUP5:whatever comes", "backupTooNew"},
      {"avbackup4:t&{}", "E:Invalid AVBACKUP scheme"},
      {"AVBACKUP4", "E:AVBACKUP scheme separator missing"},
      {"AVBACKUPx:t&{}", "E:Not a valid number"},
      {"AVBACKUP4:t", "E:Backup QR code has no separator"},
      {"AVBACKUP4:t&{\"node_id\":1}", "E:Invalid node addr in backup QR code"},
      // Addresses.
      {"mailto:Bob@Example.NET?subject=Hi&body=How+are%20you", "addr"},
      {"MAILTO:bob@example.net", "url"},
      {"mailto:not-an-address", "E:Bad e-mail address"},
      {"SMTP:bob@example.net:subject:body", "addr"},
      {"SMTP:bob@example.net", "E:Invalid SMTP scheme payload"},
      {"MATMSG:TO:bob@example.net;SUB:x;;", "addr"},
      {"MATMSG:SUB:x;;", "E:Invalid MATMSG found"},
      {"BEGIN:VCARD\r\nN:Doe;John;;;\r\nEMAIL;TYPE=work:john@example.org\r\nEND:VCARD", "addr"},
      {"BEGIN:VCARD\nN:Doe;John;;;\nEND:VCARD", "E:Bad e-mail address"},
      // URLs and text.
      {"https://bücher.example/x", "url"},
      {"geo:1,2", "url"},
      {"  hello world \n", "text"},
      {"", "text"},
  };
  for (const auto& c : cases) {
    auto r = scan(ctx, c.text);
    if (c.expect.starts_with("E:")) {
      ASSERT_FALSE(r) << c.text << " gave " << qr_kind_name(r->kind);
      EXPECT_TRUE(r.error().to_string().starts_with(c.expect.substr(2)))
          << c.text << ": " << r.error().to_string();
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(qr_kind_name(r->kind), c.expect) << c.text;
    }
  }

  // Withdrawn, the same links are offered for reviving.
  ASSERT_TRUE(delete_tokens_for(ctx, ""));
  ASSERT_TRUE(delete_tokens_for(ctx, *ctx.sql.query_value<std::string>("SELECT grpid FROM chats WHERE id=?", {group}).value()));
  ASSERT_TRUE(delete_tokens_for(ctx, *ctx.sql.query_value<std::string>("SELECT grpid FROM chats WHERE id=?", {channel}).value()));
  EXPECT_EQ(qr_kind_name(scan(ctx, own_contact)->kind), "reviveVerifyContact");
  EXPECT_EQ(qr_kind_name(scan(ctx, own_group)->kind), "reviveVerifyGroup");
  EXPECT_EQ(qr_kind_name(scan(ctx, own_channel)->kind), "reviveJoinBroadcast");
}

TEST_F(CheckQr, FieldsOfTheKinds) {
  Context& ctx = me.ctx();
  auto mail = scan(ctx, "mailto:Bob@Example.NET?subject=Hi&body=How+are%20you");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->draft, "Hi\nHow are you");
  EXPECT_EQ(Contact::get_by_id(ctx, *mail->contact_id)->addr, "bob@example.net");
  EXPECT_EQ(scan(ctx, "mailto:b@example.net?subject=&body=x")->draft, "x");
  EXPECT_EQ(scan(ctx, "mailto:b@example.net")->draft, std::nullopt);
  EXPECT_EQ(scan(ctx, "mailto:b@example.net?body=a=b")->draft, std::nullopt);

  auto card = scan(ctx, "BEGIN:VCARD\r\nN:Doe;John;;;\r\nEMAIL;TYPE=work:john@example.org\r\nEND:VCARD");
  ASSERT_TRUE(card);
  EXPECT_EQ(Contact::get_by_id(ctx, *card->contact_id)->name, "John Doe");

  auto socks = scan(ctx, "https://t.me/socks?server=h.example&port=x&user=u@x:y&pass=p+w");
  ASSERT_TRUE(socks);
  EXPECT_EQ(socks->url, "socks5://u%40x%3Ay:p%20w@h.example:1080");
  EXPECT_EQ(socks->port, 1080);
  EXPECT_EQ(scan(ctx, "https://t.me/socks?server=h&port=99&user=u")->url, "socks5://h:99");
  EXPECT_EQ(scan(ctx, "socks5://h.example")->port, 1080);
  auto http = scan(ctx, "http://proxy.example:8080");
  EXPECT_EQ(http->host, "proxy.example");
  EXPECT_EQ(http->port, 8080);
  EXPECT_EQ(scan(ctx, "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example")->host, "192.168.100.1");

  auto account = scan(ctx, "AVACCOUNT:https://ca.example.org:8443/new");
  EXPECT_EQ(account->domain, "ca.example.org");
  auto fpr = scan(ctx, "OPENPGP4FPR:" + kFpr);
  EXPECT_EQ(fpr->text, "0123 4567 89AB CDEF 0123\n4567 89AB CDEF 0123 4567");
  EXPECT_EQ(scan(ctx, "  hello \n")->text, "hello");

  auto group = scan(ctx, kBase + "#" + kFpr + "&x=" + kTok + "&i=" + kTok + "&s=" + kTok +
                             "&a=bob%40example.net&n=Alexander+the+Gre_&g=My+Team%21%E2%80%AEtxt.exe");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "My Team!txt.exe");
  EXPECT_EQ(Contact::get_by_id(ctx, *group->contact_id)->get_display_name(), "Alexander the Gre…");

  std::string node = "{\"node_id\":\"" + kNode64 + "\",\"relay_url\":null,\"direct_addresses\":[\"[::1]:5\"]}";
  auto backup = scan(ctx, "AVBACKUP4:" + kTok + "&" + node);
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->auth_token, kTok);
  EXPECT_EQ(*format_backup_qr(*backup), "AVBACKUP4:" + kTok + "&" + node);
  EXPECT_FALSE(format_backup_qr(*fpr));
}

// A code that names the user's own address with someone else's key is no invitation of the
// user's: offering to withdraw or revive it would let a crafted code plant tokens.
TEST_F(CheckQr, OwnInvitationsAreThoseOfTheOwnKey) {
  Context& ctx = me.ctx();
  std::string forged = kBase + "#" + kFpr + "&i=" + kTok + "&s=" + kTok + "&a=me%40example.org&n=Me";
  auto r = scan(ctx, forged);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NE(r->kind, QrKind::ReviveVerifyContact);
  EXPECT_NE(r->kind, QrKind::WithdrawVerifyContact);
  std::string real = kBase + "#" + key_fingerprint(me.key.public_key).hex() + "&i=" + kTok + "&s=" + kTok +
                     "&a=me%40example.org&n=Me";
  EXPECT_EQ(scan(ctx, real)->kind, QrKind::ReviveVerifyContact);
}

TEST_F(CheckQr, LoginOptionsAndTheirSettings) {
  Context& ctx = me.ctx();
  auto only_pw = scan(ctx, "AVLOGIN:me@example.org?p=a+b%26c&v=1");
  ASSERT_TRUE(only_pw);
  auto p = login_param_from_login_qr(only_pw->address, only_pw->login);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->imap.password, "a b&c");
  EXPECT_EQ(p->smtp.password, "");
  EXPECT_EQ(p->imap.server, "");
  EXPECT_EQ(p->imap.port, 0);
  EXPECT_EQ(p->imap.security, Socket::Automatic);

  auto full = scan(ctx, "AVLOGIN:me@example.org?p=pw&v=1&ih=imap.example&ip=993&is=ssl&sh=smtp.example"
                        "&sp=587&ss=starttls&su=u&spw=s&ic=1");
  p = login_param_from_login_qr(full->address, full->login);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->imap.port, 993);
  EXPECT_EQ(p->smtp.security, Socket::Starttls);
  EXPECT_EQ(p->smtp.password, "s");
  EXPECT_EQ(p->certificate_checks, EnteredCertificateChecks::Strict);

  auto v2 = scan(ctx, "AVLOGIN:me@example.org?v=2");
  auto refused = login_param_from_login_qr(v2->address, v2->login);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Avelin does not understand this QR Code yet"));

  // A code decides neither a plain connection nor invalid certificates; a user may type them.
  for (const char* weak : {"&is=plain", "&ss=plain", "&ic=2", "&ic=3"}) {
    auto q = scan(ctx, std::string("AVLOGIN:me@example.org?p=pw&v=1") + weak);
    ASSERT_TRUE(q) << weak;
    EXPECT_FALSE(login_param_from_login_qr(q->address, q->login)) << weak;
  }
}

TEST(InviteLink, IsWrittenByteForByte) {
  MailAccount a("a-b@example.org");
  Context& ctx = a.ctx();
  ASSERT_TRUE(ctx.set_config(Config::Displayname, "Ann & Bo+b é"));
  std::string fpr = key_fingerprint(a.key.public_key).hex();
  std::string l = link(ctx);
  auto inv = *lookup_token(ctx, TokenNamespace::InviteNumber, std::nullopt);
  auto auth = *lookup_token(ctx, TokenNamespace::Auth, std::nullopt);
  EXPECT_EQ(l, std::string(INVITE_BASE_URL) + "#" + fpr + "&i=" + *inv + "&s=" + *auth +
                   "&a=a%2Db%40example.org&n=Ann+%26+Bo%2Bb+%C3%A9");
  // A second call keeps the number and adds a code.
  std::string again = link(ctx);
  EXPECT_NE(again.find("&i=" + *inv + "&"), std::string::npos);
  EXPECT_EQ(again.find(*auth), std::string::npos);
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM tokens WHERE namespc=110"), 2u);

  ASSERT_TRUE(ctx.set_config(Config::Displayname, std::nullopt));
  EXPECT_TRUE(link(ctx).ends_with("&n="));

  ChatId group = *create_group(ctx, "A group name of thirty chars!!");
  ASSERT_TRUE(ctx.set_config(Config::Displayname, "Sixteen chars ok"));
  std::string g = link(ctx, group);
  auto grpid = *ctx.sql.query_value<std::string>("SELECT grpid FROM chats WHERE id=?", {group});
  EXPECT_TRUE(g.starts_with(std::string(INVITE_BASE_URL) + "#" + fpr + "&x=" + *grpid + "&i="));
  EXPECT_TRUE(g.ends_with("&n=Sixteen+chars+ok&g=A+group+name+of+thirty+c_")) << g;
  ChatId channel = *create_broadcast(ctx, "News");
  std::string c = link(ctx, channel);
  EXPECT_NE(c.find("&j="), std::string::npos);
  EXPECT_TRUE(c.ends_with("&b=News"));
  EXPECT_EQ(c.find("&i="), std::string::npos);
  EXPECT_EQ(c.find("&g="), std::string::npos);
}

TEST(InviteLink, RefusesChatsThatHaveNoSafeLink) {
  MailAccount a("a@example.org");
  Context& ctx = a.ctx();
  ChatId single{static_cast<uint32_t>(*ctx.sql.insert("INSERT INTO chats (type, name, grpid) VALUES (100, 'x', '')").value())};
  auto r = async::block_on(test_runtime(), get_securejoin_qr(ctx, single));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Can't generate SecureJoin QR code for chat Chat#" +
                                       std::to_string(id_value(single)) + " of type Single");
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM tokens"), 0u);

  // A group id that is no token could add parameters of its own to the link.
  ChatId odd{static_cast<uint32_t>(*ctx.sql.insert("INSERT INTO chats (type, name, grpid) VALUES (120, 'x', 'ab&i=xxxxxxxxxxxx')").value())};
  EXPECT_FALSE(async::block_on(test_runtime(), get_securejoin_qr(ctx, odd)));
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM tokens"), 0u);

  // An old channel without a secret gets the notice, on every try.
  ChatId old{static_cast<uint32_t>(*ctx.sql.insert("INSERT INTO chats (type, name, grpid) VALUES (160, 'x', 'abcdefghijkl')").value())};
  for (int i = 0; i < 2; ++i) {
    auto o = async::block_on(test_runtime(), get_securejoin_qr(ctx, old));
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().to_string(), channel_notice());
  }
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id=?", {old}), 2u);
}

TEST(InviteLink, NamesSurviveTheRoundTrip) {
  MailAccount inviter("inviter@example.org");
  MailAccount scanner("scanner@example.org");
  for (std::string name : {std::string("🎉 party & friends #1"), std::string("a+b=c?d"),
                           std::string("Fünfundzwanzig Zeichen!!!"), std::string(40, 'x')}) {
    ChatId group = *create_group(inviter.ctx(), name);
    auto r = scan(scanner.ctx(), link(inviter.ctx(), group));
    ASSERT_TRUE(r) << name << ": " << r.error().to_string();
    EXPECT_EQ(qr_kind_name(r->kind), "askVerifyGroup");
    std::string expected = truncate_name(name, 25);
    if (expected.ends_with('_')) expected = expected.substr(0, expected.size() - 1) + "…";
    EXPECT_EQ(r->name, expected) << name;
  }
}

TEST(Tokens, LookLikeTokenAtItsBounds) {
  for (auto [len, ok] : std::vector<std::pair<size_t, bool>>{{10, false}, {11, true}, {32, true}, {33, false}})
    EXPECT_EQ(looks_like_token(std::string(len, 'a')), ok) << len;
  EXPECT_TRUE(looks_like_token("Ab-_09ZzYyXx"));
  EXPECT_FALSE(looks_like_token("Ab+/09ZzYyXx"));
  EXPECT_FALSE(looks_like_token("Abc&defghijk"));
}

TEST(QrInviteJson, GoldenFormsAndTheReader) {
  QrInvite c;
  c.kind = QrInvite::Kind::Contact;
  c.contact_id = ContactId{10};
  c.fingerprint.bytes = {1, 2, 255};
  c.invitenumber = "inv";
  c.authcode = "auth";
  EXPECT_EQ(qr_invite_to_json(c),
            R"({"Contact":{"contact_id":10,"fingerprint":[1,2,255],"invitenumber":"inv","authcode":"auth"}})");
  QrInvite g = c;
  g.kind = QrInvite::Kind::Group;
  g.name = "say \"hi\"\nnow";
  g.grpid = "grp";
  std::string gj = qr_invite_to_json(g);
  EXPECT_EQ(gj, R"({"Group":{"contact_id":10,"fingerprint":[1,2,255],"name":"say \"hi\"\nnow","grpid":"grp","invitenumber":"inv","authcode":"auth"}})");
  EXPECT_EQ(*qr_invite_from_json(gj), g);

  EXPECT_EQ(*qr_invite_from_json(
                R"({"Group":{"extra":1,"authcode":"auth","invitenumber":"inv","grpid":"grp","name":"say \"hi\"\nnow","fingerprint":[1,2,255],"contact_id":10}})"),
            g);
  EXPECT_EQ(*qr_invite_from_json(R"({"Contact":[10,[1,2,255],"inv","auth"]})"), c);
  for (const char* bad : {R"({"Group":{"contact_id":10,"fingerprint":[1],"name":"n","grpid":"g","invitenumber":"i"}})",
                          R"({"Contact":{"contact_id":-1,"fingerprint":[1],"invitenumber":"i","authcode":"a"}})",
                          R"({"Contact":{"contact_id":1,"fingerprint":[256],"invitenumber":"i","authcode":"a"}})",
                          R"("Contact")", R"({"Other":{}})"})
    EXPECT_FALSE(qr_invite_from_json(bad)) << bad;
}

TEST(Bobstate, RowsGrowAndABrokenRowIsDroppedNotFatal) {
  MailAccount a("a@example.org");
  Context& ctx = a.ctx();
  QrInvite i;
  i.fingerprint.bytes.assign(20, 7);
  int64_t first = *store_bobstate(ctx, i, ChatId{12});
  int64_t second = *store_bobstate(ctx, i, ChatId{12});
  EXPECT_GT(second, first);
  ASSERT_TRUE(delete_bobstate(ctx, second));
  EXPECT_GT(*store_bobstate(ctx, i, ChatId{12}), second);  // ids are never reused
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO bobstate (invite, next_step, chat_id) VALUES ('{', 0, 0)"));
  auto all = load_all_bobstates(ctx);
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM bobstate"), 2u);
}

}  // namespace
}  // namespace avelin
