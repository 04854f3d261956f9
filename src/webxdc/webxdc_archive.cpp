/*
 * Reads zip archives through libzip, from a file or from bytes in memory. Opening lists the entry
 * names once, and a name's position in that list later serves as the entry's index in libzip.
 * Copies of an archive and its entry readers share one handle through a shared pointer, so the zip
 * stays open until the last of them is gone. The handle's mutex guards the libzip calls made after
 * opening and is taken anew for each piece read.
 */
#include "webxdc/webxdc_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include "async/blocking.hpp"

namespace avelin {

namespace detail {

// The destructor's body runs before the members are destroyed, so `bytes` still exists while
// zip_discard closes an archive that reads from it. `names` is filled while opening and not
// changed afterwards, which is why lookups read it without taking `mu`.
struct ZipHandle {
  zip_t* za = nullptr;
  std::vector<uint8_t> bytes;  // the buffer of an in-memory archive, kept for libzip
  std::vector<std::string> names;
  std::mutex mu;  // libzip's archive handle is not safe for concurrent reads
  ~ZipHandle() {
    if (za) zip_discard(za);
  }
};

}  // namespace detail

namespace {

// Returns a copy because libzip's string belongs to `err` and is no longer valid after
// zip_error_fini.
std::string zip_error_text(zip_error_t* err) {
  std::string s = zip_error_strerror(err);
  return s;
}

Result<std::shared_ptr<detail::ZipHandle>> finish_open(std::shared_ptr<detail::ZipHandle> h) {
  zip_int64_t n = zip_get_num_entries(h->za, 0);
  h->names.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(h->za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // A missing name is kept as "" so that later positions still match libzip's indexes; skipping
    // it would make open_archive_entry open a neighbouring entry.
    h->names.emplace_back(name ? name : "");
  }
  return h;
}

}  // namespace

Result<WebxdcArchive> WebxdcArchive::open_file(const std::filesystem::path& path) {
  [[maybe_unused]] async::BlockingSection section;
  {
    // Opening the file first tells an I/O error, reported with the system's text, from a readable
    // file that is no zip, which gets the "zip: " error below.
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
      return fail("Cannot open " + path.string() + ": " +
                  std::generic_category().message(errno));
  }
  auto h = std::make_shared<detail::ZipHandle>();
  int code = 0;
  h->za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!h->za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return fail("zip: " + text);
  }
  WebxdcArchive a;
  AV_TRY(a.zip_, finish_open(std::move(h)));
  return a;
}

Result<WebxdcArchive> WebxdcArchive::open_bytes(std::span<const uint8_t> bytes) {
  auto h = std::make_shared<detail::ZipHandle>();
  h->bytes.assign(bytes.begin(), bytes.end());
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer in our ownership, and libzip reads from it without copying, so `bytes`
  // must not be resized or freed while the archive is open.
  zip_source_t* src = zip_source_buffer_create(h->bytes.data(), h->bytes.size(), 0, &err);
  if (src) h->za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!h->za) {
    // After a failed open the source still belongs to the caller; after a successful one the
    // archive owns it and a free here would be a double free.
    if (src) zip_source_free(src);
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return fail("zip: " + text);
  }
  zip_error_fini(&err);
  WebxdcArchive a;
  AV_TRY(a.zip_, finish_open(std::move(h)));
  return a;
}

const std::vector<std::string>& WebxdcArchive::names() const { return zip_->names; }

bool WebxdcArchive::has_entry(std::string_view name) const {
  return std::find(zip_->names.begin(), zip_->names.end(), name) != zip_->names.end();
}

namespace {

Error too_large(std::string_view name) {
  return Error("zip: entry " + std::string(name) + " is larger than " + std::to_string(kWebxdcMaxEntrySize) +
               " bytes");
}

}  // namespace

// Nulling the source's `file_` leaves one owner to close the entry. A moved-from reader then gives
// 0 from read() and does nothing on destruction.
WebxdcEntryReader::WebxdcEntryReader(WebxdcEntryReader&& o) noexcept
    : zip_(std::move(o.zip_)),
      file_(std::exchange(o.file_, nullptr)),
      name_(std::move(o.name_)),
      listed_size_(o.listed_size_),
      unpacked_(o.unpacked_) {}

