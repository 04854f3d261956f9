/*
 * Turns a host name into an ordered list of endpoints. resolve_host_cached asks
 * resolve_host_with_timeout, which answers from the process-wide memory cache or waits for
 * system_resolve on the blocking pool. Fresh answers are written to the account's dns_cache table,
 * sorted by connection history and, if the caller allows it, merged with cached rows and the
 * built-in table. A failed lookup is only logged; the call fails when no source yields an address
 * or a database read fails. The memory cache has its own lock, while hooks_lock guards the
 * replaceable resolver and table.
 */
#include "net/dns.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <mutex>
#include <shared_mutex>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/connect.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Shared by all accounts of the process and keyed by host alone, since the addresses don't depend
// on the port. Entries have no expiry time; each hit starts a refresh that replaces them.
struct MemoryCache {
  std::shared_mutex lock;
  std::map<std::string, std::vector<address>> entries;
};
MemoryCache& memory_cache() {
  static MemoryCache c;
  return c;
}

// The statics are built on first use, and the language makes that initialization thread-safe.
std::mutex& hooks_lock() {
  static std::mutex m;
  return m;
}
ResolverOverride& resolver_override() {
  static ResolverOverride r;
  return r;
}
DnsTable& table_storage() {
  // Deliberately empty: the addresses of providers' servers change, and a stale entry
  // would only ever be used where the certificate is checked strictly anyway.
  static DnsTable t;
  return t;
}

// Blocks the calling thread, so coroutines reach it through resolve_blocking. The order matters:
// the override is asked first, then address literals are answered directly, and only real names go
// to getaddrinfo.
Result<std::vector<address>> system_resolve(const std::string& host, uint16_t port) {
  {
    // The override runs with this lock held. It must not call the setters below, which take the
    // same non-recursive mutex.
    std::lock_guard g(hooks_lock());
    if (auto& o = resolver_override()) {
      if (auto answer = o(host)) return std::move(*answer);
    }
  }
  boost::system::error_code ec;
  // The overload with an error code is used because failing to parse is the normal case here: it
  // means that host is a name.
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<address>{literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return fail(Error(gai_strerror(rc)).context("DNS lookup failure"));
  std::vector<address> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      // The socket structure holds the address in network byte order, address_v4 expects a number
      // in host order.
      out.push_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
    } else if (a->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::copy_n(sin6->sin6_addr.s6_addr, 16, b.begin());
      // The scope id names the interface of a link-local address, which can't be reached without
      // it.
      out.push_back(asio::ip::address_v6(b, sin6->sin6_scope_id));
    }
  }
  freeaddrinfo(res);
  return out;
}

async::Task<std::vector<address>> resolve_blocking(std::string host, uint16_t port) {
  // The job owns copies of its arguments because it runs on another thread and must not depend on
  // this coroutine's frame.
  auto job = [host, port] { return system_resolve(host, port); };
  auto op = async::spawn_blocking(std::move(job));
  co_return co_await std::move(op);
}

// Replaces the whole list instead of adding to it, so addresses that the resolver no longer
// returns drop out.
void remember(const std::string& host, std::vector<address> list) {
  auto& c = memory_cache();
  std::unique_lock g(c.lock);
  c.entries[host] = std::move(list);
}

// Holds the context only weakly: a refresh never keeps an account alive, and a context not
// owned by a shared pointer (as in tests) gets its refresh without the warning.
awaitable<void> revalidate(std::weak_ptr<const Context> weak, std::string host, uint16_t port) {
  auto op = resolve_blocking(host, port);
  auto r = co_await std::move(op);
  // On failure the old entry stays, so later lookups still get an answer from memory.
  if (r) {
    remember(host, std::move(*r));
  } else if (auto ctx = weak.lock()) {
    log_warn(*ctx, fmt::format("Failed to revalidate results for {}: {}.", host, r.error().to_string()));
  }
}

