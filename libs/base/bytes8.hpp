// Tests on eight bytes at once, for scanning long runs of plain text a word at a time.
//
// Each test marks the bytes it finds by their high bit. Only the lowest marked byte is
// exact: a carry or borrow may mark bytes after it. That is enough for "is there one" and
// for "where is the first" (`first_marked`).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace avelin::bytes8 {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The eight bytes at p, unaligned, the first as the lowest: a carry or borrow then runs
// only towards later bytes, whatever the machine's order.
inline uint64_t load(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
  return x;
}

// A byte below `n` (n at most 128).
constexpr uint64_t below(uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; }
// A byte above `m` (m at most 127).
constexpr uint64_t above(uint64_t x, uint64_t m) { return ((x + kOnes * (127 - m)) | x) & kHighs; }
// A byte equal to `c`.
constexpr uint64_t equal(uint64_t x, uint8_t c) { return below(x ^ (kOnes * c), 1); }
// A byte of 0x80 or above, not ASCII (exact for every byte).
constexpr uint64_t high(uint64_t x) { return x & kHighs; }

// The index of the first byte a test marked in a loaded word; `marks` is not zero.
constexpr size_t first_marked(uint64_t marks) { return size_t(std::countr_zero(marks)) / 8; }

}  // namespace avelin::bytes8
