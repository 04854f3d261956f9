// The system's own keys, Autocrypt values and messages against GnuPG 2.2 in a private home
// folder.
#include <gtest/gtest.h>

#include <optional>

#include "contact/contact.hpp"
#include "e2ee/aheader.hpp"
#include "e2ee/decrypt.hpp"
#include "e2ee/pgp.hpp"
#include "peer_shell/peer_shell.hpp"
#include "test_support/test_context.hpp"
#include "tools/file_helpers.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;

using testing::Proc;
using testing::sh;

void write_file(const fs::path& p, std::string_view data) {
  testing::write_file_text(p, data);
}
std::string read_file(const fs::path& p) {
  return testing::read_file_text(p);
}

// Gives each test a new folder with its own GnuPG home, where Bob's key is generated by GnuPG,
// while Alice's pair comes from the code under test. The tests then pass messages and keys both
// ways between the two.
class GnuPG : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sh("command -v gpg >/dev/null").rc, 0)
        << "gpg is not installed (scripts/bootstrap installs it)";
    // This must come before the first gpg() call, which dereferences the optional.
    gpg_home.emplace(home());
    ASSERT_EQ(gpg("--quick-gen-key bob@gnupg.test future-default default never").rc, 0);
    bob_fpr = gpg_home->fingerprint("bob@gnupg.test");
    // A version 4 fingerprint has 20 bytes, thus 40 hexadecimal digits; a failed lookup would stop
    // here and not in a later command.
    ASSERT_EQ(bob_fpr.size(), 40u);
    ASSERT_EQ(gpg("--export -o " + testing::shell_quoted(dir.path() / "bob.pub") + " " + bob_fpr).rc, 0);
    std::string raw = read_file(dir.path() / "bob.pub");
    auto key = public_key_from_bytes(std::vector<uint8_t>(raw.begin(), raw.end()));
    ASSERT_TRUE(key) << key.error().to_string();
    // Stored peer keys are written back exactly as they came.
    EXPECT_EQ(key_to_bytes(*key), std::vector<uint8_t>(raw.begin(), raw.end()));
    bob = std::move(*key);
  }

  fs::path home() const { return dir.path() / "gnupg"; }
  Proc gpg(const std::string& args) const { return (*gpg_home)(args); }

  // Members are destroyed in reverse order, so gpg_home goes while the folder it was given still
  // exists.
  testing::TempDir dir;
  // The key is dated a minute back, so that its self-signatures already lie in the past when GnuPG
  // or the code here checks them.
  KeyPair alice =
      *build_new_keypair(*EmailAddress::parse("alice@example.org"), unix_time_now() - 60);
  std::optional<PublicKey> bob;
  std::string bob_fpr;
  std::optional<testing::GpgHome> gpg_home;
};

TEST_F(GnuPG, ReadsTheAutocryptKeyAndOurSignedEncryptedMessages) {
  std::string value =
      AutocryptHeader{"alice@example.org", alice.public_key, EncryptPreference::Mutual}.to_string();
  std::string keydata = value.substr(value.find("keydata=") + 8);
  // The folding spaces have to go because base64 -d accepts line breaks but stops at other
  // characters outside its alphabet.
  std::erase(keydata, ' ');
  write_file(dir.path() / "keydata.b64", keydata);
  Proc imp = sh("base64 -d " + testing::shell_quoted(dir.path() / "keydata.b64") + " | gpg --homedir " + testing::shell_quoted(home()) +
                " --batch --import 2>&1");
  ASSERT_EQ(imp.rc, 0) << imp.out;
  std::string alice_fpr = key_fingerprint(alice.public_key).hex();
  // A good exit code alone would not show which key was imported, so the listing has to contain
  // the fingerprint computed here.
  EXPECT_NE(gpg("--with-colons --list-keys alice@example.org").out.find(alice_fpr),
            std::string::npos);

  // The CRLF line ends make the byte comparison below also show that encryption and decryption
  // leave line ends alone.
  const std::string plain = "Content-Type: text/plain\r\n\r\nhi Bob\r\n";
  for (bool compress : {false, true}) {
    auto armored = encrypt_task_body({alice.public_key, *bob},
                                     std::vector<uint8_t>(plain.begin(), plain.end()), alice.secret,
                                     {false, false, compress});
    ASSERT_TRUE(armored) << armored.error().to_string();
    write_file(dir.path() / "msg.asc", *armored);
    Proc dec = gpg("--status-fd 1 -o " + testing::shell_quoted(dir.path() / "out") + " --decrypt " +
                   testing::shell_quoted(dir.path() / "msg.asc"));
    // GnuPG's home has Alice's public key but not her secret one, so success here shows that the
    // packet made for Bob's key works.
    ASSERT_EQ(dec.rc, 0) << dec.out;
    // VALIDSIG starts with the fingerprint of the signing key. Alice signs with her primary key,
    // so that is the fingerprint to look for.
    EXPECT_NE(dec.out.find("[GNUPG:] VALIDSIG " + alice_fpr), std::string::npos) << dec.out;
    EXPECT_EQ(read_file(dir.path() / "out"), plain);
  }

  // A recipient whose key cannot encrypt is left out; the others still get the message.
  ASSERT_EQ(gpg("--quick-gen-key signer@gnupg.test ed25519 sign never").rc, 0);
  // The export is binary because --armor is not given, so the output bytes can be decoded
  // directly. The key was made for signing alone and has no subkey to encrypt to.
  Proc exp = gpg("--export signer@gnupg.test");
  auto signer = public_key_from_bytes(std::vector<uint8_t>(exp.out.begin(), exp.out.end()));
  ASSERT_TRUE(signer) << signer.error().to_string();
  auto partial =
      encrypt_task_body({alice.public_key, *signer, *bob},
                        std::vector<uint8_t>(plain.begin(), plain.end()), alice.secret, {});
  ASSERT_TRUE(partial) << partial.error().to_string();
  auto info = pgp::inspect_message(*pgp::dearmor_message(*partial));
  // Three recipients but two session key packets: the signing-only key added none and did not make
  // the call fail.
  EXPECT_EQ(info->pkesk_count, 2u);
  EXPECT_TRUE(decrypt_armored(*partial, {alice.secret}, {}));

  auto sig = sign_detached(std::vector<uint8_t>(plain.begin(), plain.end()), alice.secret);
  ASSERT_TRUE(sig);
  write_file(dir.path() / "data", plain);
  write_file(dir.path() / "data.sig", *sig);
  // The signature is checked against a file with the same bytes that were signed; a changed line
  // end would break it.
  Proc ver =
      gpg("--status-fd 1 --verify " + testing::shell_quoted(dir.path() / "data.sig") + " " + testing::shell_quoted(dir.path() / "data"));
  EXPECT_NE(ver.out.find("[GNUPG:] VALIDSIG " + alice_fpr), std::string::npos) << ver.out;
}

