// Webxdc app archives: the checks of outgoing and received files, and reading the files of
// an app instance's zip archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct zip_file;  // libzip's

namespace avelin {

class Context;
class Message;

// No entry is read beyond this many bytes: an archive entry that unpacks to more is
// refused, so a small zip bomb cannot exhaust memory.
inline constexpr uint64_t kWebxdcMaxEntrySize = 64ull * 1024 * 1024;

namespace detail {
struct ZipHandle;
}

class WebxdcArchive;

// One entry being read piece by piece: each read holds the archive's lock for that piece
// only, so what a reader costs does not grow with the entry. The bytes unpacked are capped
// at kWebxdcMaxEntrySize whatever the listing claims; a bad CRC fails the last read.
class WebxdcEntryReader {
 public:
  WebxdcEntryReader(WebxdcEntryReader&& o) noexcept;
  WebxdcEntryReader& operator=(WebxdcEntryReader&& o) noexcept;
  WebxdcEntryReader(const WebxdcEntryReader&) = delete;
  WebxdcEntryReader& operator=(const WebxdcEntryReader&) = delete;
  ~WebxdcEntryReader();

  // The unpacked size the archive's listing gives, which may lie.
  uint64_t listed_size() const { return listed_size_; }
  // Fills `out` from the front; 0 at the end of the entry.
  Result<size_t> read(std::span<uint8_t> out);

 private:
  friend Result<WebxdcEntryReader> open_archive_entry(const WebxdcArchive& archive, std::string_view name);
  WebxdcEntryReader() = default;
  void close();
  std::shared_ptr<detail::ZipHandle> zip_;
  ::zip_file* file_ = nullptr;
  std::string name_;
  uint64_t listed_size_ = 0;
  uint64_t unpacked_ = 0;
};

// An open archive: its entries as named in the central directory. Copies share the open
// file; reads through copies are serialised.
class WebxdcArchive {
 public:
  static Result<WebxdcArchive> open_file(const std::filesystem::path& path);
  // The bytes are copied, so the archive does not depend on them.
  static Result<WebxdcArchive> open_bytes(std::span<const uint8_t> bytes);

  // The stored names in central-directory order.
  const std::vector<std::string>& names() const;
  // Whether an entry has exactly this stored name (byte for byte).
  bool has_entry(std::string_view name) const;

 private:
  friend Result<WebxdcEntryReader> open_archive_entry(const WebxdcArchive& archive, std::string_view name);
  std::shared_ptr<detail::ZipHandle> zip_;
};

// A reader of the first entry of that exact name; "no entry found for <name>" when there is
// none, and a refusal when the listing already claims more than the cap. Blocks.
Result<WebxdcEntryReader> open_archive_entry(const WebxdcArchive& archive, std::string_view name);
// What is left of the entry, CRC-checked. Blocks.
Result<std::vector<uint8_t>> read_rest(WebxdcEntryReader& reader);

// The contents of the first entry of that exact name, CRC-checked; "no entry found for
// <name>" when there is none.
Result<std::vector<uint8_t>> read_archive_entry(const WebxdcArchive& archive,
                                                std::string_view name);

// A file about to be sent: a zip archive with "index.html". Fails with "<path> is not a
// valid webxdc file" after a warning that says why; an error opening the file is returned
// as it is. Blocks.
Result<void> check_webxdc_archive(const Context& ctx, const std::filesystem::path& path);
// A received attachment: a name ending in "xdc" and a zip archive with "index.html"; the
// reason of a refusal is logged as info.
bool check_webxdc_attachment(const Context& ctx, std::string_view filename,
                             std::span<const uint8_t> bytes);

// The absolute path of the instance's archive in the blob folder; none without one.
std::optional<std::filesystem::path> webxdc_archive_path(const Context& ctx, const Message& msg);
// The instance's archive. Archives are kept open in a small cache, since an app loads its
// files one by one; a changed file is opened anew. Blocks.
Result<WebxdcArchive> get_webxdc_archive(const Context& ctx, const Message& msg);

}  // namespace avelin
