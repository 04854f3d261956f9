// The own key files against GnuPG 2.2 in private home folders: what the account exports
// GnuPG reads and uses, with and without a passphrase, and a key GnuPG made becomes the
// account's own key, which then signs and decrypts.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "e2ee/key.hpp"
#include "e2ee/pgp.hpp"
#include "imex/imex.hpp"
#include "peer_shell/peer_shell.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::Proc;
using testing::run_task;
using testing::sh;


// gpg in `home` with this passphrase (the GpgHome helper always gives the empty one).
Proc gpg_with(const testing::GpgHome& home, const std::string& passphrase, const std::string& args) {
  // The passphrase goes between bare single quotes, so it must not contain one itself. Loopback
  // mode lets gpg take it from the command line instead of a pinentry prompt, and 2>&1 puts the
  // diagnostics into `out`, where the failure messages show them.
  return sh("gpg --homedir " + testing::shell_quoted(home.home()) +
            " --batch --yes --no-tty --pinentry-mode loopback --passphrase '" + passphrase +
            "' --trust-model always " + args + " 2>&1");
}

// One account and one temporary folder per test. The cases inside a test share both, so their
// files carry the case name and a key imported by one case is still there in the next.
class GnupgKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a machine without gpg fails the
    // test instead of skipping it.
    ASSERT_EQ(sh("command -v gpg >/dev/null").rc, 0)
        << "gpg is not installed (scripts/bootstrap installs it)";
    // This address comes back in the names of the exported files and in the user ID by which GnuPG
    // finds the key.
    ASSERT_TRUE(a->set_config(Config::ConfiguredAddr, "alice@example.test"));
  }
  fs::path work() const { return files.path(); }

  testing::TestContext a;
  testing::TempDir files;
};

