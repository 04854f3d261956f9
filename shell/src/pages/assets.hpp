// The web interface as the executable carries it: each file of the interface's build folder
// compressed with Brotli, keyed by its path ("/bundle.js"), with the hashes of the inline
// texts the page policy admits. A build without embedded files has an empty table and serves
// the build folder instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avelin::shell {

struct AssetEntry {
  std::string_view key;  // "/bundle.js"
  const uint8_t* data;   // one complete Brotli stream
  size_t size;
};

struct InlineHash {
  enum Kind { Script, Style } kind;
  std::string_view source;  // "'sha256-...'"
};

struct PageHashes {
  std::string_view page;  // "/korvel_main.html"
  std::span<const InlineHash> hashes;
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::span<const InlineHash> common_hashes,
             std::span<const PageHashes> page_hashes, std::filesystem::path folder);

  bool empty() const { return entries_.empty(); }
  // The decompressed bytes; nothing when absent or when the stream does not decode. An
  // empty table reads the file of the build folder. The last few decoded entries are kept,
  // so a page loaded again (a reload, a second window) is not decoded again.
  std::optional<std::vector<uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // The common list followed by the page's own.
  std::vector<InlineHash> inline_hashes(std::string_view page) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  const AssetEntry* find(std::string_view key) const;
  std::shared_ptr<const std::vector<uint8_t>> decoded(const AssetEntry& e) const;

  struct Decoded {
    const AssetEntry* entry;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t used;  // the tick of its last use
  };
  mutable std::mutex decoded_lock_;
  mutable std::vector<Decoded> decoded_;
  mutable uint64_t tick_ = 0;
  std::span<const AssetEntry> entries_;  // sorted by key
  std::span<const InlineHash> common_;
  std::span<const PageHashes> pages_;
  std::filesystem::path folder_;
};

// The table built into this executable.
const AssetTable& embedded_assets();

// Brotli decoding in chunks of at most 4,096 bytes; nothing for a stream that ends early or
// is malformed.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> data);

}  // namespace avelin::shell