TEST_F(GnuPG, TheirMessagesOpenHere) {
  write_file(dir.path() / "alice.asc",
             pgp::armor(pgp::ArmorKind::PublicKey, key_to_bytes(alice.public_key)));
  ASSERT_EQ(gpg("--import " + testing::shell_quoted(dir.path() / "alice.asc")).rc, 0);
  write_file(dir.path() / "in", "from GnuPG\n");
  std::string alice_fpr = key_fingerprint(alice.public_key).hex();
  // Bob signs and Alice is the recipient, the reverse of the test above.
  Proc enc = gpg("--armor -u " + bob_fpr + " -r " + alice_fpr + " -o " + testing::shell_quoted(dir.path() / "in.asc") +
                 " --sign --encrypt " + testing::shell_quoted(dir.path() / "in"));
  ASSERT_EQ(enc.rc, 0) << enc.out;
  auto msg = decrypt_armored(read_file(dir.path() / "in.asc"), {alice.secret}, {});
  ASSERT_TRUE(msg) << msg.error().to_string();
  EXPECT_EQ(std::string(msg->data.begin(), msg->data.end()), "from GnuPG\n");
  // Both public keys are offered, yet Bob's alone may come back: being a recipient does not make
  // Alice a signer.
  EXPECT_EQ(valid_signature_fingerprints(*msg, {alice.public_key, *bob}),
            std::set{key_fingerprint(*bob)});

  // GnuPG's password encryption uses an iterated string-to-key: not the shape the
  // shared secrets of broadcast channels are offered to.
  Proc sym = sh("gpg --homedir " + testing::shell_quoted(home()) +
                " --batch --yes --pinentry-mode loopback --passphrase secret --armor -o " +
                testing::shell_quoted(dir.path() / "sym.asc") + " --symmetric " + testing::shell_quoted(dir.path() / "in") + " 2>&1");
  ASSERT_EQ(sym.rc, 0) << sym.out;
  // The right password is supplied, so the failure comes from the refused string-to-key type and
  // not from a wrong secret. The message has one symmetric packet and no key packets, so it passes
  // the count checks first.
  auto r = decrypt_armored(read_file(dir.path() / "sym.asc"), {alice.secret}, {"secret"});
  ASSERT_FALSE(r);
  // Only the end of the text is compared, since the part before the note is the engine's own
  // wording.
  EXPECT_TRUE(r.error().to_string().ends_with(
      " (Note: symmetric decryption was not tried: unsupported string2key algorithm)"))
      << r.error().to_string();

  // The public key GnuPG exports reads as an attached key.
  Proc exp = gpg("--armor --export " + bob_fpr);
  auto key = dearmor_data(exp.out);
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_EQ(key_fingerprint(*key).hex(), bob_fpr);
}

}  // namespace
}  // namespace avelin
