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
  buf_len_ = 0;
  counter_ = 0;
}

// A subtree of 2^level chunks ends at chunk number `total_chunks`: it merges with the
// completed subtrees on the stack, as many as there are trailing zero bits in the count of
// subtrees of its size.
void Hasher::push_subtree_cv(const uint32_t cv[8], uint64_t total_chunks, unsigned level) {
  uint32_t merged[8];
  std::memcpy(merged, cv, sizeof merged);
  total_chunks >>= level;
  while ((total_chunks & 1) == 0) {
    --stack_len_;
    parent_output(stack_[stack_len_], merged, key_, flags_).chaining_value(merged);
    total_chunks >>= 1;
  }
  std::memcpy(stack_[stack_len_], merged, sizeof merged);
  ++stack_len_;
}

// Whole chunks numbered from counter_, none of them the last of the input: hashed side by
// side, then folded level by level (the parents side by side too) into the largest subtrees
// that start at their position.
void Hasher::add_chunks(const uint8_t* const chunks[], std::size_t n) {
  uint32_t cvs[2][kBatch][8];
  hash_many(chunks, n, chunk_shape(counter_, flags_), key_, cvs[0]);
  uint8_t blocks[kBatch * 32];
  const uint8_t* parents[kBatch / 2];
  for (std::size_t i = 0; i < n;) {
    unsigned level = 0;
    while ((std::size_t(2) << level) <= n - i && ((counter_ + i) & ((uint64_t(2) << level) - 1)) == 0)
      ++level;
    int from = 0;
    for (std::size_t width = std::size_t(1) << level; width > 1; width /= 2) {
      for (std::size_t j = 0; j < width; ++j)
        for (int w = 0; w < 8; ++w)
          store32(blocks + 32 * j + 4 * w, cvs[from][i + j][w]);
      for (std::size_t j = 0; j < width / 2; ++j)
        parents[j] = blocks + 64 * j;
      hash_many(parents, width / 2, parent_shape(flags_), key_, cvs[1 - from] + i);
      from = 1 - from;
    }
    push_subtree_cv(cvs[from][i], counter_ + i + (std::size_t(1) << level), level);
    i += std::size_t(1) << level;
  }
  counter_ += n;
}

Hasher& Hasher::update(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const uint8_t* chunks[kBatch];
    std::size_t n = 0;
    if (buf_len_ == kChunkLen) {
      chunks[n++] = buf_;  // more input follows: it is not the last chunk
    } else if (buf_len_ > 0 || data.size() <= kChunkLen) {
      const std::size_t take = std::min(data.size(), kChunkLen - buf_len_);
      std::memcpy(buf_ + buf_len_, data.data(), take);
      buf_len_ += take;
      data = data.subspan(take);
      continue;
    }
    // Whole chunks straight from the input, keeping back the last one.
    while (n < kBatch && data.size() > kChunkLen) {
      chunks[n++] = data.data();
      data = data.subspan(kChunkLen);
    }
    add_chunks(chunks, n);
    buf_len_ = 0;
  }
  return *this;
}

void Hasher::finalize_xof(std::span<uint8_t> out, uint64_t seek) const {
  // The current chunk: every block but the last compressed, the last one left for the root
  // or its parent.
  const std::size_t last = buf_len_ == 0 ? 0 : (buf_len_ - 1) / kBlockLen;
  Output o;
  std::memcpy(o.cv, key_, sizeof o.cv);
  for (std::size_t b = 0; b < last; ++b)
    compress_in_place(o.cv, buf_ + b * kBlockLen, kBlockLen, counter_,
                      flags_ | (b == 0 ? kChunkStart : 0));
  std::memset(o.block, 0, sizeof o.block);
  std::memcpy(o.block, buf_ + last * kBlockLen, buf_len_ - last * kBlockLen);
  o.counter = counter_;
  o.block_len = uint8_t(buf_len_ - last * kBlockLen);
  o.flags = flags_ | kChunkEnd | (last == 0 ? kChunkStart : 0);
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
