#include "blake3/blake3.hpp"

#include <algorithm>
#include <cstring>

#include "blake3/blake3_impl.hpp"

namespace avelin::blake3 {

using namespace detail;

namespace {

void words_from_key(const Key& key, uint32_t out[8]) {
  for (int i = 0; i < 8; ++i)
    out[i] = load32(key.data() + 4 * i);
}

// What a finished node still needs to give its chaining value or, at the root, its output.
struct Output {
  uint32_t cv[8];
  uint8_t block[kBlockLen];
  uint64_t counter;
  uint8_t block_len;
  uint32_t flags;

  void chaining_value(uint32_t out[8]) const {
    std::memcpy(out, cv, sizeof cv);
    compress_in_place(out, block, block_len, counter, flags);
  }

  void root_bytes(std::span<uint8_t> out, uint64_t seek) const {
    uint64_t block_counter = seek / kBlockLen;
    std::size_t offset = seek % kBlockLen;
    uint8_t buf[kBlockLen];
    while (!out.empty()) {
      compress_xof(cv, block, block_len, block_counter, flags | kRoot, buf);
      std::size_t n = std::min(out.size(), kBlockLen - offset);
      std::memcpy(out.data(), buf + offset, n);
      out = out.subspan(n);
      offset = 0;
      ++block_counter;
    }
  }
};

Output parent_output(const uint32_t left[8], const uint32_t right[8], const uint32_t key[8],
                     uint32_t flags) {
  Output o;
  std::memcpy(o.cv, key, sizeof o.cv);
  for (int i = 0; i < 8; ++i) {
    store32(o.block + 4 * i, left[i]);
    store32(o.block + 32 + 4 * i, right[i]);
  }
  o.counter = 0;
  o.block_len = kBlockLen;
  o.flags = flags | kParent;
  return o;
}

}  // namespace

Hasher::Hasher() : Hasher(kIv, 0) {}

Hasher::Hasher(const uint32_t key[8], uint32_t flags) : flags_(flags) {
  std::memcpy(key_, key, sizeof key_);
  start_chunk(0);
}

Hasher Hasher::keyed(const Key& key) {
  uint32_t words[8];
  words_from_key(key, words);
  return Hasher(words, kKeyedHash);
}

Hasher Hasher::derive_key(std::string_view context) {
  Hasher context_hasher(kIv, kDeriveKeyContext);
  context_hasher.update(context);
  Key context_key;
  context_hasher.finalize_xof(context_key);
  uint32_t words[8];
  words_from_key(context_key, words);
  return Hasher(words, kDeriveKeyMaterial);
}

void Hasher::reset() {
  stack_len_ = 0;
  start_chunk(0);
}

void Hasher::start_chunk(uint64_t counter) {
  std::memcpy(chunk_.cv, key_, sizeof key_);
  chunk_.counter = counter;
  chunk_.block_len = 0;
  chunk_.blocks_compressed = 0;
}

// Merges completed subtrees: after chunk number `total_chunks`, as many subtrees are complete
// as there are trailing zero bits in the count.
void Hasher::push_chunk_cv(const uint32_t cv[8], uint64_t total_chunks) {
  uint32_t merged[8];
  std::memcpy(merged, cv, sizeof merged);
  while ((total_chunks & 1) == 0) {
    --stack_len_;
    parent_output(stack_[stack_len_], merged, key_, flags_).chaining_value(merged);
    total_chunks >>= 1;
  }
  std::memcpy(stack_[stack_len_], merged, sizeof merged);
  ++stack_len_;
}

Hasher& Hasher::update(std::span<const uint8_t> data) {
  while (!data.empty()) {
    // A full chunk is finished only once more input shows that it is not the last one.
    if (chunk_len() == kChunkLen) {
      uint32_t cv[8];
      std::memcpy(cv, chunk_.cv, sizeof cv);
      compress_in_place(cv, chunk_.block, kBlockLen, chunk_.counter,
                        flags_ | kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0));
      uint64_t total = chunk_.counter + 1;
      push_chunk_cv(cv, total);
      start_chunk(total);
    }

    // Whole chunks straight from the input, several at a time, keeping back the last one.
    if (chunk_len() == 0 && data.size() > kChunkLen) {
      std::size_t count = (data.size() - 1) / kChunkLen;
      uint32_t cvs[kMaxParallel][8];
      while (count > 0) {
        std::size_t n = std::min(count, kMaxParallel);
        hash_chunks(data.data(), n, key_, chunk_.counter, flags_, cvs);
        for (std::size_t i = 0; i < n; ++i)
          push_chunk_cv(cvs[i], chunk_.counter + i + 1);
        chunk_.counter += n;
        data = data.subspan(n * kChunkLen);
        count -= n;
      }
      start_chunk(chunk_.counter);
      continue;
    }

    // Within a chunk: a full buffered block is compressed only when more input follows.
    if (chunk_.block_len == kBlockLen) {
      compress_in_place(chunk_.cv, chunk_.block, kBlockLen, chunk_.counter,
                        flags_ | (chunk_.blocks_compressed == 0 ? kChunkStart : 0));
      ++chunk_.blocks_compressed;
      chunk_.block_len = 0;
    }
    while (chunk_.block_len == 0 && data.size() > kBlockLen &&
           chunk_.blocks_compressed + 1u < kChunkLen / kBlockLen) {
      compress_in_place(chunk_.cv, data.data(), kBlockLen, chunk_.counter,
                        flags_ | (chunk_.blocks_compressed == 0 ? kChunkStart : 0));
      ++chunk_.blocks_compressed;
      data = data.subspan(kBlockLen);
    }
    std::size_t take = std::min(data.size(), kBlockLen - chunk_.block_len);
    std::memcpy(chunk_.block + chunk_.block_len, data.data(), take);
    chunk_.block_len += take;
    data = data.subspan(take);
  }
  return *this;
}

void Hasher::finalize_xof(std::span<uint8_t> out, uint64_t seek) const {
  Output o;
  std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
  std::memset(o.block, 0, sizeof o.block);
  std::memcpy(o.block, chunk_.block, chunk_.block_len);
  o.counter = chunk_.counter;
  o.block_len = chunk_.block_len;
  o.flags = flags_ | kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
  for (std::size_t i = stack_len_; i > 0; --i) {
    uint32_t right[8];
    o.chaining_value(right);
    o = parent_output(stack_[i - 1], right, key_, flags_);
  }
  o.root_bytes(out, seek);
}

Digest Hasher::finalize() const {
  Digest d;
  finalize_xof(d);
  return d;
}

Digest hash(std::span<const uint8_t> data) {
  return Hasher().update(data).finalize();
}

Digest keyed_hash(const Key& key, std::span<const uint8_t> data) {
  return Hasher::keyed(key).update(data).finalize();
}

void derive_key(std::string_view context, std::span<const uint8_t> material,
                std::span<uint8_t> out) {
  Hasher::derive_key(context).update(material).finalize_xof(out);
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace avelin::blake3
