// The own key moved between two devices of one mailbox by a setup message, through the
// dispatcher against the loopback servers; GnuPG reads the setup file with the code alone.
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "mail_rpc_fixture.hpp"
#include "peer_shell/peer_shell.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

class KeyTransfer : public MailRpcTest {
 protected:
  std::string fingerprint(uint32_t account) {
    // Made on first use when the account has none yet.
    auto f = async::block_on(rt, self_fingerprint(*api->accounts().get_account(account)));
    EXPECT_TRUE(f);
    return f ? *f : "";
  }
};

TEST_F(KeyTransfer, SecondDeviceInstallsTheKeyWithTheCode) {
  auto user = fresh_user("keys");
  uint32_t first = account_for(user);
  uint32_t second = account_for(user);
  const std::string first_fpr = fingerprint(first);
  const std::string second_fpr = fingerprint(second);
  ASSERT_NE(first_fpr, second_fpr);

  const std::string a = std::to_string(first), b = std::to_string(second);
  std::string code(ok("initiate_autocrypt_key_transfer", "[" + a + "]").as_string());
  ASSERT_EQ(code.size(), 44u) << code;

  // The second device sees the setup message arrive.
  std::string setup_id;
  event_until([&](uint32_t id, const json::object& e) {
    if (id != second || !e.contains("msgId") || e.at("msgId") == 0) return false;
    auto m = call("get_message", "[" + b + ", " + s(e.at("msgId")) + "]");
    if (!m || !m->at("isSetupmessage").as_bool()) return false;
    setup_id = s(e.at("msgId"));
    return true;
  });
  ASSERT_FALSE(setup_id.empty());
  json::object msg = ok("get_message", "[" + b + ", " + setup_id + "]").as_object();
  EXPECT_EQ(msg.at("setupCodeBegin"), json::value(code.substr(0, 2)));

  // GnuPG opens the file with the code and finds the secret key.
  GpgHome gpg(dir.path() / "gnupg");
  std::string file(msg.at("file").as_string());
  Proc out = gpg("--pinentry-mode loopback --passphrase " + code + " -d " + shell_quoted(file));
  EXPECT_EQ(out.rc, 0) << out.out;
  EXPECT_NE(out.out.find("-----BEGIN PGP PRIVATE KEY BLOCK-----"), std::string::npos) << out.out;

  // Message id 5 is no message; a wrong code fails in the decryption and changes nothing.
  EXPECT_EQ(refused("continue_autocrypt_key_transfer", "[" + b + ", 5, " + q(code) + "]"), "wrong id");
  EXPECT_FALSE(refused("continue_autocrypt_key_transfer",
                       "[" + b + ", " + setup_id + ", \"1111-2222-3333-4444-5555-6666-7777-8888-9999\"]")
                   .empty());
  EXPECT_EQ(fingerprint(second), second_fpr);

  // Typed as digits and spaces, the code installs the first device's key.
  std::string typed;
  for (char c : code) typed += c == '-' ? ' ' : c;
  ok("continue_autocrypt_key_transfer", "[" + b + ", " + setup_id + ", " + q(typed) + "]");
  EXPECT_EQ(fingerprint(second), first_fpr);
}

}  // namespace
}  // namespace avelin::testing
