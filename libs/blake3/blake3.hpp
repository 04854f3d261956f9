// BLAKE3: a portable implementation of the published hash (plain, keyed and key derivation
// modes, with extendable output).
//
//   auto digest = blake3::hash(bytes);               // 32 bytes
//   blake3::Hasher h; h.update(a); h.update(b);      // streaming, pieces of any size
//   std::string hex = blake3::to_hex(h.finalize());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace avelin::blake3 {

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

using Digest = std::array<uint8_t, kOutLen>;
using Key = std::array<uint8_t, kKeyLen>;

class Hasher {
 public:
  // The plain hash.
  Hasher();
  // The keyed hash (a MAC) under a 32-byte key.
  static Hasher keyed(const Key& key);
  // Key derivation: the context text should be fixed, unique to the application and purpose;
  // the key material is then fed with update().
  static Hasher derive_key(std::string_view context);

  Hasher& update(std::span<const uint8_t> data);
  Hasher& update(std::string_view data) {
    return update(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }

  // The first 32 bytes of output. The hasher is not changed: more input may follow.
  Digest finalize() const;
  // Any amount of output, starting `seek` bytes into the output stream.
  void finalize_xof(std::span<uint8_t> out, uint64_t seek = 0) const;

  // Back to the state after construction (same mode and key), forgetting all input.
  void reset();

 private:
  Hasher(const uint32_t key[8], uint32_t flags);

  struct Chunk {
    uint32_t cv[8];
    uint64_t counter = 0;
    uint8_t block[kBlockLen];
    uint8_t block_len = 0;
    uint8_t blocks_compressed = 0;
  };

  void push_chunk_cv(const uint32_t cv[8], uint64_t total_chunks);
  void start_chunk(uint64_t counter);
  std::size_t chunk_len() const {
    return std::size_t(chunk_.blocks_compressed) * kBlockLen + chunk_.block_len;
  }

  uint32_t key_[8];
  uint32_t flags_;
  Chunk chunk_;
  // One chaining value per level of the tree: 54 levels cover 2^64 bytes.
  uint32_t stack_[54][8];
  uint8_t stack_len_ = 0;
};

Digest hash(std::span<const uint8_t> data);
inline Digest hash(std::string_view data) {
  return hash(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}
Digest keyed_hash(const Key& key, std::span<const uint8_t> data);
// Derives `out.size()` bytes of key from the context text and the key material.
void derive_key(std::string_view context, std::span<const uint8_t> material,
                std::span<uint8_t> out);

// Lower-case hexadecimal, high nibble first.
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace avelin::blake3
