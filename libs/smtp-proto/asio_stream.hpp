// A Stream over any Asio byte stream with async_read_some and async_write_some (a TCP
// socket, most often). TLS goes through tls.hpp, which works over any Stream.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "smtp-proto/stream.hpp"

namespace avelin::smtp_proto {

template <class S>
class AsioStream final : public Stream {
 public:
  explicit AsioStream(S s) : s_(std::move(s)) {}

  boost::asio::any_io_executor get_executor() override { return s_.get_executor(); }

  boost::asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buffer) override {
    namespace asio = boost::asio;
    auto [ec, n] = co_await s_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                               asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return fail("read failed: " + ec.message());
    co_return n;
  }

  boost::asio::awaitable<Result<void>> write_all(std::span<const uint8_t> data) override {
    namespace asio = boost::asio;
    auto [ec, n] = co_await asio::async_write(s_, asio::buffer(data.data(), data.size()),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail("write failed: " + ec.message());
    co_return ok();
  }

  boost::asio::awaitable<void> close() override {
    boost::system::error_code ec;
    if constexpr (requires { s_.shutdown(S::shutdown_both, ec); })
      s_.shutdown(S::shutdown_both, ec);
    if constexpr (requires { s_.close(ec); }) s_.close(ec);
    co_return;
  }

  S& next_layer() { return s_; }

 private:
  S s_;
};

template <class S>
StreamPtr make_stream(S s) {
  return std::make_unique<AsioStream<S>>(std::move(s));
}

}  // namespace avelin::smtp_proto
