// Transferable OpenPGP keys (version 4): parsing and writing back byte for byte,
// fingerprints, self-signature checks, encryption subkey selection and generation.
//
// Validity policy, applied at a given time `now`:
// - A self-signature counts only when it verifies, is made by the primary key, has no
//   unknown critical subpacket, is not created in the future (beyond 5 minutes of clock
//   skew) and has not expired. MD5 and RIPEMD-160 never count. SHA-1 counts only in
//   self-signatures (certifications, bindings, direct-key signatures and revocations)
//   created before 2023-01-01; data signatures with SHA-1 never verify.
// - The newest counting self-signature of a user id (or subkey) holds its properties
//   (key flags, expiry, preferences).
// - A valid key revocation of the primary key makes the whole key unusable for encryption
//   and its signatures invalid; a subkey revocation does the same for that subkey. A
//   revocation whose reason is "superseded" (1), "retired" (3) or "user id no longer
//   valid" (32) is soft: signatures made before it still verify. Designated revokers of
//   another key are not followed.
// - A key or subkey expires at its creation time plus the key expiration time of its
//   newest counting self-signature (the primary user id's, else a direct-key signature's);
//   signatures made before the expiry still verify, encryption to it is refused.
// - A signing subkey is usable only with a valid embedded primary key binding signature.
// - Keys need at least one user id with a counting certification.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pgp/signature.hpp"

namespace avelin::pgp {

// A signature or other packet that follows a key component, kept as read.
struct ComponentPacket {
  Packet packet;
  std::optional<Signature> sig;  // set for signature packets that parse
};

struct Cert {
  bool secret = false;
  Packet primary_packet;
  KeyMaterial primary;
  std::vector<ComponentPacket> direct;  // direct-key signatures and revocations
  struct User {
    Packet packet;  // user id or user attribute
    std::vector<ComponentPacket> sigs;
  };
  std::vector<User> users;
  struct Sub {
    Packet packet;
    KeyMaterial key;
    std::vector<ComponentPacket> sigs;
  };
  std::vector<Sub> subkeys;
  // The order in which user ids (false) and subkeys (true) were read, by index, so that a
  // key whose user ids follow its subkeys is written back as it came.
  std::vector<std::pair<bool, size_t>> layout;

  static Result<Cert> parse(ByteView data, bool secret, const Limits& limits = {});
  Bytes serialize(bool with_secret) const;
};

struct KeyValidity {
  bool revoked = false;
  bool hard_revoked = false;
  int64_t revoked_at = 0;
  std::optional<int64_t> expires;  // absolute time
  std::optional<uint8_t> flags;
  const Signature* binding = nullptr;  // newest counting self-signature
};

// What the accessors below return points into the key: on a temporary key (as
// `secret.public_key().encryption_subkey(now)`) it would dangle, so those calls do not
// compile. Keep the key in a variable first.
class PublicKey {
 public:
  static Result<PublicKey> from_bytes(ByteView data);
  Bytes to_bytes() const;
  const Cert& cert() const& { return *cert_; }
  const Cert& cert() const&& = delete;
  Fingerprint fingerprint() const { return cert_->primary.fingerprint; }
  KeyId key_id() const { return cert_->primary.key_id; }
  std::vector<std::string> user_ids() const;
  // Checks the self-signatures and bindings under the policy above (not expiry).
  Result<void> verify(int64_t now) const;
  // The first subkey usable for encryption at `now`; NoUsableKey with the reason if none.
  Result<const KeyMaterial*> encryption_subkey(int64_t now) const&;
  Result<const KeyMaterial*> encryption_subkey(int64_t now) const&& = delete;
  // The primary key or a signing subkey with the given issuer data, if it could have
  // made a valid signature at `sig_time` (judged at `now`).
  std::vector<const KeyMaterial*> signing_keys(int64_t sig_time, int64_t now) const&;
  std::vector<const KeyMaterial*> signing_keys(int64_t sig_time, int64_t now) const&& = delete;

 private:
  friend class SecretKey;
  std::shared_ptr<const Cert> cert_;
};

class SecretKey {
 public:
  static Result<SecretKey> from_bytes(ByteView data);
  Bytes to_bytes() const;
  const Cert& cert() const& { return *cert_; }
  const Cert& cert() const&& = delete;
  Fingerprint fingerprint() const { return cert_->primary.fingerprint; }
  KeyId key_id() const { return cert_->primary.key_id; }
  PublicKey public_key() const;
  Result<void> verify(int64_t now) const { return public_key().verify(now); }
  // The key that signs messages: the primary key when it can sign, else a valid signing
  // subkey with its secret material.
  Result<const KeyMaterial*> signing_key(int64_t now) const&;
  Result<const KeyMaterial*> signing_key(int64_t now) const&& = delete;
  // The key with every passphrase-protected secret part decrypted and stored unprotected.
  Result<SecretKey> unlock(std::string_view password) const;
  // The inverse of unlock: every open secret part protected with the password.
  Result<SecretKey> lock(std::string_view password) const;
  // All components with usable secret material whose key flags allow encryption (by the
  // algorithm when no self-signature gives flags).
  std::vector<const KeyMaterial*> decryption_keys() const&;
  std::vector<const KeyMaterial*> decryption_keys() const&& = delete;

 private:
  friend Result<SecretKey> generate_key(std::string_view, int64_t);
  std::shared_ptr<const Cert> cert_;
};

// Validity of the primary key / a subkey at `now`.
KeyValidity primary_validity(const Cert& cert, int64_t now);
KeyValidity subkey_validity(const Cert& cert, const Cert::Sub& sub, int64_t now);

// Whether a self-signature counts under the policy (hash, time, critical subpackets,
// cryptographic check over the given data).
bool self_signature_counts(const Signature& sig, const KeyMaterial& signer, int64_t now,
                           const std::function<void(const std::function<void(ByteView)>&)>& feed);

// Whether a hash algorithm is accepted for a signature of that type made at `created`.
bool hash_acceptable(HashAlgo h, SigType type, int64_t created);

// A v4 Ed25519 (legacy EdDSA) primary key for certification and signing with a
// Curve25519 ECDH subkey for encryption, the user id, and the self-signatures: preferred
// ciphers AES-256, AES-192, AES-128; hashes SHA-256, SHA-384, SHA-512, SHA-224;
// compression ZLIB, ZIP; features 0x01; no expiry.
Result<SecretKey> generate_key(std::string_view user_id, int64_t now);

}  // namespace avelin::pgp
