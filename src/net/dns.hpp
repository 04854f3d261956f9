// Name resolution with caches: a process-wide memory cache in front of the system
// resolver (run on the blocking pool with a time limit), the account's persistent
// dns_cache table and a built-in table, merged and ordered by the connection history.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin {
class Context;
}

namespace avelin::net {

using boost::asio::ip::address;
using boost::asio::ip::tcp;

constexpr std::chrono::seconds kDnsTimeout{60};
constexpr int64_t kCacheLifetime = 2592000;  // seconds cached addresses stay usable
constexpr size_t kMaxCachedRows = 50;
constexpr size_t kMaxMergedAddresses = 10;

// A non-empty ordered list of socket addresses for host:port. `alpn` ("imap", "smtp" or "")
// orders fresh answers by the connection history; `load_cache` adds the persistent cache
// and the built-in table as sources.
async::Task<std::vector<tcp::endpoint>> resolve_host_cached(Context& context, std::string host,
                                                            uint16_t port, std::string alpn,
                                                            bool load_cache);

// Records the address actually connected to (nothing for an address literal).
Result<void> store_dns_cache_entry(Context& context, std::string_view host,
                                   std::string_view address);

// The first two fresh addresses, then the cached ones, then the other fresh ones, without
// repeats and at most kMaxMergedAddresses.
std::vector<tcp::endpoint> merge_resolved_and_cached(const std::vector<tcp::endpoint>& fresh,
                                                     const std::vector<tcp::endpoint>& cached);

// The built-in table: host names whose addresses may stand in when the resolver fails and
// the certificate will be checked strictly. It ships empty (no entry could be kept true);
// tests install a table of their own.
using DnsTable = std::map<std::string, std::vector<address>>;
const DnsTable& builtin_dns_table();
void set_builtin_dns_table_for_tests(DnsTable table);

// Replaces the system resolver for some names (tests map their domains to 127.0.0.1
// without touching /etc/hosts): an answer, or none to ask the system resolver.
using ResolverOverride = std::function<std::optional<Result<std::vector<address>>>(std::string_view)>;
void set_resolver_override(ResolverOverride resolver);
void clear_dns_memory_cache();

}  // namespace avelin::net
