/*
 * Answers GETs from the database and blob files and goes to the network for what is missing.
 * http_get_cached asks http_cache_lookup first; a miss runs http_cache_fetch, and a stale hit is
 * returned while a detached coroutine runs the same fetch. That fetch ends in http_cache_store,
 * which replaces the row, so later lookups see the new body. A failed download leaves the old row
 * as it was.
 */
#include "net/http_cache.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "blob/blob.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "tools/file_helpers.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {

namespace asio = boost::asio;

namespace {

constexpr int64_t kExpiry = 3024000;        // 35 days
constexpr int64_t kTileStale = 604800;      // 7 days
constexpr int64_t kImageStale = 86400;      // 1 day
constexpr int64_t kDefaultStale = 3600;     // 1 hour
constexpr int64_t kStaleRetry = 60;         // a stale hit is fresh again for this long

// The refresh keeps a shared account alive until it ends; a context not owned by a shared
// pointer (tests) must outlive the refresh itself.
asio::awaitable<void> http_cache_revalidate(std::shared_ptr<Context> owner, Context* context,
                                            std::string url, Targets targets) {
  Context& ctx = owner ? *owner : *context;
  log_info(ctx, "Fetching stale " + text::quoted(url) + " in background.");
  auto op = http_cache_fetch(ctx, url, targets);
  auto r = co_await std::move(op);
  // Nobody waits for the detached coroutine, so a failed refresh shows up in this warning and is
  // not passed to a caller.
  if (!r) log_warn(ctx, "Failed to revalidate " + text::quoted(url) + ": " + r.error().to_string() + ".");
}

// "context line\n\nCaused by:\n    cause" for a two-level error.
std::string report(const Error& e) {
  const auto& chain = e.chain();
  std::string out(e.outermost());
  if (chain.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain.size(); ++i) out += "\n    " + chain[i];
  }
  return out;
}

}  // namespace

// The first match wins, so the order matters: an image from a tile server gets 7 days and not 1.
// The suffix is looked for at the end of the whole URL, so "app.xdc?v=1" falls through to 1 hour.
// The media type is compared case-sensitively, so "Image/png" does too.
std::pair<int64_t, int64_t> http_cache_timestamps(std::string_view url,
                                                  const std::optional<std::string>& mimetype) {
  const int64_t now = unix_time_now();
  const int64_t expires = now + kExpiry;
  int64_t stale = now + kDefaultStale;
  if (url.ends_with(".xdc")) {
    // Fresh for the full 35 days after storing. Later hits move expires but not stale, so an entry
    // that stays in use does turn stale in the end.
    stale = expires;
  } else if (std::ranges::any_of(kTilePrefixes, [&](std::string_view p) { return url.starts_with(p); })) {
    stale = now + kTileStale;
  } else if (mimetype && mimetype->starts_with("image/")) {
    stale = now + kImageStale;
  }
  return {expires, stale};
}

