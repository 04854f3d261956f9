// Primary key packets of keys stored by old versions. The key-contacts step computes their
// fingerprints; it needs only the primary key packet, so it reads that alone and accepts
// keys the OpenPGP engine would refuse for other reasons.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace avelin::migrations {

struct SignedPublicKey {
  int version = 0;
  std::vector<uint8_t> packet_body;  // body of the primary public-key packet
  // The raw key bytes (not ASCII-armoured), or none when they hold no public key.
  static std::optional<SignedPublicKey> from_bytes(std::span<const uint8_t> bytes);
};

// The key's OpenPGP fingerprint: SHA-1 for version 4 keys, SHA-256 for version 6.
std::vector<uint8_t> key_fingerprint(const SignedPublicKey& key);
// Upper-case hexadecimal fingerprint text.
std::string key_fingerprint_hex(const SignedPublicKey& key);

}  // namespace avelin::migrations
