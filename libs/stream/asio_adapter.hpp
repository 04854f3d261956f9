// The other way round from asio_stream.hpp: any Stream as an Asio async stream, so that
// Asio's TLS and Beast's HTTP run over TCP, a proxy tunnel or a test double alike. A failed
// read or write completes with connection_reset; last_error() keeps our error. Over a bare
// TCP socket the operations go to the socket itself: a coroutine for each TLS record would
// cost more than the record's own work on a fast link.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <utility>

#include "async/task_fwd.hpp"
#include "stream/asio_stream.hpp"
#include "stream/stream.hpp"

namespace avelin::stream {

class AsioAdapter {
  using error_code = boost::system::error_code;
 public:
  using executor_type = boost::asio::any_io_executor;
  using lowest_layer_type = AsioAdapter;

  explicit AsioAdapter(StreamPtr s)
      : s_(std::move(s)), tcp_(dynamic_cast<AsioStream<boost::asio::ip::tcp::socket>*>(s_.get())) {}
  executor_type get_executor() { return s_->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  Stream& stream() { return *s_; }
  const std::optional<Error>& last_error() const { return last_error_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (tcp_) return on_socket(true, first(buffers), std::forward<Token>(token));
    return start(read_op(first(buffers)), std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (tcp_) return on_socket(false, first_const(buffers), std::forward<Token>(token));
    return start(write_op(first_const(buffers)), std::forward<Token>(token));
  }

 private:
  // The socket's own operation, its result told as read_op and write_op tell theirs.
  template <class Buffer, class Token>
  auto on_socket(bool read, Buffer buf, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, size_t)>(
        [this, read](auto handler, Buffer buf) {
          auto ex = boost::asio::get_associated_executor(handler, get_executor());
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto done = boost::asio::bind_cancellation_slot(
              slot, boost::asio::bind_executor(ex, [this, read, h = std::move(handler)](error_code ec,
                                                                                        size_t n) mutable {
                if (ec && ec != boost::asio::error::eof) {
                  last_error_ = Error::coded(StreamErrc::Io, (read ? "read failed: " : "write failed: ") + ec.message());
                  ec = boost::asio::error::connection_reset;
                }
                std::move(h)(ec, n);
              }));
          auto& socket = tcp_->next_layer();
          if constexpr (std::is_same_v<Buffer, boost::asio::mutable_buffer>) {
            socket.async_read_some(buf, std::move(done));
          } else {
            boost::asio::async_write(socket, buf, std::move(done));
          }
        },
        token, buf);
  }

  // Runs one of our coroutines as an Asio operation that completes the caller's handler.
  template <class Token>
  auto start(async::Awaitable<std::pair<error_code, size_t>> op, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, async::Awaitable<std::pair<error_code, size_t>> op) {
          auto ex = boost::asio::get_associated_executor(handler, get_executor());
          // The caller's cancellation reaches our coroutine's wait, so that a read cut short
          // by a race (an IDLE wait, a stopped loop) ends instead of waiting for data.
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          boost::asio::co_spawn(
              get_executor(), std::move(op),
              boost::asio::bind_cancellation_slot(
                  slot, boost::asio::bind_executor(
                            ex, [h = std::move(handler)](std::exception_ptr e,
                                                         std::pair<error_code, size_t> r) mutable {
                              if (e) r = {boost::asio::error::operation_aborted, 0};
                              std::move(h)(r.first, r.second);
                            })));
        },
        token, std::move(op));
  }

  template <class Buffers>
  static boost::asio::mutable_buffer first(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it)
      if (boost::asio::mutable_buffer(*it).size() > 0) return *it;
    return {};
  }
  template <class Buffers>
  static boost::asio::const_buffer first_const(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it)
      if (boost::asio::const_buffer(*it).size() > 0) return *it;
    return {};
  }

  async::Awaitable<std::pair<error_code, size_t>> read_op(boost::asio::mutable_buffer buf) {
    if (buf.size() == 0) co_return std::pair<error_code, size_t>{};
    auto r = co_await s_->read_some(std::span(static_cast<uint8_t*>(buf.data()), buf.size()));
    if (!r) {
      last_error_ = r.error();
      co_return std::pair<error_code, size_t>{boost::asio::error::connection_reset, 0};
    }
    if (*r == 0) co_return std::pair<error_code, size_t>{boost::asio::error::eof, 0};
    co_return std::pair<error_code, size_t>{error_code{}, *r};
  }

  async::Awaitable<std::pair<error_code, size_t>> write_op(boost::asio::const_buffer buf) {
    auto r = co_await s_->write_all(std::span(static_cast<const uint8_t*>(buf.data()), buf.size()));
    if (!r) {
      last_error_ = r.error();
      co_return std::pair<error_code, size_t>{boost::asio::error::connection_reset, 0};
    }
    co_return std::pair<error_code, size_t>{error_code{}, buf.size()};
  }

  StreamPtr s_;
  AsioStream<boost::asio::ip::tcp::socket>* tcp_;  // s_ when it is a bare TCP socket
  std::optional<Error> last_error_;
};

}  // namespace avelin::stream
