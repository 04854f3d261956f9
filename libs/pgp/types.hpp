// Basic types of the OpenPGP engine: byte strings, error codes, algorithm numbers,
// fingerprints and the limits that bound outside input.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace avelin::pgp {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Kinds of failure that callers may want to tell apart.
enum class Errc {
  Malformed = 1,     // the input does not follow the packet grammar
  Unsupported,       // a well-formed form the engine does not handle
  TooLarge,          // a size or depth limit was hit
  NoArmor,           // no armour header line in the text
  WrongArmorKind,    // armour of another kind than asked for
  NotEncrypted,      // the message has no encrypted data
  NoSessionKey,      // no key or password opened any session key packet
  IntegrityFailure,  // the modification detection code or AEAD tag did not match
  BadSignature,      // a signature did not verify
  NoUsableKey,       // a key has no (valid) component for the operation
  Revoked,
  Expired,
  WeakHash,
  Crypto,  // the crypto library failed
};

// OpenPGP algorithm numbers (RFC 9580 section 9).
enum class PkAlgo : uint8_t {
  Rsa = 1,
  RsaEncrypt = 2,
  RsaSign = 3,
  Elgamal = 16,
  Dsa = 17,
  Ecdh = 18,
  Ecdsa = 19,
  EdDsaLegacy = 22,
  X25519 = 25,
  X448 = 26,
  Ed25519 = 27,
  Ed448 = 28,
};

enum class SymAlgo : uint8_t {
  Plain = 0,
  TripleDes = 2,
  Cast5 = 3,
  Aes128 = 7,
  Aes192 = 8,
  Aes256 = 9,
  Camellia128 = 11,
  Camellia192 = 12,
  Camellia256 = 13,
};

enum class AeadAlgo : uint8_t { Eax = 1, Ocb = 2, Gcm = 3 };

enum class HashAlgo : uint8_t {
  Md5 = 1,
  Sha1 = 2,
  Ripemd160 = 3,
  Sha256 = 8,
  Sha384 = 9,
  Sha512 = 10,
  Sha224 = 11,
  Sha3_256 = 12,
  Sha3_512 = 14,
};

enum class CompressionAlgo : uint8_t { Uncompressed = 0, Zip = 1, Zlib = 2, Bzip2 = 3 };

// A key's fingerprint: 20 bytes for version 4 keys, 32 for version 6.
struct Fingerprint {
  Bytes bytes;
  std::string hex() const;  // upper-case, no separators
  bool empty() const { return bytes.empty(); }
  auto operator<=>(const Fingerprint&) const = default;
};

// The 8-byte key id (for version 4 keys the last 8 bytes of the fingerprint).
struct KeyId {
  uint64_t value = 0;
  std::string hex() const;
  bool is_wildcard() const { return value == 0; }
  auto operator<=>(const KeyId&) const = default;
};

// Bounds on outside input. The defaults fit e-mail.
struct Limits {
  size_t max_armored = size_t{1} << 30;       // armoured text
  size_t max_packets = 100000;                // packets in one sequence
  size_t max_depth = 8;                       // nesting of compressed and encrypted data
  size_t max_session_key_packets = 1000;      // in one encrypted message
  size_t max_password_tries = 32;             // string-to-key derivations per message
  size_t max_decompressed = size_t{1} << 30;  // total output of decompression
  // Output of all compressed layers together allowed per byte of the message as received,
  // on top of a fixed allowance, so that a small message cannot expand without bound.
  size_t max_expansion_ratio = 1024;
  size_t expansion_allowance = size_t{64} << 20;
  // Compressed data inside compressed data multiplies the ratio; the formats in use never
  // nest it.
  size_t max_compression_layers = 1;
};

std::string hex_upper(ByteView b);

}  // namespace avelin::pgp
