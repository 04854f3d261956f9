/*
 * Opens TCP connections with a deadline and keeps the history of which ones succeeded.
 * tcp_connect_staggered resolves a host, filters the addresses and hands them to a race; each
 * single attempt ends up in connect_on. MailAttempt logs an attempt's start and failure and, on
 * success, stores the history row that load_last_connection_time later reads to rank servers.
 */
#include "net/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task_fwd.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/dns.hpp"
#include "net/logging_stream.hpp"
#include "net/race.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// One attempt on a socket and timer that the caller can reach: closing the socket and
// cancelling the timer ends the attempt at once.
async::Task<std::unique_ptr<TimedStream>> connect_on(tcp::socket& socket, asio::steady_timer& timer,
                                                     tcp::endpoint address) {
  timer.expires_after(kConnectTimeout);
  // as_tuple turns errors into values, so a refused connect finishes the race at once. With
  // exceptions the || would go on waiting for the timer, and the refusal would surface only after
  // the full timeout.
  auto r = co_await (socket.async_connect(address, asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) {
    // The timer finishing first has two meanings: operation_aborted says that the caller cancelled
    // it, anything else that the deadline passed. Closing the socket instead ends the connect side
    // and is reported as a connection failure.
    if (std::get<1>(r) == std::tuple<boost::system::error_code>{asio::error::operation_aborted})
      co_return fail(stream::StreamErrc::Io, "attempt aborted");
    co_return fail(Error::coded(stream::StreamErrc::Timeout, "deadline has elapsed")
                       .context("connection timeout"));
  }
  auto [ec] = std::get<0>(r);
  if (ec) co_return fail(Error::coded(stream::StreamErrc::Io, ec.message()).context("connection failure"));
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return fail(stream::StreamErrc::Io, ec.message());
  // The socket is handed over to the stream, so the caller must not use its own object after a
  // success.
  co_return std::make_unique<TimedStream>(std::move(socket));
}

}  // namespace

// Socket and timer live in this coroutine's frame, which lasts until connect_on is done with its
// references to them.
async::Task<std::unique_ptr<TimedStream>> tcp_connect_one_addr(tcp::endpoint address) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  asio::steady_timer timer(ex);
  co_return co_await connect_on(socket, timer, address);
}

namespace detail {

// Uses the socket and timer stored in the attempt, so whoever holds it can end the connect early.
// The attempt must outlive this task.
async::Task<std::unique_ptr<TimedStream>> connect_attempt(RaceAttempt& a, tcp::endpoint address) {
  co_return co_await connect_on(a.socket, a.timer, address);
}

// Rethrowing is the way to look inside an exception_ptr. e must not be null, since rethrowing a
// null pointer is undefined.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

void MailAttempt::started(const tcp::endpoint& address) const {
  log_info(context, "Attempting " + protocol + " connection to " + host + " (" +
                        endpoint_text(address) + ").");
}

void MailAttempt::failed(const tcp::endpoint& address, const Error& e) const {
  log_warn(context, "Failed to connect to " + host + " (" + endpoint_text(address) + "): " +
                        e.to_string() + ".");
}

Result<void> MailAttempt::succeeded(const tcp::endpoint& address) const {
  const std::string ip = address.address().to_string();
  // The DNS entry depends on cache_dns; the history row below does not.
  if (cache_dns) AV_CHECK(store_dns_cache_entry(context, host, ip));
  return record_connection_success(context, alpn, host, port, ip, unix_time_now());
}

async::Task<std::unique_ptr<TimedStream>> tcp_connect_race(std::vector<tcp::endpoint> addresses) {
  AttemptSteps<std::unique_ptr<TimedStream>> bare;
  auto race = connect_race(std::move(addresses), std::move(bare));
  co_return co_await std::move(race);
}

async::Task<std::unique_ptr<TimedStream>> tcp_connect_staggered(Context& context, std::string host,
                                                                uint16_t port, bool load_cache,
                                                                Targets targets) {
  auto op = resolve_host_cached(context, host, port, "", load_cache);
  AV_CO_TRY(auto resolved, co_await std::move(op));
  // Filters the resolved addresses, not the name, so a host name that points at loopback is
  // refused under PublicOnly. It has to come before the race, which tries whatever it is given.
  AV_CO_TRY(auto addresses, allowed_endpoints(std::move(resolved), targets));
  co_return co_await tcp_connect_race(std::move(addresses));
}

Result<void> record_connection_success(Context& context, std::string_view alpn,
                                       std::string_view host, uint16_t port,
                                       std::string_view addr, int64_t timestamp) {
  // Host, port, protocol name and address together form the key, so a repeated success overwrites
  // the timestamp of its row instead of adding one.
  AV_CHECK(context.sql.execute(
      "INSERT INTO connection_history (host, port, alpn, addr, timestamp) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (host, port, alpn, addr) DO UPDATE SET timestamp=excluded.timestamp",
      {host, port, alpn, addr, timestamp}));
  return ok();
}

// With no address the IFNULL compares addr with itself and matches each row of the server. If two
// addresses have timestamps 100 and 200, the result is 200; naming the first one gives 100.
Result<std::optional<int64_t>> load_last_connection_time(const Context& context,
                                                         std::string_view alpn,
                                                         std::string_view host, uint16_t port,
                                                         std::optional<std::string_view> addr) {
  // The latest row counts: with no address given, several rows match.
  return context.sql.query_value<int64_t>(
      "SELECT timestamp FROM connection_history WHERE host = ? AND port = ? AND alpn = ? "
      "AND addr = IFNULL(?, addr) ORDER BY timestamp DESC LIMIT 1",
      {host, port, alpn, addr});
}

}  // namespace avelin::net