WebxdcEntryReader& WebxdcEntryReader::operator=(WebxdcEntryReader&& o) noexcept {
  if (this != &o) {
    // Must come before `zip_` is replaced: the old entry is closed under the lock of its own
    // archive, which this reader may be the last to hold.
    close();
    zip_ = std::move(o.zip_);
    file_ = std::exchange(o.file_, nullptr);
    name_ = std::move(o.name_);
    listed_size_ = o.listed_size_;
    unpacked_ = o.unpacked_;
  }
  return *this;
}

WebxdcEntryReader::~WebxdcEntryReader() { close(); }

void WebxdcEntryReader::close() {
  if (!file_) return;
  std::lock_guard lock(zip_->mu);
  zip_fclose(file_);
  file_ = nullptr;
}

// A null `file_` marks a finished reader, so reads after the end keep giving 0. An empty `out`
// gives 0 too, which a caller could mistake for the end. The cap is tested before the new bytes
// are counted: a total of exactly 67108864 passes, and one byte more fails.
Result<size_t> WebxdcEntryReader::read(std::span<uint8_t> out) {
  if (!file_ || out.empty()) return 0;
  [[maybe_unused]] async::BlockingSection section;
  std::lock_guard lock(zip_->mu);
  zip_int64_t n = zip_fread(file_, out.data(), out.size());
  if (n < 0) {
    std::string text = zip_file_strerror(file_);
    return fail("zip: " + text);
  }
  // The listing's size may lie; the bytes actually unpacked count.
  if (unpacked_ + static_cast<uint64_t>(n) > kWebxdcMaxEntrySize) return fail(too_large(name_));
  unpacked_ += static_cast<uint64_t>(n);
  if (n == 0) {
    // The entry is closed as soon as its end is reached, and `file_` is cleared before the result
    // is checked so that close() cannot close it twice.
    const int rc = zip_fclose(file_);
    file_ = nullptr;
    if (rc != 0) {
      zip_error_t err;
      zip_error_init_with_code(&err, rc);
      std::string text = zip_error_text(&err);
      zip_error_fini(&err);
      return fail("zip: " + text);
    }
  }
  return static_cast<size_t>(n);
}

Result<WebxdcEntryReader> open_archive_entry(const WebxdcArchive& archive, std::string_view name) {
  auto& h = *archive.zip_;
  auto it = std::find(h.names.begin(), h.names.end(), name);
  if (it == h.names.end()) return fail("no entry found for " + std::string(name));
  // The search stops at the first match, so of two entries with one name the earlier is opened.
  const auto index = static_cast<zip_uint64_t>(it - h.names.begin());
  [[maybe_unused]] async::BlockingSection section;
  std::lock_guard lock(h.mu);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(h.za, index, 0, &st) != 0) return fail("zip: " + std::string(zip_strerror(h.za)));
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kWebxdcMaxEntrySize) return fail(too_large(name));
  zip_file_t* f = zip_fopen_index(h.za, index, 0);
  if (!f) return fail("zip: " + std::string(zip_strerror(h.za)));
  // Declared after `lock`, so it is destroyed while the mutex is still held. That works because
  // moving it into the result nulls `file_` and close() returns before locking; otherwise it would
  // wait for itself.
  WebxdcEntryReader r;
  r.zip_ = archive.zip_;
  r.file_ = f;
  r.name_ = std::string(name);
  r.listed_size_ = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  return r;
}

Result<std::vector<uint8_t>> read_archive_entry(const WebxdcArchive& archive, std::string_view name) {
  AV_TRY(auto reader, open_archive_entry(archive, name));
  return read_rest(reader);
}

Result<std::vector<uint8_t>> read_rest(WebxdcEntryReader& reader) {
  std::vector<uint8_t> out;
  // Only a hint for the allocation: it is 0 when the listing gives no size, and open_archive_entry
  // has already refused sizes above the cap. An understated size just makes the vector grow.
  out.reserve(static_cast<size_t>(reader.listed_size()));
  std::vector<uint8_t> buf(65536);
  for (;;) {
    AV_TRY(size_t n, reader.read(buf));
    if (n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

}  // namespace avelin
