// Endpoint identities: Ed25519 keys. A PeerId is the 32-byte public key, written as 64
// lower-case hexadecimal digits.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin::p2p {

struct PeerId {
  std::array<uint8_t, 32> bytes{};

  // Any 32 bytes that are a valid Ed25519 public key (a point on the curve).
  static Result<PeerId> from_bytes(std::span<const uint8_t> b);
  // 64 hexadecimal digits (either case).
  static Result<PeerId> from_hex(std::string_view hex);
  std::string to_hex() const;
  // The first ten digits, for log lines.
  std::string short_hex() const { return to_hex().substr(0, 10); }

  auto operator<=>(const PeerId&) const = default;
  bool operator==(const PeerId&) const = default;
};

class SecretKey {
 public:
  // 32 bytes from the operating system's random source.
  static SecretKey generate();
  static SecretKey from_bytes(const std::array<uint8_t, 32>& seed) { return SecretKey(seed); }
  const std::array<uint8_t, 32>& bytes() const { return seed_; }
  PeerId public_key() const { return public_; }
  std::array<uint8_t, 64> sign(std::span<const uint8_t> message) const;

 private:
  explicit SecretKey(const std::array<uint8_t, 32>& seed);
  std::array<uint8_t, 32> seed_;
  PeerId public_;
};

bool verify_signature(const PeerId& key, std::span<const uint8_t> message,
                      std::span<const uint8_t> signature);

}  // namespace avelin::p2p

template <>
struct std::hash<avelin::p2p::PeerId> {
  size_t operator()(const avelin::p2p::PeerId& id) const noexcept {
    size_t h = 0;
    for (size_t i = 0; i < sizeof(size_t); ++i) h = (h << 8) | id.bytes[i];
    return h;
  }
};
