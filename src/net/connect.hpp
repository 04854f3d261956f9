// Opening TCP connections: one attempt to one address, and the staggered race over all
// addresses of a host name, where the first attempt that succeeds wins and the others are
// cancelled. Also the history of which address last worked.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "net/address_filter.hpp"
#include "net/timed_stream.hpp"

namespace avelin {
class Context;
}

namespace avelin::net {

constexpr std::chrono::seconds kConnectTimeout{60};

// When further attempts start, counted from the start of the race: one more at each mark
// and one more at once whenever an attempt fails.
constexpr std::chrono::milliseconds kStartDelays[] = {std::chrono::milliseconds(300),
                                                      std::chrono::seconds(1),
                                                      std::chrono::seconds(5),
                                                      std::chrono::seconds(10)};

// One attempt: TCP connect within kConnectTimeout, Nagle off, 60-second read and write
// limits afterwards.
async::Task<std::unique_ptr<TimedStream>> tcp_connect_one_addr(
    boost::asio::ip::tcp::endpoint address);

// The race over `addresses` in list order. Runs the attempts on the caller's executor,
// which must not run them in parallel (a strand, as every task of the runtime has). The
// first error in time is the result when all fail.
async::Task<std::unique_ptr<TimedStream>> tcp_connect_race(
    std::vector<boost::asio::ip::tcp::endpoint> addresses);

// Resolves host (resolve_host_cached with the empty label) and races the addresses that
// `targets` allows.
async::Task<std::unique_ptr<TimedStream>> tcp_connect_staggered(Context& context, std::string host,
                                                                uint16_t port, bool load_cache,
                                                                Targets targets = Targets::Any);

// The connection history: the latest successful connection per host, port, label and address.
Result<void> record_connection_success(Context& context, std::string_view alpn,
                                       std::string_view host, uint16_t port,
                                       std::string_view addr, int64_t timestamp);
// The latest time for that address, or with no address the latest of any of the host's.
Result<std::optional<int64_t>> load_last_connection_time(const Context& context,
                                                         std::string_view alpn,
                                                         std::string_view host, uint16_t port,
                                                         std::optional<std::string_view> addr);

}  // namespace avelin::net
