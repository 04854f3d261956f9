// Several inputs at once: the compression function is the same for every chunk (and every
// parent node), so N of them run side by side in the N lanes of a vector (GCC and clang vector extensions, no
// intrinsics). On x86-64 an AVX2 build of the 8-lane kernel and the 16-lane AVX-512 kernel
// (hash_chunks_avx512.cpp) are chosen at run time; the 4-lane kernel needs only what every
// x86-64 (or any other) processor has.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "blake3/blake3_impl.hpp"

namespace avelin::blake3::detail {

namespace {

typedef uint32_t V4 __attribute__((vector_size(16)));
typedef uint32_t V8 __attribute__((vector_size(32)));

#define AV_B3_INLINE inline __attribute__((always_inline))

typedef uint16_t H8 __attribute__((vector_size(16)));
typedef uint16_t H16 __attribute__((vector_size(32)));
typedef uint8_t B32 __attribute__((vector_size(32)));

// Rotations by whole bytes are shuffles, cheaper than two shifts and an or. (Byte shuffles
// of 16-byte vectors need more than baseline x86-64, so those keep the shifts for 8.)
template <class V>
AV_B3_INLINE void rotr16(V& x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(V) == 16) {
    x = (V)__builtin_shufflevector((H8)x, (H8)x, 1, 0, 3, 2, 5, 4, 7, 6);
    return;
  } else if constexpr (sizeof(V) == 32) {
    x = (V)__builtin_shufflevector((H16)x, (H16)x, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15,
                                   14);
    return;
  }
#endif
  x = (x >> 16) | (x << 16);
}

template <class V>
AV_B3_INLINE void rotr8(V& x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(V) == 32) {
    x = (V)__builtin_shufflevector((B32)x, (B32)x, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15,
                                   12, 17, 18, 19, 16, 21, 22, 23, 20, 25, 26, 27, 24, 29, 30, 31,
                                   28);
    return;
  }
#endif
  x = (x >> 8) | (x << 24);
}

template <class V>
AV_B3_INLINE void g(V& a, V& b, V& c, V& d, const V& x, const V& y) {
  a = a + b + x;
  d ^= a;
  rotr16(d);
  c = c + d;
  b ^= c;
  b = (b >> 12) | (b << 20);
  a = a + b + y;
  d ^= a;
  rotr8(d);
  c = c + d;
  b ^= c;
  b = (b >> 7) | (b << 25);
}

