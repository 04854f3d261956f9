#include "blake3/blake3.hpp"

#include <algorithm>
#include <bit>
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

// The current chunk: every block but the last compressed, the last one left for the root or
// its parent.
Output chunk_output(const uint32_t key[8], const uint8_t* buf, std::size_t len, uint64_t counter,
                    uint32_t flags) {
  const std::size_t last = len == 0 ? 0 : (len - 1) / kBlockLen;
  Output o;
  std::memcpy(o.cv, key, sizeof o.cv);
  for (std::size_t b = 0; b < last; ++b)
    compress_in_place(o.cv, buf + b * kBlockLen, kBlockLen, counter,
                      flags | (b == 0 ? kChunkStart : 0));
  std::memset(o.block, 0, sizeof o.block);
  std::memcpy(o.block, buf + last * kBlockLen, len - last * kBlockLen);
  o.counter = counter;
  o.block_len = uint8_t(len - last * kBlockLen);
  o.flags = flags | kChunkEnd | (last == 0 ? kChunkStart : 0);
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

// The stack holds the chaining values of finished subtrees and merges them only when later
// input shows that they no longer end it: the root, which must not be compressed as an
// inner node, is then still there for finalize(). Merged for a subtree or chunk starting at
// chunk number `start`, as many values remain as `start` has one bits.
void Hasher::merge_stack(uint64_t start) {
  const unsigned keep = unsigned(std::popcount(start));
  while (stack_len_ > keep) {
    --stack_len_;
    parent_output(stack_[stack_len_ - 1], stack_[stack_len_], key_, flags_)
        .chaining_value(stack_[stack_len_ - 1]);
  }
}

void Hasher::push_cv(const uint32_t cv[8], uint64_t start) {
  merge_stack(start);
  std::memcpy(stack_[stack_len_], cv, 32);
  ++stack_len_;
}

// Whole chunks numbered from counter_: hashed side by side, then folded level by level (the
// parents side by side too) into the largest subtrees that start at their position. A
// subtree of more than one chunk goes onto the stack as its two halves, so that it can
// still be the root.
void Hasher::add_chunks(const uint8_t* const chunks[], std::size_t n) {
  uint32_t cvs[2][kBatch][8];
  hash_many(chunks, n, chunk_shape(counter_, flags_), key_, cvs[0]);
  uint8_t blocks[kBatch * 32];
  const uint8_t* parents[kBatch / 2];
  for (std::size_t i = 0; i < n;) {
    unsigned level = 0;
    while ((std::size_t(2) << level) <= n - i &&
           ((counter_ + i) & ((uint64_t(2) << level) - 1)) == 0)
      ++level;
    const std::size_t size = std::size_t(1) << level;
    int from = 0;
    for (std::size_t width = size; width > 2; width /= 2) {
      for (std::size_t j = 0; j < width; ++j)
        for (int w = 0; w < 8; ++w)
          store32(blocks + 32 * j + 4 * w, cvs[from][i + j][w]);
      for (std::size_t j = 0; j < width / 2; ++j)
        parents[j] = blocks + 64 * j;
      hash_many(parents, width / 2, parent_shape(flags_), key_, cvs[1 - from] + i);
      from = 1 - from;
    }
    push_cv(cvs[from][i], counter_ + i);
    if (size > 1) push_cv(cvs[from][i + 1], counter_ + i + size / 2);
    i += size;
  }
  counter_ += n;
}

Hasher& Hasher::update(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const uint8_t* chunks[kBatch];
    std::size_t n = 0;
    if (buf_len_ > 0) {
      const std::size_t take = std::min(data.size(), kChunkLen - buf_len_);
      std::memcpy(buf_ + buf_len_, data.data(), take);
      buf_len_ += take;
      data = data.subspan(take);
      if (buf_len_ < kChunkLen || data.empty()) break;
      chunks[n++] = buf_;  // more input follows: it is not the last chunk
    }
    // Whole chunks straight from the input, up to the next batch boundary so that batches
    // stay whole subtrees. A first chunk with nothing after it may be the whole input (the
    // root itself) and waits in the buffer.
    const std::size_t cap = kBatch - counter_ % kBatch;
    while (n < cap && data.size() >= kChunkLen && (data.size() > kChunkLen || counter_ + n > 0)) {
      chunks[n++] = data.data();
      data = data.subspan(kChunkLen);
    }
    if (n == 0) {
      merge_stack(counter_);  // finalize() merges the current chunk with single values
      std::memcpy(buf_, data.data(), data.size());
      buf_len_ = data.size();
      break;
    }
    add_chunks(chunks, n);
    buf_len_ = 0;
  }
  return *this;
}

void Hasher::finalize_xof(std::span<uint8_t> out, uint64_t seek) const {
  Output o;
  std::size_t below = stack_len_;  // stacked values still to merge with the output
  if (buf_len_ == 0 && stack_len_ > 0) {
    // The input ends on a chunk boundary: the root is the parent of the top two values.
    o = parent_output(stack_[stack_len_ - 2], stack_[stack_len_ - 1], key_, flags_);
    below = stack_len_ - 2;
  } else {
    o = chunk_output(key_, buf_, buf_len_, counter_, flags_);
  }
  for (std::size_t i = below; i > 0; --i) {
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
