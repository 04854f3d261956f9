#include "net/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "context/context.hpp"
#include "net/dns.hpp"

namespace avelin::net {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// One attempt on a socket and timer that the caller can reach: closing the socket and
// cancelling the timer ends the attempt at once.
Task<std::unique_ptr<TimedStream>> connect_on(tcp::socket& socket, asio::steady_timer& timer,
                                              tcp::endpoint address) {
  timer.expires_after(kConnectTimeout);
  auto r = co_await (socket.async_connect(address, asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) {
    if (std::get<1>(r) == std::tuple<boost::system::error_code>{asio::error::operation_aborted})
      co_return fail(stream::StreamErrc::Io, "attempt aborted");
    co_return fail(Error::coded(stream::StreamErrc::Timeout, "deadline has elapsed")
                       .context("connection timeout"));
  }
  auto [ec] = std::get<0>(r);
  if (ec) co_return fail(Error::coded(stream::StreamErrc::Io, ec.message()).context("connection failure"));
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return fail(stream::StreamErrc::Io, ec.message());
  co_return std::make_unique<TimedStream>(std::move(socket));
}

}  // namespace

Task<std::unique_ptr<TimedStream>> tcp_connect_one_addr(tcp::endpoint address) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  asio::steady_timer timer(ex);
  co_return co_await connect_on(socket, timer, address);
}

namespace {

struct Attempt {
  explicit Attempt(asio::any_io_executor ex) : socket(ex), timer(ex) {}
  tcp::socket socket;
  asio::steady_timer timer;
};

struct Race {
  explicit Race(asio::any_io_executor ex) : wake(ex) {}
  asio::steady_timer wake;
  std::vector<std::shared_ptr<Attempt>> attempts;
  std::vector<std::optional<Result<std::unique_ptr<TimedStream>>>> results;
  size_t running = 0;
};

// Aborts attempts still running when the race ends or its caller gives up: their sockets
// close and their timers end, so each ends at once.
struct AbortAll {
  Race& race;
  ~AbortAll() {
    boost::system::error_code ec;
    for (auto& a : race.attempts) {
      a->socket.close(ec);
      a->timer.cancel();
    }
  }
};

awaitable<Result<std::unique_ptr<TimedStream>>> attempt(std::shared_ptr<Attempt> a,
                                                         tcp::endpoint address) {
  co_return co_await connect_on(a->socket, a->timer, address);
}

}  // namespace

Task<std::unique_ptr<TimedStream>> tcp_connect_race(std::vector<tcp::endpoint> addresses) {
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  race->results.resize(addresses.size());
  const auto start = std::chrono::steady_clock::now();
  size_t next = 0;
  size_t marks_passed = 0;
  std::optional<Error> first_error;
  std::optional<Result<std::unique_ptr<TimedStream>>> outcome;
  {
    AbortAll abort{*race};
    size_t handled = 0;
    std::vector<bool> seen(addresses.size(), false);
    bool start_one = true;
    while (!outcome) {
      if (start_one && next < addresses.size()) {
        size_t i = next++;
        auto a = std::make_shared<Attempt>(ex);
        race->attempts.push_back(a);
        ++race->running;
        asio::co_spawn(ex, attempt(a, addresses[i]),
                       [race, i](std::exception_ptr e, Result<std::unique_ptr<TimedStream>> r) {
                         if (e) r = fail("Failed to join task");
                         race->results[i] = std::move(r);
                         --race->running;
                         race->wake.cancel();
                       });
      }
      start_one = false;
      // Finished attempts first, so that one that ended with a timer is seen before it.
      for (size_t i = 0; i < next && !outcome; ++i) {
        if (seen[i] || !race->results[i]) continue;
        seen[i] = true;
        ++handled;
        auto& r = *race->results[i];
        if (r) {
          outcome = std::move(r);
        } else {
          if (!first_error) first_error = r.error();
          start_one = true;
        }
      }
      if (outcome || start_one) continue;
      if (race->running == 0 && next >= addresses.size()) {
        outcome = first_error ? Result<std::unique_ptr<TimedStream>>(fail(*first_error))
                              : fail("No connection attempts were made");
        break;
      }
      auto mark = marks_passed < std::size(kStartDelays)
                      ? start + kStartDelays[marks_passed]
                      : std::chrono::steady_clock::time_point::max();
      race->wake.expires_at(mark);
      co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      if (marks_passed < std::size(kStartDelays) && std::chrono::steady_clock::now() >= mark) {
        ++marks_passed;
        start_one = true;
      }
    }
    (void)handled;
  }
  // Wait until every loser has ended; streams they opened close with their results.
  while (race->running > 0) {
    race->wake.expires_at(std::chrono::steady_clock::time_point::max());
    co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::move(*outcome);
}

Task<std::unique_ptr<TimedStream>> tcp_connect_staggered(const Context& context, std::string host,
                                                         uint16_t port, bool load_cache) {
  auto op = resolve_host_cached(context, host, port, "", load_cache);
  AV_CO_TRY(auto addresses, co_await std::move(op));
  co_return co_await tcp_connect_race(std::move(addresses));
}

Result<void> record_connection_success(const Context& context, std::string_view alpn,
                                       std::string_view host, uint16_t port,
                                       std::string_view addr, int64_t timestamp) {
  AV_CHECK(context.sql.execute(
      "INSERT INTO connection_history (host, port, alpn, addr, timestamp) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (host, port, alpn, addr) DO UPDATE SET timestamp=excluded.timestamp",
      {host, port, alpn, addr, timestamp}));
  return ok();
}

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
