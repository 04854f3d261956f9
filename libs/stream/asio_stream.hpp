// Adapts any Boost.Asio byte stream (a TCP socket most often) to Stream. Kept apart from
// stream.hpp so that only code that builds streams includes these Asio headers.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "async/task_fwd.hpp"
#include "stream/stream.hpp"

namespace avelin::stream {

// Owns the Asio object by value. as_tuple makes each operation return its error code instead of
// throwing, so that failures become a Result.
template <class S>
class AsioStream final : public Stream {
 public:
  explicit AsioStream(S s) : s_(std::move(s)) {}
  S& next_layer() { return s_; }

  boost::asio::any_io_executor get_executor() override { return s_.get_executor(); }

  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    namespace asio = boost::asio;
    auto [ec, n] = co_await s_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                               asio::as_tuple(asio::use_awaitable));
    // A peer that drops TLS without a close-notify gives stream_truncated; it is reported like a
    // plain end, as 0 bytes, so callers cannot tell the two apart.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return size_t{0};
    if (ec) co_return fail(StreamErrc::Io, "read failed: " + ec.message());
    co_return n;
  }

  async::Task<> write_all(std::span<const uint8_t> data) override {
    namespace asio = boost::asio;
    auto [ec, n] = co_await asio::async_write(s_, asio::buffer(data.data(), data.size()),
                                              asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return fail(StreamErrc::Io, "write failed: " + ec.message());
    co_return ok();
  }

  async::Awaitable<void> close() override {
    boost::system::error_code ec;
    // The requires checks are made at compile time, so an S without such a member skips that step.
    // Shutdown comes first because it needs a socket that is still open. Errors land in ec and are
    // dropped.
    if constexpr (requires { s_.shutdown(S::shutdown_both, ec); }) s_.shutdown(S::shutdown_both, ec);
    if constexpr (requires { s_.close(ec); }) s_.close(ec);
    co_return;
  }

 private:
  S s_;
};

template <class S>
StreamPtr make_stream(S s) {
  return std::make_unique<AsioStream<S>>(std::move(s));
}

}  // namespace avelin::stream
