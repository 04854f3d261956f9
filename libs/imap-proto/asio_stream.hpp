// Adapts any Boost.Asio async stream (ip::tcp::socket, ssl::stream<...>, ...) to Stream.
// Kept apart from stream.hpp so that only code that builds streams includes Asio itself.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "imap-proto/error.hpp"
#include "imap-proto/stream.hpp"

namespace avelin::imap_proto {

template <class AsyncStream>
class AsioStream final : public Stream {
 public:
  explicit AsioStream(AsyncStream s) : s_(std::move(s)) {}
  AsyncStream& next_layer() { return s_; }

  boost::asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    auto [ec, n] = co_await s_.async_read_some(
        boost::asio::buffer(buf.data(), buf.size()),
        boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
      co_return size_t{0};
    }
    if (ec) co_return fail(ImapError::Io, ec.message());
    co_return n;
  }
  boost::asio::awaitable<Result<void>> write(std::span<const uint8_t> data) override {
    auto [ec, n] = co_await boost::asio::async_write(
        s_, boost::asio::buffer(data.data(), data.size()),
        boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    (void)n;
    if (ec) co_return fail(ImapError::Io, ec.message());
    co_return ok();
  }
  boost::asio::awaitable<Result<void>> flush() override { co_return ok(); }

 private:
  AsyncStream s_;
};

template <class AsyncStream>
StreamPtr make_stream(AsyncStream s) {
  return std::make_unique<AsioStream<AsyncStream>>(std::move(s));
}

}  // namespace avelin::imap_proto