async::Task<std::optional<CachedResponse>> http_cache_lookup(Context& context, std::string url) {
  const int64_t now = unix_time_now();
  struct Row_ {
    std::string blobname;
    std::optional<std::string> mimetype, encoding;
    int64_t stale = 0;
  };
  // http_cache_store writes "" for a missing media type or charset; this turns it back into no
  // value.
  auto non_empty = [](std::optional<std::string> s) {
    return s && !s->empty() ? s : std::nullopt;
  };
  // The comparison is strict, so a row whose expires equals now is already a miss.
  AV_CO_TRY(auto row, context.sql.query_optional_row(
                          "SELECT blobname, mimetype, encoding, stale\n"
                          "FROM http_cache WHERE url=? AND expires > ?",
                          {url, now}, [&](const Row& r) -> Result<Row_> {
                            Row_ out;
                            AV_TRY(out.blobname, r.get<std::string>(0));
                            AV_TRY(auto m, r.get<std::optional<std::string>>(1));
                            AV_TRY(auto e, r.get<std::optional<std::string>>(2));
                            AV_TRY(out.stale, r.get<int64_t>(3));
                            out.mimetype = non_empty(std::move(m));
                            out.encoding = non_empty(std::move(e));
                            return out;
                          }));
  if (!row) co_return std::optional<CachedResponse>();
  // Strict as well: a body stored at second 1000 with the 1 hour policy is still fresh at 4600 and
  // stale at 4601.
  const bool is_stale = now > row->stale;
  AV_CO_TRY(auto blob, BlobObject::from_name(context, row->blobname));
  // The job carries its own path and file environment, so it does not refer to locals of this
  // coroutine, which may be gone if the wait is cancelled.
  auto job = [env = context.file_env(), path = blob.to_abs_path()] { return read_file(env, path); };
  auto read_op = async::spawn_blocking(std::move(job));
  auto body = co_await std::move(read_op);
  // An unreadable file counts as a miss and the row stays unrenewed; the fetch that follows in
  // http_get_cached replaces it.
  if (!body) {
    Error e = std::move(body).error().context("Failed to read blob for " + text::quoted(url) + " cache entry.");
    log_warn(context, report(e) + ".");
    co_return std::optional<CachedResponse>();
  }
  // Just the expiry is taken from the policy. A hit does not make the body any newer, so a fresh
  // row keeps its stale moment.
  const int64_t expires = http_cache_timestamps(url, row->mimetype).first;
  // Written before the refresh starts, so further hits in the next 60 seconds do not each start
  // another one. If the refresh fails, this also spaces out the retries.
  const int64_t stale = is_stale ? now + kStaleRetry : row->stale;
  AV_CO_CHECK(context.sql.execute("UPDATE http_cache SET expires=?, stale=? WHERE url=?",
                                  {expires, stale, url}));
  CachedResponse out{BlobResponse{std::move(*body), std::move(row->mimetype), std::move(row->encoding)},
                     is_stale};
  co_return std::optional(std::move(out));
}

Result<void> http_cache_store(Context& context, std::string_view url,
                              const BlobResponse& response) {
  // The blob is created before the row, so a failure here leaves no row that names a body which
  // was not stored.
  AV_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(context, response.blob, ""));
  auto [expires, stale] = http_cache_timestamps(url, response.mimetype);
  AV_CHECK(context.sql.execute(
      "INSERT OR REPLACE INTO http_cache (url, expires, stale, blobname, mimetype, encoding) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {std::string(url), expires, stale, blob.as_name(), response.mimetype.value_or(""),
       response.encoding.value_or("")}));
  return ok();
}

async::Task<BlobResponse> http_cache_fetch(Context& context, std::string url, Targets targets) {
  auto op = fetch_url(context, url, kDefaultBodyLimit, targets);
  AV_CO_TRY(auto response, co_await std::move(op));
  log_info(context, "Inserting " + text::quoted(url) + " into cache.");
  // Writing the file blocks; the job owns what it reads, as a cancelled wait leaves it running.
  auto kept = std::make_shared<BlobResponse>(std::move(response));
  auto job = [&context, url, kept] { return http_cache_store(context, url, *kept); };
  auto store_op = async::spawn_blocking(std::move(job));
  AV_CO_CHECK(co_await std::move(store_op));
  // The job has ended by now, so the body can be moved out of the shared response without
  // disturbing it.
  co_return std::move(*kept);
}

async::Task<BlobResponse> http_get_cached(Context& context, std::string url, Targets targets) {
  auto lookup = http_cache_lookup(context, url);
  AV_CO_TRY(auto hit, co_await std::move(lookup));
  if (hit) {
    log_info(context, "Returning " + text::quoted(url) + " from cache.");
    if (hit->is_stale) {
      auto ex = co_await asio::this_coro::executor;
      // Gives null where no shared pointer owns the context; shared_from_this would throw there.
      auto owner = context.weak_from_this().lock();
      asio::co_spawn(ex, http_cache_revalidate(std::move(owner), &context, url, targets), asio::detached);
    }
    co_return std::move(hit->response);
  }
  log_info(context, "Not found " + text::quoted(url) + " in cache, fetching.");
  auto fetch = http_cache_fetch(context, url, targets);
  co_return co_await std::move(fetch);
}

async::Task<std::string> http_get_cached_text(Context& context, std::string url) {
  auto op = http_get_cached(context, std::move(url));
  AV_CO_TRY(auto r, co_await std::move(op));
  // The declared charset is not consulted, so ISO-8859-1 letters beyond ASCII usually come out as
  // replacement characters.
  co_return text::repair_utf8(std::string_view(reinterpret_cast<const char*>(r.blob.data()), r.blob.size()));
}

}  // namespace avelin::net
