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

  // Chunks that update() hashes side by side and folds into subtrees at once.
  static constexpr std::size_t kBatch = 64;

  void add_chunks(const uint8_t* const chunks[], std::size_t n);
  void merge_stack(uint64_t start);
  void push_cv(const uint32_t cv[8], uint64_t start);

  uint32_t key_[8];
  uint32_t flags_;
  // The current chunk, not compressed until more input shows that it is not the last one.
  uint8_t buf_[kChunkLen];
  std::size_t buf_len_ = 0;
  uint64_t counter_ = 0;  // the current chunk's number
  // Chaining values of finished subtrees, largest first: one per level of the tree (54
  // levels cover 2^64 bytes) and one more while the merge of the top two waits.
  uint32_t stack_[55][8];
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
