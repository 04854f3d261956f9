// Signature packets (version 4, and version 6 read far enough to be refused), their
// subpackets, the data they hash, and making and checking them with key material.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "pgp/keymaterial.hpp"

namespace avelin::pgp {

enum class SigType : uint8_t {
  Binary = 0x00,
  Text = 0x01,
  Standalone = 0x02,
  GenericCert = 0x10,
  PersonaCert = 0x11,
  CasualCert = 0x12,
  PositiveCert = 0x13,
  SubkeyBinding = 0x18,
  PrimaryKeyBinding = 0x19,
  DirectKey = 0x1F,
  KeyRevocation = 0x20,
  SubkeyRevocation = 0x28,
  CertRevocation = 0x30,
  Timestamp = 0x40,
  ThirdParty = 0x50,
};

enum class SubpacketType : uint8_t {
  CreationTime = 2,
  SigExpiration = 3,
  Exportable = 4,
  Revocable = 7,
  KeyExpiration = 9,
  PreferredSymmetric = 11,
  RevocationKey = 12,
  Issuer = 16,
  Notation = 20,
  PreferredHash = 21,
  PreferredCompression = 22,
  KeyServerPrefs = 23,
  PrimaryUserId = 25,
  KeyFlags = 27,
  SignersUserId = 28,
  RevocationReason = 29,
  Features = 30,
  EmbeddedSignature = 32,
  IssuerFingerprint = 33,
  PreferredAead = 39,
};

struct Subpacket {
  uint8_t type = 0;
  bool critical = false;
  Bytes data;
};

// The outcome of a signature's cryptographic check, kept so that keys shared between
// threads check each self-signature once. Copies carry the outcome along.
struct CheckCache {
  mutable std::atomic<int8_t> state{-1};  // -1 unknown, 0 bad, 1 good
  CheckCache() = default;
  CheckCache(const CheckCache& o) : state(o.state.load()) {}
  CheckCache& operator=(const CheckCache& o) {
    state.store(o.state.load());
    return *this;
  }
};

struct Signature {
  uint8_t version = 4;
  SigType type = SigType::Binary;
  PkAlgo pk_algo = PkAlgo::EdDsaLegacy;
  HashAlgo hash_algo = HashAlgo::Sha256;
  Bytes hashed_area;  // the hashed subpackets as bytes
  std::vector<Subpacket> hashed;
  std::vector<Subpacket> unhashed;
  Bytes unhashed_area;
  uint8_t left16[2] = {0, 0};
  std::vector<Bytes> mpis;
  Bytes native;
  Bytes raw;  // the packet body as read
  // Outcome as a self-signature: the signer and the hashed data of a key's signature are
  // fixed by its place in the key.
  CheckCache self_check;

  static Result<Signature> parse(ByteView body);
  Bytes serialize() const;

  const Subpacket* find(SubpacketType t, bool hashed_only = true) const;
  int64_t created() const;                         // 0 when absent
  std::optional<uint32_t> expiration() const;      // seconds after creation
  std::optional<uint32_t> key_expiration() const;  // seconds after key creation
  std::optional<uint8_t> key_flags() const;
  bool primary_user_id() const;
  std::optional<uint8_t> revocation_reason() const;
  std::vector<Fingerprint> issuer_fingerprints() const;  // hashed and unhashed
  std::vector<KeyId> issuer_key_ids() const;
  bool is_issued_by(const KeyMaterial& key) const;  // true also without issuer data
  // An unknown subpacket marked critical in the hashed area makes the signature void.
  bool has_unknown_critical() const;
  std::optional<Signature> embedded() const;
  Bytes preferences(SubpacketType t) const;
  std::optional<uint8_t> features() const;
};

// Feeds the signature's own fields and the final trailer into a hash.
void hash_signature_trailer(const Signature& sig, const std::function<void(ByteView)>& feed);

// The bytes a key is hashed with in key signatures (0x99, length, body).
void hash_key(const KeyMaterial& key, const std::function<void(ByteView)>& feed);
void hash_user_id(uint8_t tag, ByteView body, const std::function<void(ByteView)>& feed);

namespace crypto {
class Hasher;
}

// As below, with the data already in `data_hash` (a hasher of the signature's algorithm).
Result<bool> check_signature_hashed(const Signature& sig, const KeyMaterial& signer,
                                    crypto::Hasher data_hash);
Result<Signature> make_signature_hashed(const KeyMaterial& signer, SigType type, HashAlgo hash,
                                        int64_t created, std::vector<Subpacket> extra_hashed,
                                        crypto::Hasher data_hash);

// Checks the signature cryptographically over the data that `feed_data` hashes. The hash
// algorithm policy is the caller's.
Result<bool> check_signature(
    const Signature& sig, const KeyMaterial& signer,
    const std::function<void(const std::function<void(ByteView)>&)>& feed_data);

// Makes a v4 signature: creation time and issuer fingerprint are added to the hashed
// subpackets, the issuer key id to the unhashed ones.
Result<Signature> make_signature(
    const KeyMaterial& signer, SigType type, HashAlgo hash, int64_t created,
    std::vector<Subpacket> extra_hashed,
    const std::function<void(const std::function<void(ByteView)>&)>& feed_data);

Subpacket subpacket(SubpacketType t, Bytes data, bool critical = false);
Subpacket u32_subpacket(SubpacketType t, uint32_t v, bool critical = false);

// Line endings made CRLF, as text signatures hash them.
Bytes canonical_text(ByteView data);

}  // namespace avelin::pgp
