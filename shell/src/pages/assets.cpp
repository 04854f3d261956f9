/*
 * Looks up a page file by its key and returns the decompressed bytes. With embedded entries the
 * path runs from a binary search through a small least-recently-used cache to the Brotli decoder;
 * with an empty table the same call reads the build folder and caches nothing. The cache sits
 * behind a mutex because the lookup is const and yet changes it. A missing file and a stream that
 * does not decode both come back as an empty optional.
 */
#include "pages/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace avelin::shell {

// Only views of the three lists are stored, so the arrays and their texts must outlive the table.
AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const InlineHash> common_hashes,
                       std::span<const PageHashes> page_hashes, std::filesystem::path folder)
    : entries_(entries), common_(common_hashes), pages_(page_hashes), folder_(std::move(folder)) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the one sought, which may be another: with
  // "/a.js" and "/c.js", a search for "/b.js" lands on "/c.js".
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<uint8_t>> AssetTable::get(std::string_view key) const {
  if (!key.starts_with('/')) return std::nullopt;
  if (entries_.empty()) {
    if (folder_.empty()) return std::nullopt;
    // Keys come from the delivery path, which has rebuilt them from plain components; a
    // ".." or an empty component never reaches here, but the folder stays the limit anyway.
    std::filesystem::path rel(std::string(key.substr(1)));
    for (const auto& part : rel)
      if (part == ".." || part == ".") return std::nullopt;
    std::ifstream in(folder_ / rel, std::ios::binary);
    // On Linux an ifstream can open a directory, so directories are turned away explicitly.
    if (!in || std::filesystem::is_directory(folder_ / rel)) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  auto bytes = decoded(*e);
  if (!bytes) return std::nullopt;
  return *bytes;
}

namespace {
// Enough for the start's scripts, style sheets and fonts; larger entries are not kept.
constexpr size_t kKeptEntries = 8;
constexpr size_t kKeptBytes = 8u << 20;
}  // namespace

// Decoding runs between two locked sections, so one caller's work does not hold up the others. Two
// callers may then decode the same entry; the second look under the lock keeps it from being
// stored twice.
std::shared_ptr<const std::vector<uint8_t>> AssetTable::decoded(const AssetEntry& e) const {
  {
    std::lock_guard lock(decoded_lock_);
    for (auto& d : decoded_)
      if (d.entry == &e) {
        d.used = ++tick_;
        return d.bytes;
      }
  }
  auto bytes = brotli_decode({e.data, e.size});
  if (!bytes) return nullptr;
  auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  if (kept->size() > kKeptBytes / 2) return kept;
  std::lock_guard lock(decoded_lock_);
  for (const auto& d : decoded_)
    if (d.entry == &e) return d.bytes;  // decoded meanwhile by another caller
  decoded_.push_back({&e, kept, ++tick_});
  auto total = [&] {
    size_t n = 0;
    for (const auto& d : decoded_) n += d.bytes->size();
    return n;
  };
  // The new entry has the highest tick and at most 4 MiB, so it survives this loop: three entries
  // of 3 MiB make 9, and dropping the oldest leaves 6.
  while (decoded_.size() > kKeptEntries || total() > kKeptBytes) {
    auto oldest = std::min_element(decoded_.begin(), decoded_.end(),
                                   [](const Decoded& a, const Decoded& b) { return a.used < b.used; });
    decoded_.erase(oldest);
  }
  return kept;
}

std::vector<InlineHash> AssetTable::inline_hashes(std::string_view page) const {
  std::vector<InlineHash> out(common_.begin(), common_.end());
  for (const auto& p : pages_)
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(data.size());
  const uint8_t* next_in = data.data();
  size_t avail_in = 0, fed = 0;
  uint8_t chunk[4096];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // Input is fed only on request. When the decoder needs output room instead, the loop comes
    // round with an empty chunk and the input position kept. 10,000 bytes go in as 4,096, 4,096
    // and 1,808.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (fed == data.size()) break;  // ended early
      size_t n = std::min<size_t>(4096, data.size() - fed);
      next_in = data.data() + fed;
      avail_in = n;
      fed += n;
    }
    uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in != 0) {
      // Unconsumed input while asking for more cannot happen; treat as malformed.
      r = BROTLI_DECODER_RESULT_ERROR;
      break;
    }
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace avelin::shell
