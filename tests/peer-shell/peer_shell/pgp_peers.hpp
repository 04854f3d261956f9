// OpenPGP peers that write mail for the tests: a GnuPG user with its own keys, and the
// OpenPGP.js peer script of libs/pgp/tests/interop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "peer_shell/peer_shell.hpp"

namespace avelin::testing {

// A GnuPG user `name <email>` (ed25519 signing key, cv25519 encryption subkey) in its own
// home folder, who has imported the keys of `known_keys` (armored files).
class GpgPeer {
 public:
  GpgPeer(std::filesystem::path home, const std::string& name, std::string email,
          const std::vector<std::filesystem::path>& known_keys);

  const GpgHome& gpg() const { return gpg_; }
  const std::string& fingerprint() const { return fingerprint_; }
  // The armored public key.
  std::string public_key() const;
  // Signs `in` and encrypts it to `recipient`, armored into `out`.
  void sign_encrypt(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::string& recipient) const;

 private:
  GpgHome gpg_;
  std::string email_;
  std::string fingerprint_;
};

// A mail body as a peer wrote it, and the peer's key.
struct PeerMail {
  std::string armored_message;
  std::string armored_public_key;
};

// peer.mjs under node, with the operation and its JSON arguments.
class OpenPgpJsPeer {
 public:
  explicit OpenPgpJsPeer(std::filesystem::path interop_dir) : dir_(std::move(interop_dir)) {}
  // False when npm ci has not installed OpenPGP.js beside the script.
  bool installed() const;
  Proc operator()(std::string_view op, const std::string& json) const;
  // Makes a key for `email`: the armored secret key into `priv`, the public one into `pub`.
  void genkey(const std::string& email, const std::filesystem::path& priv,
              const std::filesystem::path& pub) const;
  // Signs `in` with the armored secret key `signer` and encrypts it to the armored public key
  // `recipient`, into `out`.
  void sign_encrypt(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::filesystem::path& recipient, const std::filesystem::path& signer) const;
  // A new user `email` whose keys go into `dir` signs `plain` and encrypts it to the armored
  // public key `recipient`.
  PeerMail mail_from_new_user(const std::filesystem::path& dir, const std::string& email,
                              std::string_view plain, const std::filesystem::path& recipient) const;

 private:
  std::filesystem::path dir_;
};

// A path as a JSON string (test paths hold no quote or backslash).
std::string json_path(const std::filesystem::path& p);

}  // namespace avelin::testing
