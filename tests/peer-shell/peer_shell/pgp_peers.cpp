/*
 * Drives two OpenPGP implementations as mail peers by building their command lines and checking
 * the exit codes. The GnuPG peer makes its keys in the constructor and then picks them by its
 * address from its own home folder. The OpenPGP.js peer holds only the folder of its script, so
 * its keys travel as files whose paths go into the JSON arguments. A failed command marks the test
 * as failed but does not stop the calls after it.
 */
#include "peer_shell/pgp_peers.hpp"

#include <gtest/gtest.h>

namespace avelin::testing {

namespace fs = std::filesystem;

namespace {

// A peer command that fails is a test failure, with its output.
void expect_ran(const Proc& r, std::string_view what) {
  EXPECT_EQ(r.rc, 0) << what << "\n" << r.out;
}

}  // namespace

GpgPeer::GpgPeer(fs::path home, const std::string& name, std::string email,
                 const std::vector<fs::path>& known_keys)
    : gpg_(std::move(home)), email_(std::move(email)) {
  // The parameter email has been moved from, so the body uses email_. This first key can only sign
  // and certify; without the subkey added below nobody could encrypt to this user.
  expect_ran(gpg_("--quick-gen-key '" + name + " <" + email_ + ">' ed25519 sign never"),
             "gpg --quick-gen-key");
  // --quick-add-key names the key by fingerprint, not by address, so it is looked up between the
  // two steps.
  fingerprint_ = gpg_.fingerprint(email_);
  expect_ran(gpg_("--quick-add-key " + fingerprint_ + " cv25519 encr never"), "gpg --quick-add-key");
  for (const auto& key : known_keys)
    expect_ran(gpg_("--import " + shell_quoted(key)), "gpg --import");
}

std::string GpgPeer::public_key() const {
  // When the export fails, the returned text is gpg's message and not a key.
  Proc r = gpg_("--armor --export " + email_);
  expect_ran(r, "gpg --export");
  return r.out;
}

void GpgPeer::sign_encrypt(const fs::path& in, const fs::path& out,
                           const std::string& recipient) const {
  // The recipient stands unquoted in the command line, so it must be a single shell word such as
  // an address or a fingerprint. An existing output file is overwritten, as GpgHome passes --yes.
  expect_ran(gpg_("--armor --sign --encrypt -u " + email_ + " -r " + recipient + " -o " +
                  shell_quoted(out) + " " + shell_quoted(in)),
             "gpg --sign --encrypt");
}

bool OpenPgpJsPeer::installed() const { return fs::exists(dir_ / "node_modules" / "openpgp"); }

Proc OpenPgpJsPeer::operator()(std::string_view op, const std::string& json) const {
  // Single quotes bring the JSON's double quotes to node unchanged, so the JSON itself may hold no
  // single quote.
  return sh("node " + shell_quoted(dir_ / "peer.mjs") + " " + std::string(op) + " '" + json +
            "' 2>&1");
}

void OpenPgpJsPeer::genkey(const std::string& email, const fs::path& priv, const fs::path& pub) const {
  expect_ran((*this)("genkey", "{\"email\":\"" + email + "\",\"priv\":" + json_path(priv) +
                                   ",\"pub\":" + json_path(pub) + "}"),
             "peer.mjs genkey");
}

void OpenPgpJsPeer::sign_encrypt(const fs::path& in, const fs::path& out, const fs::path& recipient,
                                 const fs::path& signer) const {
  expect_ran((*this)("encrypt", "{\"in\":" + json_path(in) + ",\"out\":" + json_path(out) +
                                    ",\"to\":[" + json_path(recipient) + "],\"sign\":" +
                                    json_path(signer) + "}"),
             "peer.mjs encrypt");
}

PeerMail OpenPgpJsPeer::mail_from_new_user(const fs::path& dir, const std::string& email,
                                           std::string_view plain, const fs::path& recipient) const {
  const fs::path priv = dir / "peer.priv", pub = dir / "peer.pub", in = dir / "peer-in.eml",
                 out = dir / "peer-out.asc";
  // The key comes first because its secret half signs the mail. The file names are fixed, so calls
  // with the same dir share them.
  genkey(email, priv, pub);
  write_file_text(in, plain);
  sign_encrypt(in, out, recipient, priv);
  return {read_file_text(out), read_file_text(pub)};
}

std::string json_path(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace avelin::testing