TEST_F(GnupgKeys, ExportedKeysImportIntoGnupgAndDecrypt) {
  // Both cases export the same key, so one fingerprint serves for the file names and the checks of
  // both.
  const std::string fpr = *run_task(self_fingerprint(*a));
  struct Case {
    std::string name, passphrase;
  };
  for (const auto& c : std::vector<Case>{{"open", ""}, {"locked", "correct horse"}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = work() / c.name;
    auto exported = run_task(imex(*a, ImexMode::ExportSelfKeys, out, c.passphrase));
    ASSERT_TRUE(exported) << exported.error().to_string();
    // The names are spelled out in full: an export that names its files differently fails at the
    // gpg import below.
    const fs::path pub = out / ("public-key-alice@example.test-default-" + fpr + ".asc");
    const fs::path priv = out / ("private-key-alice@example.test-default-" + fpr + ".asc");

    // The public file alone: GnuPG encrypts to it.
    testing::GpgHome sender(work() / (c.name + "-sender"));
    Proc imp = sender("--import " + testing::shell_quoted(pub));
    ASSERT_EQ(imp.rc, 0) << imp.out;
    // Looking the key up by address also shows that the exported user ID carries it.
    EXPECT_EQ(sender.fingerprint("alice@example.test"), fpr);
    testing::write_file_text(work() / "plain.txt", "for alice's eyes\n");
    // Encrypted in the sender's home and decrypted in the owner's, so the public and the secret
    // file must belong to the same key.
    Proc enc = sender("--armor -r " + fpr + " -o " + testing::shell_quoted(work() / (c.name + ".asc")) + " --encrypt " +
                      testing::shell_quoted(work() / "plain.txt"));
    ASSERT_EQ(enc.rc, 0) << enc.out;

    // The secret file: GnuPG decrypts with it, and only with the passphrase it was given.
    testing::GpgHome owner(work() / (c.name + "-owner"));
    Proc sec = gpg_with(owner, c.passphrase, "--import " + testing::shell_quoted(priv));
    ASSERT_EQ(sec.rc, 0) << sec.out;
    Proc listed = owner("--with-colons --list-secret-keys");
    // In the colon listing the fingerprint is the tenth field of an fpr record, hence the nine
    // colons before it.
    EXPECT_NE(listed.out.find("fpr:::::::::" + fpr + ":"), std::string::npos) << listed.out;
    // Both attempts below write the same output file; --yes in gpg_with lets the second replace
    // what is there.
    const std::string decrypt = "-o " + testing::shell_quoted(work() / (c.name + ".out")) + " --decrypt " +
                                testing::shell_quoted(work() / (c.name + ".asc"));
    // An unprotected key opens whatever passphrase is given, so a wrong one proves something only
    // in the locked case.
    if (!c.passphrase.empty()) {
      Proc wrong = gpg_with(owner, "not it", decrypt);
      EXPECT_NE(wrong.rc, 0) << wrong.out;
    }
    Proc dec = gpg_with(owner, c.passphrase, decrypt);
    ASSERT_EQ(dec.rc, 0) << dec.out;
    EXPECT_EQ(testing::read_file_text(work() / (c.name + ".out")), "for alice's eyes\n");
  }
}

TEST_F(GnupgKeys, AGnupgKeyBecomesTheOwnKeyThatSignsAndDecrypts) {
  struct Case {
    std::string name, passphrase;
  };
  for (const auto& c : std::vector<Case>{{"open", ""}, {"locked", "gpg secret"}}) {
    SCOPED_TRACE(c.name);
    testing::GpgHome gpg(work() / (c.name + "-gnupg"));
    const std::string uid = c.name + "@gnupg.test";
    // The three words after the user ID are algorithm, usage and expiry. With these defaults GnuPG
    // also makes an encryption subkey, which the decryption steps need.
    Proc made = gpg_with(gpg, c.passphrase, "--quick-gen-key " + uid + " future-default default never");
    ASSERT_EQ(made.rc, 0) << made.out;
    const std::string fpr = gpg.fingerprint(uid);
    // Guards the searches below: with an empty fingerprint, looking for a space followed by it
    // would match almost any output.
    ASSERT_EQ(fpr.size(), 40u);
    const fs::path key = work() / (c.name + "-secret.asc");
    Proc exported = gpg_with(gpg, c.passphrase, "--armor -o " + testing::shell_quoted(key) + " --export-secret-keys " + fpr);
    ASSERT_EQ(exported.rc, 0) << exported.out;

    if (!c.passphrase.empty()) {
      // A locked key without its passphrase leaves the own key as it was.
      const std::string before = *run_task(self_fingerprint(*a));
      // The locked case runs second, so the key that has to survive here is the one the open case
      // imported.
      EXPECT_FALSE(run_task(imex(*a, ImexMode::ImportSelfKeys, key, "")));
      EXPECT_EQ(*run_task(self_fingerprint(*a)), before);
    }
    auto imported = run_task(imex(*a, ImexMode::ImportSelfKeys, key, c.passphrase));
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_EQ(*run_task(self_fingerprint(*a)), fpr);

    // The account signs with it: GnuPG sees a valid signature of its own key.
    auto secret = run_task(self_secret_key(*a));
    ASSERT_TRUE(secret) << secret.error().to_string();
    auto own = run_task(self_public_key(*a));
    ASSERT_TRUE(own);
    const std::string plain = "Content-Type: text/plain\r\n\r\nsigned by the account\r\n";
    // The account's own public key is the one recipient and its secret key signs. The GnuPG home
    // holds the same key pair, so it can both decrypt the mail and check the signature.
    auto mail =
        encrypt_task_body({*own}, std::vector<uint8_t>(plain.begin(), plain.end()), *secret, {});
    ASSERT_TRUE(mail) << mail.error().to_string();
    testing::write_file_text(work() / (c.name + "-mail.asc"), *mail);
    // The status lines go to standard output and thus into `opened.out`, while -o keeps the
    // plaintext apart in its own file.
    Proc opened = gpg_with(gpg, c.passphrase, "--status-fd 1 -o " + testing::shell_quoted(work() / (c.name + "-mail.out")) +
                                                  " --decrypt " + testing::shell_quoted(work() / (c.name + "-mail.asc")));
    ASSERT_EQ(opened.rc, 0) << opened.out;
    // The exit code is not enough, since gpg also decrypts an unsigned message with success.
    EXPECT_NE(opened.out.find("[GNUPG:] VALIDSIG "), std::string::npos) << opened.out;
    // VALIDSIG names the signing key and its primary key, so a signature made by a subkey would
    // match too.
    EXPECT_NE(opened.out.find(" " + fpr), std::string::npos) << opened.out;
    EXPECT_EQ(testing::read_file_text(work() / (c.name + "-mail.out")), plain);
    // The same text once more as a detached signature, which gpg checks against a separate data
    // file.
    auto sig = sign_detached(std::vector<uint8_t>(plain.begin(), plain.end()), *secret);
    ASSERT_TRUE(sig);
    testing::write_file_text(work() / (c.name + ".sig"), *sig);
    testing::write_file_text(work() / (c.name + ".data"), plain);
    Proc verified = gpg("--status-fd 1 --verify " + testing::shell_quoted(work() / (c.name + ".sig")) + " " +
                        testing::shell_quoted(work() / (c.name + ".data")));
    EXPECT_NE(verified.out.find("[GNUPG:] VALIDSIG "), std::string::npos) << verified.out;

    // And decrypts what GnuPG encrypts to it.
    testing::write_file_text(work() / (c.name + ".in"), "from GnuPG\n");
    // Encrypting needs only the public half, so the helper with its empty passphrase works for the
    // locked key as well.
    Proc enc = gpg("--armor -r " + fpr + " -o " + testing::shell_quoted(work() / (c.name + ".in.asc")) + " --encrypt " +
                   testing::shell_quoted(work() / (c.name + ".in")));
    ASSERT_EQ(enc.rc, 0) << enc.out;
    // No passphrase is passed here: a key imported from a locked file has to be usable by the
    // account without one.
    auto keyring = self_secret_keyring(*a);
    ASSERT_TRUE(keyring);
    auto msg = decrypt_armored(testing::read_file_text(work() / (c.name + ".in.asc")), *keyring, {});
    ASSERT_TRUE(msg) << msg.error().to_string();
    EXPECT_EQ(std::string(msg->data.begin(), msg->data.end()), "from GnuPG\n");
  }
}

}  // namespace
}  // namespace avelin
