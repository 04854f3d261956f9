// Scanned codes through the dispatcher on accounts of the loopback Dovecot and Postfix: what
// each kind of text is, the codes that change settings, a login code that configures a new
// account, and invitation images read back by a real rasteriser and barcode reader.
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "context/context.hpp"
#include "mail_rpc_fixture.hpp"
#include "scheduler/scheduler.hpp"
#include "peer_shell/peer_shell.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

class QrCodes : public MailRpcTest {
 protected:
  json::object check(const std::string& account, const std::string& text) {
    return ok("check_qr", "[" + account + ", " + quoted(text) + "]").as_object();
  }
  std::string login_code(const mailserver::User& u) {
    const std::string port_imap = std::to_string(server().ports.imap);
    const std::string port_smtp = std::to_string(server().ports.submission);
    return "AVLOGIN:" + u.address + "?p=" + u.password + "&v=1&ih=" + kLoopbackMailHost + "&ip=" + port_imap +
           "&is=starttls&sh=" + kLoopbackMailHost + "&sp=" + port_smtp + "&ss=starttls";
  }
};

// The display form of a fingerprint: groups of four, five to a line.
std::string display(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i && i % 20 == 0) out += '\n';
    else if (i && i % 4 == 0) out += ' ';
    out += char(std::toupper(static_cast<unsigned char>(hex[i])));
  }
  return out;
}