// A hit is returned at once, even if it is old, and refreshed in the background for the next
// caller. Only a miss waits for the resolver, for at most kDnsTimeout.
async::Task<std::vector<address>> resolve_host_with_timeout(const Context& context,
                                                            std::string host, uint16_t port) {
  // The list is copied out so that the lock is released before the first co_await. A coroutine may
  // resume on another thread, and a shared_mutex must be unlocked by the thread that locked it.
  std::optional<std::vector<address>> hit;
  {
    auto& c = memory_cache();
    std::shared_lock g(c.lock);
    if (auto it = c.entries.find(host); it != c.entries.end()) hit = it->second;
  }
  if (hit) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, revalidate(context.weak_from_this(), host, port), asio::detached);
    log_info(context, fmt::format("Using memory-cached DNS resolution for {}.", host));
    co_return std::move(*hit);
  }
  log_info(context, fmt::format(
                        "No memory-cached DNS resolution for {} available, waiting for the resolver.",
                        host));
  auto op = async::with_timeout(kDnsTimeout, resolve_blocking(host, port));
  auto r = co_await std::move(op);
  if (!r) {
    if (r.error().is(async::AsyncError::Timeout))
      co_return fail(Error("deadline has elapsed").context("DNS lookup timeout"));
    // Adds the outer layer of the message, as in "DNS lookup with memory cache failure: DNS lookup
    // failure: no such host".
    co_return fail(std::move(r.error()).context("DNS lookup with memory cache failure"));
  }
  remember(host, *r);
  co_return std::move(*r);
}

}  // namespace

const DnsTable& builtin_dns_table() { return table_storage(); }

void set_builtin_dns_table_for_tests(DnsTable table) {
  std::lock_guard g(hooks_lock());
  table_storage() = std::move(table);
}

void set_resolver_override(ResolverOverride resolver) {
  std::lock_guard g(hooks_lock());
  resolver_override() = std::move(resolver);
}

void clear_dns_memory_cache() {
  auto& c = memory_cache();
  std::unique_lock g(c.lock);
  c.entries.clear();
}

std::vector<tcp::endpoint> merge_resolved_and_cached(const std::vector<tcp::endpoint>& fresh,
                                                     const std::vector<tcp::endpoint>& cached) {
  std::vector<tcp::endpoint> out;
  for (size_t i = 0; i < fresh.size() && i < 2; ++i) out.push_back(fresh[i]);
  auto add = [&](const tcp::endpoint& e) {
    // The limit cuts from the end of the order. With 5 fresh and 10 other cached addresses the
    // result is 2 fresh and 8 cached, and the remaining 3 fresh ones find no place.
    if (out.size() >= kMaxMergedAddresses) return;
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  };
  for (const auto& e : cached) add(e);
  for (size_t i = 2; i < fresh.size(); ++i) add(fresh[i]);
  return out;
}

Result<void> store_dns_cache_entry(Context& context, std::string_view host,
                                   std::string_view addr) {
  // A host that is itself an address needs no cache row.
  if (addr == host) return ok();
  // A known pair only gets a new timestamp, which restarts its lifetime.
  AV_CHECK(context.sql.execute(
      "INSERT INTO dns_cache (hostname, address, timestamp) VALUES (?, ?, ?) "
      "ON CONFLICT (hostname, address) DO UPDATE SET timestamp=excluded.timestamp",
      {host, addr, unix_time_now()}));
  return ok();
}

