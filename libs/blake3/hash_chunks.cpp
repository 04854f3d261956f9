#include <cstring>

#include "blake3/blake3_impl.hpp"

namespace avelin::blake3::detail {

void hash_chunks(const uint8_t* input, std::size_t count, const uint32_t key[8], uint64_t counter,
                 uint32_t flags, uint32_t out[][8]) {
  constexpr std::size_t kBlocks = 1024 / 64;
  for (std::size_t c = 0; c < count; ++c) {
    uint32_t* cv = out[c];
    std::memcpy(cv, key, 32);
    const uint8_t* chunk = input + c * 1024;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      uint32_t f = flags | (b == 0 ? kChunkStart : 0) | (b == kBlocks - 1 ? kChunkEnd : 0);
      compress_in_place(cv, chunk + b * 64, 64, counter + c, f);
    }
  }
}

}  // namespace avelin::blake3::detail
