// Internals shared by the hasher and the compression functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace avelin::blake3::detail {

inline constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline constexpr uint32_t kChunkStart = 1 << 0;
inline constexpr uint32_t kChunkEnd = 1 << 1;
inline constexpr uint32_t kParent = 1 << 2;
inline constexpr uint32_t kRoot = 1 << 3;
inline constexpr uint32_t kKeyedHash = 1 << 4;
inline constexpr uint32_t kDeriveKeyContext = 1 << 5;
inline constexpr uint32_t kDeriveKeyMaterial = 1 << 6;

// The word order of each of the seven rounds: the message permutation applied repeatedly.
inline constexpr std::array<std::array<uint8_t, 16>, 7> kSchedule = [] {
  constexpr uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<uint8_t, 16>, 7> s{};
  for (uint8_t i = 0; i < 16; ++i)
    s[0][i] = i;
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i)
      s[r][i] = s[r - 1][kPermutation[i]];
  return s;
}();

// The seven rounds over a state of sixteen words, whatever a word is (one lane or many);
// `g` mixes four state words with two message words.
template <class W, class G>
inline __attribute__((always_inline)) void rounds(W v[16], const W m[16], G g) {
#pragma GCC unroll 7
  for (const auto& s : kSchedule) {
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
}

// Most inputs that one kernel call takes side by side.
inline constexpr std::size_t kMaxParallel = 16;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The compression function: `cv` becomes the first half of the output.
void compress_in_place(uint32_t cv[8], const uint8_t block[64], uint8_t block_len, uint64_t counter,
                       uint32_t flags);
// The full 64 bytes of output, for extendable output at the root.
void compress_xof(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len,
                  uint64_t counter, uint32_t flags, uint8_t out[64]);

// What the inputs of one hash_many() call share: `blocks` whole blocks each, input i with
// the counter `counter + i` (or `counter` for every one when `increment_counter` is off),
// every block with `flags`, the first also with `flags_start` and the last with
// `flags_end`.
struct Shape {
  std::size_t blocks;
  uint64_t counter;
  bool increment_counter;
  uint32_t flags, flags_start, flags_end;
};
// Chunks: sixteen blocks numbered from `counter`, with the chunk flags.
inline Shape chunk_shape(uint64_t counter, uint32_t flags) {
  return {16, counter, true, flags, kChunkStart, kChunkEnd};
}
// Parents: one block of two chaining values, counter 0, the parent flag.
inline Shape parent_shape(uint32_t flags) { return {1, 0, false, flags | kParent, 0, 0}; }

// Chaining values of `count` inputs of one shape, input i at `inputs[i]`. None of them is
// the root.
void hash_many(const uint8_t* const inputs[], std::size_t count, const Shape& shape,
               const uint32_t key[8], uint32_t out[][8]);

// The kernels hash_many() chooses from at run time, narrowest first. Portable runs
// everywhere; the others need the x86-64 extension they are named after.
enum class Kernel { Portable, Avx2, Avx512 };
// The widest kernel the processor (and this build) has.
Kernel best_kernel();
// Makes hash_many() use no kernel wider than `k` (for tests of the narrower ones).
void limit_kernel(Kernel k);

#ifdef AV_B3_AVX512
// Up to sixteen inputs (`lanes`) of hash_many(), in its own translation unit built for
// AVX-512; lanes beyond `lanes` are neither read nor written.
void hash16_avx512(const uint8_t* const inputs[], std::size_t lanes, const Shape& shape,
                   const uint32_t key[8], uint32_t out[][8]);
#endif

}  // namespace avelin::blake3::detail
