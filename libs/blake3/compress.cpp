/*
 * Compresses one 64-byte block at a time in scalar code. Both public functions run the same seven
 * rounds and differ only in how they fold the sixteen-word state: to eight words that replace the
 * chaining value, or to 64 output bytes that leave it intact. No state is kept between calls, so a
 * caller chains blocks by passing the same `cv` again, in order.
 */
#include <array>

#include "blake3/blake3_impl.hpp"

namespace avelin::blake3::detail {

namespace {

inline uint32_t rotr(uint32_t x, int n) {
  // `n` must stay within 1 to 31, since a shift by 32 is undefined.
  return (x >> n) | (x << (32 - n));
}

#define AV_B3_G(a, b, c, d, x, y) \
  a = a + b + (x);                \
  d = rotr(d ^ a, 16);            \
  c = c + d;                      \
  b = rotr(b ^ c, 12);            \
  a = a + b + (y);                \
  d = rotr(d ^ a, 8);             \
  c = c + d;                      \
  b = rotr(b ^ c, 7)

inline void compress_state(uint32_t v[16], const uint32_t cv[8], const uint8_t block[64],
                           uint8_t block_len, uint64_t counter, uint32_t flags) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = load32(block + 4 * i);
  // The counter is split low word first: 2^32 + 5 gives v12 = 5 and v13 = 1.
  uint32_t v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3], v4 = cv[4], v5 = cv[5], v6 = cv[6],
           v7 = cv[7], v8 = kIv[0], v9 = kIv[1], v10 = kIv[2], v11 = kIv[3],
           v12 = uint32_t(counter), v13 = uint32_t(counter >> 32), v14 = block_len, v15 = flags;
#pragma GCC unroll 7
  for (const auto& s : kSchedule) {
    AV_B3_G(v0, v4, v8, v12, m[s[0]], m[s[1]]);
    AV_B3_G(v1, v5, v9, v13, m[s[2]], m[s[3]]);
    AV_B3_G(v2, v6, v10, v14, m[s[4]], m[s[5]]);
    AV_B3_G(v3, v7, v11, v15, m[s[6]], m[s[7]]);
    // The first four mixes work on columns, these four on diagonals, so each depends on the column
    // results.
    AV_B3_G(v0, v5, v10, v15, m[s[8]], m[s[9]]);
    AV_B3_G(v1, v6, v11, v12, m[s[10]], m[s[11]]);
    AV_B3_G(v2, v7, v8, v13, m[s[12]], m[s[13]]);
    AV_B3_G(v3, v4, v9, v14, m[s[14]], m[s[15]]);
  }
  v[0] = v0, v[1] = v1, v[2] = v2, v[3] = v3, v[4] = v4, v[5] = v5, v[6] = v6, v[7] = v7;
  v[8] = v8, v[9] = v9, v[10] = v10, v[11] = v11, v[12] = v12, v[13] = v13, v[14] = v14;
  v[15] = v15;
}

}  // namespace

void compress_in_place(uint32_t cv[8], const uint8_t block[64], uint8_t block_len, uint64_t counter,
                       uint32_t flags) {
  uint32_t v[16];
  compress_state(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i)
    cv[i] = v[i] ^ v[i + 8];
}

void compress_xof(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len,
                  uint64_t counter, uint32_t flags, uint8_t out[64]) {
  uint32_t v[16];
  compress_state(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    store32(out + 4 * i, v[i] ^ v[i + 8]);
    // Reads the input `cv` after output has been written, so `out` must not overlap it.
    store32(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
  }
}

}  // namespace avelin::blake3::detail
