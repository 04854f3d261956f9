/*
 * Wraps a stream so that the byte counts and the peer address are at hand when a read fails.
 * create() looks up the peer once and builds nothing without it; after that read_some and
 * write_all pass their calls to the inner stream and add up the bytes of those that succeed. A
 * read error not explained by a cancellation goes to the log and, as a warning event, to the
 * account. The caller gets the inner result unchanged either way.
 */
#include "net/logging_stream.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/task_fwd.hpp"
#include "base/log.hpp"
#include "net/timed_stream.hpp"

namespace avelin::net {

namespace {

// Stops at the maximum instead of wrapping: with total at UINT64_MAX - 3, adding 5 gives
// UINT64_MAX, not 1.
void add_saturating(uint64_t& total, uint64_t n) {
  total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
}

}  // namespace

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& e) {
  const std::string ip = e.address().to_string();
  return (e.address().is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(e.port());
}

Result<std::unique_ptr<LoggingStream>> LoggingStream::create(stream::StreamPtr inner,
                                                             uint32_t account_id, Events events) {
  // A null inner takes the same error path as a stream without a TimedStream.
  auto* timed = inner ? timed_stream_of(*inner) : nullptr;
  Result<boost::asio::ip::tcp::endpoint> peer =
      timed ? timed->peer_addr() : Result<boost::asio::ip::tcp::endpoint>(fail("no TCP stream below"));
  if (!peer) {
    return fail(std::move(peer).error().context("Attempt to create LoggingStream over an unconnected stream"));
  }
  return std::unique_ptr<LoggingStream>(new LoggingStream(std::move(inner), account_id, std::move(events), *peer));
}

async::Task<size_t> LoggingStream::read_some(std::span<uint8_t> buf) {
  auto r = co_await inner_->read_some(buf);
  if (r) {
    add_saturating(metrics_.total_read, *r);
    co_return r;
  }
  // A read cut short because its task was asked to stop (an IDLE wait that another event
  // won, a loop that stops) ends with the error too, and is no failure of the stream.
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none) co_return r;
  std::string text = fmt::format("Read error on stream {} after reading {} and writing {} bytes: {}.",
                                 endpoint_text(peer_), metrics_.total_read, metrics_.total_written,
                                 r.error().to_string());
  // Logged first, since the event then takes the text over.
  plog::warn(text);
  events_.emit(Event{account_id_, event::Warning{std::move(text)}});
  co_return r;
}

async::Task<void> LoggingStream::write_all(std::span<const uint8_t> data) {
  auto r = co_await inner_->write_all(data);
  // A failed write adds nothing, even if part of the data went out.
  if (r) add_saturating(metrics_.total_written, data.size());
  co_return r;
}

}  // namespace avelin::net