// Word i of the current block of input l (at `offset` into it) goes to lane l of m[i]. On
// little-endian machines the words are loaded as rows and transposed; elsewhere lane by lane.
template <class V, int N>
AV_B3_INLINE void load_message(const uint8_t* const inputs[], std::size_t offset, V m[16]) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (N == 8) {
    for (int half = 0; half < 2; ++half) {
      V r[8];
      for (int l = 0; l < 8; ++l)
        std::memcpy(&r[l], inputs[l] + offset + half * 32, 32);
      V t[8], u[8];
      for (int k = 0; k < 4; ++k) {
        t[2 * k] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
      }
      for (int k = 0; k < 2; ++k) {
        V a0 = t[4 * k], a1 = t[4 * k + 1], b0 = t[4 * k + 2], b1 = t[4 * k + 3];
        u[4 * k] = __builtin_shufflevector(a0, b0, 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 1] = __builtin_shufflevector(a0, b0, 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * k + 2] = __builtin_shufflevector(a1, b1, 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 3] = __builtin_shufflevector(a1, b1, 2, 3, 10, 11, 6, 7, 14, 15);
      }
      V* out = m + half * 8;
      for (int k = 0; k < 4; ++k) {
        out[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
      }
    }
    return;
  } else if constexpr (N == 4) {
    for (int q = 0; q < 4; ++q) {
      V r[4];
      for (int l = 0; l < 4; ++l)
        std::memcpy(&r[l], inputs[l] + offset + q * 16, 16);
      V t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
      V t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
      V t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
      V t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
      m[4 * q] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      m[4 * q + 1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      m[4 * q + 2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      m[4 * q + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
    return;
  }
#endif
  for (int l = 0; l < N; ++l) {
    const uint8_t* p = inputs[l] + offset;
    for (int i = 0; i < 16; ++i)
      m[i][l] = load32(p + 4 * i);
  }
}

// N inputs of one shape.
template <class V, int N>
AV_B3_INLINE void hash_lanes(const uint8_t* const inputs[], const Shape& shape,
                             const uint32_t key[8], uint32_t out[][8]) {
  V h[8];
  for (int i = 0; i < 8; ++i)
    h[i] = V{} + key[i];
  V counter_lo, counter_hi;
  for (int l = 0; l < N; ++l) {
    const uint64_t c = shape.counter + (shape.increment_counter ? l : 0);
    counter_lo[l] = uint32_t(c);
    counter_hi[l] = uint32_t(c >> 32);
  }
  for (std::size_t block = 0; block < shape.blocks; ++block) {
    V m[16];
    load_message<V, N>(inputs, block * 64, m);
    uint32_t f = shape.flags | (block == 0 ? shape.flags_start : 0) |
                 (block + 1 == shape.blocks ? shape.flags_end : 0);
    V v[16] = {h[0],       h[1],       h[2],         h[3],         h[4],         h[5],
               h[6],       h[7],       V{} + kIv[0], V{} + kIv[1], V{} + kIv[2], V{} + kIv[3],
               counter_lo, counter_hi, V{} + 64u,    V{} + f};
    rounds(v, m, [](auto& a, auto& b, auto& c, auto& d, auto x, auto y) { g(a, b, c, d, x, y); });
    for (int i = 0; i < 8; ++i)
      h[i] = v[i] ^ v[i + 8];
  }
  for (int l = 0; l < N; ++l)
    for (int i = 0; i < 8; ++i)
      out[l][i] = h[i][l];
}

void hash4(const uint8_t* const inputs[], const Shape& shape, const uint32_t key[8],
           uint32_t out[][8]) {
  hash_lanes<V4, 4>(inputs, shape, key, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define AV_B3_HAVE_AVX2 1
__attribute__((target("avx2"))) void hash8_avx2(const uint8_t* const inputs[], const Shape& shape,
                                                const uint32_t key[8], uint32_t out[][8]) {
  hash_lanes<V8, 8>(inputs, shape, key, out);
}

#endif

Kernel detect_kernel() {
#ifdef AV_B3_HAVE_AVX2
#ifdef AV_B3_AVX512
  if (__builtin_cpu_supports("avx512f")) return Kernel::Avx512;
#endif
  if (__builtin_cpu_supports("avx2")) return Kernel::Avx2;
#endif
  return Kernel::Portable;
}

std::atomic<Kernel> g_kernel{detect_kernel()};

void hash_one(const uint8_t* input, const Shape& shape, uint64_t counter, const uint32_t key[8],
              uint32_t cv[8]) {
  std::memcpy(cv, key, 32);
  for (std::size_t b = 0; b < shape.blocks; ++b) {
    uint32_t f = shape.flags | (b == 0 ? shape.flags_start : 0) |
                 (b + 1 == shape.blocks ? shape.flags_end : 0);
    compress_in_place(cv, input + b * 64, 64, counter, f);
  }
}

}  // namespace

Kernel best_kernel() {
  static const Kernel best = detect_kernel();
  return best;
}

void limit_kernel(Kernel k) {
  g_kernel.store(std::min(k, best_kernel()), std::memory_order_relaxed);
}

void hash_many(const uint8_t* const inputs[], std::size_t count, const Shape& shape,
               const uint32_t key[8], uint32_t out[][8]) {
  std::size_t done = 0;
  // The shape of the inputs from `done` on.
  auto from = [&](std::size_t done) {
    Shape s = shape;
    if (s.increment_counter) s.counter += done;
    return s;
  };
  [[maybe_unused]] Kernel kernel = g_kernel.load(std::memory_order_relaxed);
#ifdef AV_B3_AVX512
  if (kernel >= Kernel::Avx512) {
    // A part batch costs a whole one, still less than the narrower kernels and single inputs.
    while (count - done >= 3) {
      std::size_t n = std::min<std::size_t>(16, count - done);
      hash16_avx512(inputs + done, n, from(done), key, out + done);
      done += n;
    }
  }
#endif
#ifdef AV_B3_HAVE_AVX2
  if (kernel >= Kernel::Avx2) {
    for (; count - done >= 8; done += 8)
      hash8_avx2(inputs + done, from(done), key, out + done);
  }
#endif
  for (; count - done >= 4; done += 4)
    hash4(inputs + done, from(done), key, out + done);
  for (; done < count; ++done)
    hash_one(inputs[done], shape, from(done).counter, key, out[done]);
}

}  // namespace avelin::blake3::detail
