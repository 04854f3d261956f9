#include "webxdc/webxdc_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "async/blocking.hpp"

namespace avelin {

namespace detail {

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

std::string zip_error_text(zip_error_t* err) {
  std::string s = zip_error_strerror(err);
  return s;
}

Result<std::shared_ptr<detail::ZipHandle>> finish_open(std::shared_ptr<detail::ZipHandle> h) {
  zip_int64_t n = zip_get_num_entries(h->za, 0);
  h->names.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(h->za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    h->names.emplace_back(name ? name : "");
  }
  return h;
}

}  // namespace

Result<WebxdcArchive> WebxdcArchive::open_file(const std::filesystem::path& path) {
  [[maybe_unused]] async::BlockingSection section;
  {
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
  zip_source_t* src = zip_source_buffer_create(h->bytes.data(), h->bytes.size(), 0, &err);
  if (src) h->za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!h->za) {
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

Result<std::vector<uint8_t>> read_archive_entry(const WebxdcArchive& archive,
                                                std::string_view name) {
  auto& h = *archive.zip_;
  auto it = std::find(h.names.begin(), h.names.end(), name);
  if (it == h.names.end()) return fail("no entry found for " + std::string(name));
  const auto index = static_cast<zip_uint64_t>(it - h.names.begin());
  [[maybe_unused]] async::BlockingSection section;
  std::lock_guard lock(h.mu);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(h.za, index, 0, &st) != 0) return fail("zip: " + std::string(zip_strerror(h.za)));
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kWebxdcMaxEntrySize)
    return fail("zip: entry " + std::string(name) + " is larger than " +
                std::to_string(kWebxdcMaxEntrySize) + " bytes");
  zip_file_t* f = zip_fopen_index(h.za, index, 0);
  if (!f) return fail("zip: " + std::string(zip_strerror(h.za)));
  std::vector<uint8_t> out;
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
  uint8_t buf[65536];
  while (true) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      std::string text = zip_file_strerror(f);
      zip_fclose(f);
      return fail("zip: " + text);
    }
    if (n == 0) break;
    // The directory's size may lie; the bytes actually unpacked count.
    if (out.size() + static_cast<size_t>(n) > kWebxdcMaxEntrySize) {
      zip_fclose(f);
      return fail("zip: entry " + std::string(name) + " is larger than " +
                  std::to_string(kWebxdcMaxEntrySize) + " bytes");
    }
    out.insert(out.end(), buf, buf + n);
  }
  int rc = zip_fclose(f);
  if (rc != 0) {
    zip_error_t err;
    zip_error_init_with_code(&err, rc);
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return fail("zip: " + text);
  }
  return out;
}

}  // namespace avelin