TEST_F(QrCodes, KindsAndWhatApplyingThemChanges) {
  const std::string alice = connected_account(fresh_user("qa"));
  const std::string bob = connected_account(fresh_user("qb"));

  // Texts that name no account of the user: the object each gives.
  struct Case {
    std::string text, expected;  // the expected object without contact ids
  } cases[] = {
      {"hello world", R"({"kind":"text","text":"hello world"})"},
      {"https://example.org/page?x=1", R"({"kind":"url","url":"https://example.org/page?x=1"})"},
      {"mailto:carol@example.org?body=hi+there", R"({"kind":"addr","draft":"hi there"})"},
      {"mailto:carol@example.org", R"({"kind":"addr","draft":null})"},
      {"AVACCOUNT:example.org", R"({"kind":"account","domain":"example.org"})"},
      {"AVBACKUP9:whatever", R"({"kind":"backupTooNew"})"},
      {"socks5://192.0.2.7:1081", R"({"kind":"proxy","url":"socks5://192.0.2.7:1081","host":"192.0.2.7","port":1081})"},
      {"AVLOGIN:dave@example.org?p=secret&v=1", R"({"kind":"login","address":"dave@example.org"})"},
      {"OPENPGP4FPR:0123456789ABCDEF0123456789ABCDEF01234567",
       R"({"kind":"fprWithoutAddr","fingerprint":"0123 4567 89AB CDEF 0123\n4567 89AB CDEF 0123 4567"})"},
  };
  for (const auto& c : cases) {
    json::object got = check(alice, c.text);
    if (got.contains("contact_id")) {
      EXPECT_TRUE(got.at("contact_id").is_number()) << c.text;
      got.erase("contact_id");
    }
    EXPECT_EQ(got, json::parse(c.expected).as_object()) << c.text;
  }
  // Only codes that carry settings apply.
  for (std::string text : {"hello world", "https://example.org/page"})
    EXPECT_EQ(refused("set_config_from_qr", "[" + alice + ", " + quoted(text) + "]"), "QR code does not contain config");
  EXPECT_EQ(refused("add_transport_from_qr", "[" + alice + ", \"hello world\"]"), "QR code does not contain account");
  wait_for([&] { return ok("get_connectivity", "[" + alice + "]") == 4000; });  // I/O runs again
  for (std::string m : {"set_config_from_qr", "add_transport_from_qr"})
    EXPECT_EQ(refused(m, "[" + alice + ", \"AVLOGIN:dave@example.org?p=secret&v=2\"]"),
              "Avelin does not understand this QR Code yet, please update the app and try again.");

  // A proxy code goes first in the list once, and turns proxies on; then off again, so that
  // the account keeps reaching its servers.
  ASSERT_TRUE(call("set_config", "[" + alice + R"(, "proxy_url", "socks5://192.0.2.1:1080\nsocks5://192.0.2.7:1081"])"));
  ASSERT_TRUE(call("set_config_from_qr", "[" + alice + R"(, "socks5://192.0.2.7:1081"])"));
  EXPECT_EQ(ok("get_config", "[" + alice + R"(, "proxy_url"])"), "socks5://192.0.2.7:1081\nsocks5://192.0.2.1:1080");
  EXPECT_EQ(ok("get_config", "[" + alice + R"(, "proxy_enabled"])"), "1");
  ASSERT_TRUE(call("set_config", "[" + alice + R"(, "proxy_enabled", "0"])"));

  // Bob's invitations as alice sees them, fingerprints in their display form.
  std::string contact_invite(ok("get_chat_securejoin_qr_code", "[" + bob + ", null]").as_string());
  const std::string hex = contact_invite.substr(contact_invite.find('#') + 1, 40);
  json::object asked = check(alice, contact_invite);
  EXPECT_EQ(asked.at("kind"), "askVerifyContact");
  EXPECT_EQ(asked.at("fingerprint"), json::value(display(hex)));
  EXPECT_FALSE(std::string(asked.at("invitenumber").as_string()).empty());
  EXPECT_FALSE(std::string(asked.at("authcode").as_string()).empty());
  std::string group = json::serialize(ok("create_group_chat", "[" + bob + ", \"Garden club\", false]"));
  json::object grp = check(alice, std::string(ok("get_chat_securejoin_qr_code", "[" + bob + ", " + group + "]").as_string()));
  EXPECT_EQ(grp.at("kind"), "askVerifyGroup");
  EXPECT_EQ(grp.at("grpname"), "Garden club");
  EXPECT_EQ(grp.at("grpid").as_string().size(), 24u);
  std::string channel = json::serialize(ok("create_broadcast", "[" + bob + ", \"News\"]"));
  json::object news = check(alice, std::string(ok("get_chat_securejoin_qr_code", "[" + bob + ", " + channel + "]").as_string()));
  EXPECT_EQ(news.at("kind"), "askJoinBroadcast");
  EXPECT_EQ(news.at("name"), "News");
  // The invitation images hold their texts.
  for (std::string chat : {std::string("null"), group}) {
    json::array pair = ok("get_chat_securejoin_qr_code_svg", "[" + bob + ", " + chat + "]").as_array();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(qr_text_in_svg(std::string(pair[1].as_string())), std::string(pair[0].as_string())) << chat;
  }

  // Bob's own invitation, withdrawn and revived by scanning it; a join needs it live.
  EXPECT_EQ(check(bob, contact_invite).at("kind"), "withdrawVerifyContact");
  ASSERT_TRUE(call("set_config_from_qr", "[" + bob + ", " + quoted(contact_invite) + "]"));
  EXPECT_EQ(check(bob, contact_invite).at("kind"), "reviveVerifyContact");
  ASSERT_TRUE(call("set_config_from_qr", "[" + bob + ", " + quoted(contact_invite) + "]"));
  EXPECT_EQ(check(bob, contact_invite).at("kind"), "withdrawVerifyContact");
}

TEST_F(QrCodes, LoginCodeConfiguresANewAccount) {
  const mailserver::User user = fresh_user("ql");
  const std::string id = json::serialize(ok("add_account", "[]"));
  ASSERT_TRUE(call("add_transport_from_qr", "[" + id + ", " + quoted(login_code(user)) + "]"));
  EXPECT_EQ(ok("is_configured", "[" + id + "]"), true);
  EXPECT_EQ(ok("get_config", "[" + id + R"(, "configured_addr"])"), json::value(user.address));
  wait_for([&] { return ok("get_connectivity", "[" + id + "]") == 4000; });
  // Scanned again while I/O runs: as a setting it is refused and I/O is left running; as a
  // transport it stops I/O, configures the account again and starts I/O.
  auto refused = call("set_config_from_qr", "[" + id + ", " + quoted(login_code(user)) + "]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot configure, already running");
  EXPECT_TRUE(api->accounts().get_account(std::stoul(id))->scheduler().is_started());
  ASSERT_TRUE(call("add_transport_from_qr", "[" + id + ", " + quoted(login_code(user)) + "]"));
  wait_for([&] { return ok("get_connectivity", "[" + id + "]") == 4000; });
}

}  // namespace
}  // namespace avelin::testing
