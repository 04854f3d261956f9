// A persistent per-account cache in front of the HTTP client's GET: bodies as blob files,
// one http_cache row per URL with its media type and two moments. After `stale` a hit is
// still served and refreshed in the background; after `expires` the row no longer counts.
// Each hit pushes `expires` forward, so entries in use stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "async/task_fwd.hpp"
#include "net/http.hpp"

namespace avelin::net {

// Map-tile servers whose tiles stay fresh for a week.
constexpr std::string_view kTilePrefixes[] = {"https://tile.openstreetmap.org/",
                                              "https://tiles.openfreemap.org/"};

// (expires, stale) for a body of `mimetype` fetched from `url` now.
std::pair<int64_t, int64_t> http_cache_timestamps(std::string_view url,
                                                  const std::optional<std::string>& mimetype);

struct CachedResponse {
  BlobResponse response;
  bool is_stale = false;
};

// The row of `url` with its body, its timestamps renewed; none on a miss or an unreadable
// body file.
async::Task<std::optional<CachedResponse>> http_cache_lookup(Context& context, std::string url);
// GET of `url`, stored under `url` (also after redirects).
async::Task<BlobResponse> http_cache_fetch(Context& context, std::string url,
                                           Targets targets = Targets::Any);
Result<void> http_cache_store(Context& context, std::string_view url,
                              const BlobResponse& response);

// A hit from the cache (starting a background refresh when stale), a miss fetched and stored.
// A hit makes no connection; `targets` holds for the fetch and the refresh.
async::Task<BlobResponse> http_get_cached(Context& context, std::string url,
                                          Targets targets = Targets::Any);
// The body of http_get_cached as UTF-8, invalid sequences replaced.
async::Task<std::string> http_get_cached_text(Context& context, std::string url);

}  // namespace avelin::net
