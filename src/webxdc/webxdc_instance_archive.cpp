/*
 * Decides whether a file or byte buffer is a usable webxdc app, meaning a zip that opens and holds
 * index.html, and hands out opened archives for messages. The two checks open the archive afresh,
 * while get_webxdc_archive first looks in a process-wide list of recently opened ones. A mutex
 * guards that list and is released while a zip is being opened.
 */
#include "webxdc/webxdc_archive.hpp"

#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <system_error>

#include "async/blocking.hpp"
#include "base/text.hpp"
#include "log/log.hpp"
#include "message/message.hpp"

namespace avelin {

Result<void> check_webxdc_archive(const Context& ctx, const std::filesystem::path& path) {
  std::string name = path.string();
  // A path that is not UTF-8 leaves the name empty, which keeps invalid bytes out of the zip and
  // index.html messages.
  if (!text::is_valid_utf8(name)) name.clear();
  {
    [[maybe_unused]] async::BlockingSection section;
    // Opening the file first lets a missing or unreadable one report the system's reason instead
    // of being called an invalid webxdc file.
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
      return fail("Cannot open " + path.string() + ": " +
                  std::generic_category().message(errno));
  }
  auto archive = WebxdcArchive::open_file(path);
  auto invalid = [&] { return fail(name + " is not a valid webxdc file"); };
  if (!archive) {
    log_warn(ctx, name + " cannot be opened as zip-file");
    return invalid();
  }
  if (!archive->has_entry("index.html")) {
    log_warn(ctx, name + " misses index.html");
    return invalid();
  }
  return ok();
}

bool check_webxdc_attachment(const Context& ctx, std::string_view filename,
                             std::span<const uint8_t> bytes) {
  if (!filename.ends_with("xdc")) return false;
  auto archive = WebxdcArchive::open_bytes(bytes);
  if (!archive) {
    log_info(ctx, std::string(filename) + " cannot be opened as zip-file");
    return false;
  }
  if (!archive->has_entry("index.html")) {
    log_info(ctx, std::string(filename) + " misses index.html");
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> webxdc_archive_path(const Context& ctx, const Message& msg) {
  auto f = msg.param.get_view(Param::File);
  if (!f || !f->starts_with("$BLOBDIR/")) return std::nullopt;
  return msg.get_file(ctx);
}

namespace {

// The few archives opened last, by path; an entry is used again only while the file's
// size and time are the same.
struct ArchiveCache {
  struct Entry {
    std::string path;
    uintmax_t size;
    std::filesystem::file_time_type mtime;
    WebxdcArchive archive;
  };
  static constexpr size_t kSize = 8;
  std::mutex mu;
  std::list<Entry> entries;  // most recent first
};

ArchiveCache& archive_cache() {
  static ArchiveCache cache;
  return cache;
}

}  // namespace

Result<WebxdcArchive> get_webxdc_archive(const Context& ctx, const Message& msg) {
  auto path = webxdc_archive_path(ctx, msg);
  if (!path) return fail("No webxdc instance file.");
  [[maybe_unused]] async::BlockingSection section;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  // If the size query failed, the time is not read, as a success there would clear ec. A set ec
  // skips both cache blocks, so the archive is opened uncached.
  const auto mtime = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(*path, ec);
  auto& cache = archive_cache();
  const std::string key = path->string();
  if (!ec) {
    std::lock_guard lock(cache.mu);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->path == key && it->size == size && it->mtime == mtime) {
        // Relinks the node without copying the entry, making the hit the most recent.
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
        return cache.entries.front().archive;
      }
    }
  }
  AV_TRY(auto archive, WebxdcArchive::open_file(*path));
  if (!ec) {
    std::lock_guard lock(cache.mu);
    // Two callers can both miss and open the same path; erasing by path keeps one entry for it and
    // drops one with an outdated size or time.
    std::erase_if(cache.entries, [&](const auto& e) { return e.path == key; });
    cache.entries.push_front({key, size, mtime, archive});
    if (cache.entries.size() > ArchiveCache::kSize) cache.entries.pop_back();
  }
  return archive;
}

}  // namespace avelin
