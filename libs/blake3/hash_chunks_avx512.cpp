// Sixteen inputs (chunks or parents) at once in the sixteen 32-bit lanes of AVX-512 registers. This
// file alone is compiled with -mavx512f; hash_many() calls it only when the processor has
// AVX-512.
#include <immintrin.h>

#include "blake3/blake3_impl.hpp"

// GCC 12's AVX-512 headers start many results from a self-initialised "undefined" vector,
// which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace avelin::blake3::detail {

namespace {

template <int N>
inline __m512i rotr(__m512i x) {
  return _mm512_ror_epi32(x, N);
}

inline void g(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i x, __m512i y) {
  a = _mm512_add_epi32(_mm512_add_epi32(a, b), x);
  d = rotr<16>(_mm512_xor_si512(d, a));
  c = _mm512_add_epi32(c, d);
  b = rotr<12>(_mm512_xor_si512(b, c));
  a = _mm512_add_epi32(_mm512_add_epi32(a, b), y);
  d = rotr<8>(_mm512_xor_si512(d, a));
  c = _mm512_add_epi32(c, d);
  b = rotr<7>(_mm512_xor_si512(b, c));
}

// Word w of the block at `offset` into input l goes to lane l of m[w]: the sixteen rows are
// loaded and transposed (32-bit pairs, then 64-bit pairs, then 128-bit lanes twice). The
// loops are unrolled so that the rows stay in registers (GCC keeps the arrays in memory
// otherwise).
inline __attribute__((always_inline)) void load_message(const uint8_t* const inputs[16],
                                                        std::size_t offset, __m512i m[16]) {
  __m512i r[16], t[16], u[16];
#pragma GCC unroll 16
  for (int l = 0; l < 16; ++l)
    r[l] = _mm512_loadu_si512(inputs[l] + offset);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    t[2 * j] = _mm512_unpacklo_epi32(r[2 * j], r[2 * j + 1]);
    t[2 * j + 1] = _mm512_unpackhi_epi32(r[2 * j], r[2 * j + 1]);
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    u[4 * q] = _mm512_unpacklo_epi64(t[4 * q], t[4 * q + 2]);
    u[4 * q + 1] = _mm512_unpackhi_epi64(t[4 * q], t[4 * q + 2]);
    u[4 * q + 2] = _mm512_unpacklo_epi64(t[4 * q + 1], t[4 * q + 3]);
    u[4 * q + 3] = _mm512_unpackhi_epi64(t[4 * q + 1], t[4 * q + 3]);
  }
  // u[4q + c], 128-bit lane k, holds word 4k + c of rows 4q..4q+3.
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    __m512i v0 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0x44);
    __m512i v1 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xEE);
    __m512i v2 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0x44);
    __m512i v3 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0xEE);
    m[c] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    m[4 + c] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
    m[8 + c] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    m[12 + c] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
  }
}

}  // namespace

void hash16_avx512(const uint8_t* const inputs[], std::size_t lanes, const Shape& shape,
                   const uint32_t key[8], uint32_t out[][8]) {
  // Lanes past `lanes` read the first input again, and their results are dropped.
  const uint8_t* in[16];
  for (std::size_t l = 0; l < 16; ++l)
    in[l] = inputs[l < lanes ? l : 0];
  __m512i h[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    h[i] = _mm512_set1_epi32(static_cast<int>(key[i]));
  alignas(64) uint32_t lo[16], hi[16];
  for (int l = 0; l < 16; ++l) {
    const uint64_t c = shape.counter + (shape.increment_counter ? l : 0);
    lo[l] = uint32_t(c);
    hi[l] = uint32_t(c >> 32);
  }
  const __m512i counter_lo = _mm512_load_si512(lo), counter_hi = _mm512_load_si512(hi);
  const __m512i iv0 = _mm512_set1_epi32(static_cast<int>(kIv[0])),
                iv1 = _mm512_set1_epi32(static_cast<int>(kIv[1])),
                iv2 = _mm512_set1_epi32(static_cast<int>(kIv[2])),
                iv3 = _mm512_set1_epi32(static_cast<int>(kIv[3]));
  const __m512i block_len = _mm512_set1_epi32(64);
  for (std::size_t block = 0; block < shape.blocks; ++block) {
    __m512i m[16];
    load_message(in, block * 64, m);
    uint32_t f = shape.flags | (block == 0 ? shape.flags_start : 0) |
                 (block + 1 == shape.blocks ? shape.flags_end : 0);
    __m512i v[16] = {h[0],       h[1],       h[2],      h[3],
                     h[4],       h[5],       h[6],      h[7],
                     iv0,        iv1,        iv2,       iv3,
                     counter_lo, counter_hi, block_len, _mm512_set1_epi32(static_cast<int>(f))};
    rounds(v, m, [](auto& a, auto& b, auto& c, auto& d, auto x, auto y) { g(a, b, c, d, x, y); });
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
      h[i] = _mm512_xor_si512(v[i], v[i + 8]);
  }
  alignas(64) uint32_t words[8][16];
  for (int i = 0; i < 8; ++i)
    _mm512_store_si512(words[i], h[i]);
  for (std::size_t l = 0; l < lanes; ++l)
    for (int i = 0; i < 8; ++i)
      out[l][i] = words[i][l];
}

}  // namespace avelin::blake3::detail
