/*
 * Runs socket operations against a deadline. A read or write with a limit races the socket against
 * expire(), and whichever finishes first cancels the other; without a limit the socket is awaited
 * alone. set_read_timeout moves the deadline of a read in progress by waking its timer. An
 * AbortHandle and its stream are linked both ways, so either may go first. Nothing here takes a
 * lock, so calls on one stream must not run in parallel.
 */
#include "net/timed_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/task_fwd.hpp"

namespace avelin::net {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

// Ends when the watch's deadline has passed; a changed limit (the timer cancelled by
// set_read_timeout) waits again for the new deadline. Returns early when cancelled
// because the operation it watches completed.
awaitable<void> expire(TimedStream::Watch& w) {
  for (;;) {
    w.timer.expires_at(w.deadline);
    (void)co_await w.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto cs = co_await asio::this_coro::cancellation_state;
    // The timer wait ends the same way for a moved deadline as for a finished socket operation.
    // Only the second sets the coroutine's cancellation state, so this check tells them apart and
    // must come before looping.
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    if (std::chrono::steady_clock::now() >= w.deadline) co_return;
  }
}

}  // namespace

// The timers take their executor from socket_, not from the moved-from parameter, so socket_ has
// to stay declared before both watches.
TimedStream::TimedStream(asio::ip::tcp::socket socket, Limit read, Limit write)
    : socket_(std::move(socket)),
      read_{read, asio::steady_timer(socket_.get_executor()), {}},
      write_{write, asio::steady_timer(socket_.get_executor()), {}} {}

TimedStream::~TimedStream() {
  // The handle may outlive the stream; with the pointer cleared, a later abort() only sets its
  // flag.
  if (handle_) handle_->stream = nullptr;
}

void AbortHandle::abort() {
  // Set even without a stream, so that an abort arriving before attach() is remembered and carried
  // out there.
  aborted = true;
  if (!stream) return;
  boost::system::error_code ec;
  stream->socket().close(ec);
}

void TimedStream::attach(std::shared_ptr<AbortHandle> handle) {
  if (handle_) handle_->stream = nullptr;
  handle_ = std::move(handle);
  if (!handle_) return;
  handle_->stream = this;
  if (handle_->aborted) handle_->abort();
}

async::Task<size_t> TimedStream::read_some(std::span<uint8_t> buf) {
  boost::system::error_code avail_ec;  // a closed socket has nothing available
  // Bytes that have already arrived are read without starting a timer.
  if (socket_.available(avail_ec) > 0 || !read_.limit) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    // End of stream is a success with 0 bytes, so callers must test for 0 and not wait for an
    // error.
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return fail(stream::StreamErrc::Io, "read failed: " + ec.message());
    co_return n;
  }
  read_.deadline = std::chrono::steady_clock::now() + *read_.limit;
  read_.waiting = true;
  // as_tuple turns socket errors into values, so a failed read also finishes the race and arrives
  // as index 0; index 1 means the deadline passed.
  auto r = co_await (socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                             asio::as_tuple(asio::use_awaitable)) ||
                     expire(read_));
  read_.waiting = false;
  if (r.index() == 1) co_return fail(stream::StreamErrc::Timeout, "read timed out");
  auto [ec, n] = std::get<0>(r);
  if (ec == asio::error::eof) co_return size_t{0};
  if (ec) co_return fail(stream::StreamErrc::Io, "read failed: " + ec.message());
  co_return n;
}

async::Task<void> TimedStream::write_all(std::span<const uint8_t> data) {
  if (!write_.limit) {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                                              asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return fail(stream::StreamErrc::Io, "write failed: " + ec.message());
    co_return ok();
  }
  // Each partial write that has to wait gets the whole limit.
  while (!data.empty()) {
    // With a 60-second limit, a large write may take minutes in all, as long as some bytes go out
    // within each 60 seconds.
    write_.deadline = std::chrono::steady_clock::now() + *write_.limit;
    auto r = co_await (socket_.async_write_some(asio::buffer(data.data(), data.size()),
                                                asio::as_tuple(asio::use_awaitable)) ||
                       expire(write_));
    if (r.index() == 1) co_return fail(stream::StreamErrc::Timeout, "write timed out");
    auto [ec, n] = std::get<0>(r);
    if (ec) co_return fail(stream::StreamErrc::Io, "write failed: " + ec.message());
    data = data.subspan(n);
  }
  co_return ok();
}

awaitable<void> TimedStream::close() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  co_return;
}

void TimedStream::set_read_timeout(Limit limit) {
  read_.limit = limit;
  if (!read_.waiting) return;
  read_.deadline = limit ? std::chrono::steady_clock::now() + *limit
                         : std::chrono::steady_clock::time_point::max();
  // Wakes expire(), which loops onto the new deadline; the read itself goes on. A read begun with
  // 60 s and changed to 300 ms after 10 s times out at about 10.3 s.
  read_.timer.cancel();
}

Result<asio::ip::tcp::endpoint> TimedStream::peer_addr() const {
  boost::system::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (ec) return fail(stream::StreamErrc::Io, ec.message());
  return ep;
}

// Goes inwards layer by layer from `s` itself. The result is not owned and is null when no layer
// is a TimedStream.
TimedStream* timed_stream_of(Stream& s) {
  Stream* at = &s;
  while (at) {
    if (auto* t = dynamic_cast<TimedStream*>(at)) return t;
    at = stream::inner_of(*at);
  }
  return nullptr;
}

}  // namespace avelin::net