async::Task<std::vector<tcp::endpoint>> resolve_host_cached(Context& context, std::string host,
                                                            uint16_t port, std::string alpn,
                                                            bool load_cache) {
  // Read once, so that all rows of this call carry the same time and the expiry check below uses
  // it too.
  const int64_t now = unix_time_now();
  std::vector<tcp::endpoint> fresh;
  {
    auto op = resolve_host_with_timeout(context, host, port);
    auto r = co_await std::move(op);
    // Kept apart from the lookup result: a database error while storing is treated like a failed
    // lookup. The fresh addresses are then dropped and the caches may still answer.
    Result<void> stored = ok();
    if (r) {
      for (const auto& a : *r) {
        std::string text = a.to_string();
        if (text != host) {
          log_info(context, fmt::format("Resolved {} into {}.", host, text));
          auto done = context.sql.execute(
              "INSERT INTO dns_cache (hostname, address, timestamp) VALUES (?, ?, ?) "
              "ON CONFLICT (hostname, address) DO UPDATE SET timestamp=excluded.timestamp",
              {std::string_view(host), std::string_view(text), now});
          if (!done) {
            stored = fail(std::move(done.error()));
            break;
          }
        }
        fresh.emplace_back(a, port);
      }
    }
    if (!r || !stored) {
      const Error& e = !r ? r.error() : stored.error();
      log_warn(context, fmt::format("DNS resolution for {}:{} failed: {}.", host, port, e.to_string()));
      fresh.clear();
    }
  }

  if (!alpn.empty() && !fresh.empty()) {
    std::vector<std::pair<std::optional<int64_t>, tcp::endpoint>> keyed;
    for (const auto& e : fresh) {
      std::string text = e.address().to_string();
      // Unlike a failed store above, an error while reading the history ends the whole call.
      AV_CO_TRY(auto t, load_last_connection_time(context, alpn, host, port, std::string_view(text)));
      keyed.emplace_back(t, e);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first && b.first) return *a.first > *b.first;
      return a.first.has_value() && !b.first.has_value();
    });
    for (size_t i = 0; i < keyed.size(); ++i) fresh[i] = keyed[i].second;
  }

  std::vector<tcp::endpoint> result;
  if (!load_cache) {
    result = std::move(fresh);
  } else {
    // The left join keeps addresses that were never connected to; they are ordered by the time
    // they were cached, the others by their last success. A row whose age has reached
    // kCacheLifetime (2592000 seconds, 30 days) is left out.
    AV_CO_TRY(auto rows,
              context.sql.query_list(
                  "SELECT dns_cache.address FROM dns_cache LEFT JOIN connection_history ON "
                  "dns_cache.hostname = connection_history.host AND dns_cache.address = "
                  "connection_history.addr AND connection_history.port = ? AND "
                  "connection_history.alpn = ? WHERE dns_cache.hostname = ? AND ? < "
                  "dns_cache.timestamp + ? ORDER BY IFNULL(connection_history.timestamp, "
                  "dns_cache.timestamp) DESC LIMIT 50",
                  {port, std::string_view(alpn), std::string_view(host), now, kCacheLifetime},
                  [](const auto& row) { return row.template get<std::string>(0); }));
    std::vector<tcp::endpoint> cached;
    for (const auto& text : rows) {
      boost::system::error_code ec;
      auto a = asio::ip::make_address(text, ec);
      if (ec) {
        log_warn(context, fmt::format("Failed to parse cached address {}: {}.", text, ec.message()));
        // One unreadable row costs only itself, not the whole lookup.
        continue;
      }
      cached.emplace_back(a, port);
    }
    {
      // Held during the whole search, since the setter may replace the table from another thread.
      std::lock_guard g(hooks_lock());
      const auto& table = table_storage();
      if (auto it = table.find(host); it != table.end()) {
        for (const auto& a : it->second) {
          tcp::endpoint e(a, port);
          if (std::find(cached.begin(), cached.end(), e) == cached.end()) cached.push_back(e);
        }
      }
    }
    // After a failed lookup fresh is empty, and the result is simply the first ten cached
    // addresses.
    result = merge_resolved_and_cached(fresh, cached);
  }
  if (result.empty())
    co_return fail(fmt::format(
        "Could not find DNS resolutions for {}:{}. Check server hostname and your network", host,
        port));
  co_return result;
}

}  // namespace avelin::net
