/*
 * Serves JSON-RPC over WebSocket connections on 127.0.0.1. An accept loop gives each socket a
 * strand of its own and a session coroutine, which checks the upgrade request's headers and then
 * hands the text frames to an endpoint made for that connection. A second coroutine on the same
 * strand takes the endpoint's output and writes it, so reading and writing go on independently.
 * Sessions register in a list shared with stop(), which closes them through it; the mutex covers
 * that list and the stop flag together.
 */
#include "framing/ws_server.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <list>
#include <mutex>

#include "framing/endpoint.hpp"

namespace avelin::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A request or reply bigger than this is refused (a file travels as a path, not as bytes).
constexpr size_t kMaxMessage = 64u << 20;

bool loopback_name(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// "name" or "name:port"; the port, when present, all digits.
bool host_and_port_loopback(std::string_view hp) {
  size_t colon = hp.rfind(':');
  // A colon starts a port only if no ']' follows it. "[::1]" has its last colon inside the
  // brackets and is compared whole, while "[::1]:8080" is cut behind the bracket and
  // "localhost:8080" behind the name.
  if (colon != std::string_view::npos && hp.find(']', colon) == std::string_view::npos) {
    std::string_view port = hp.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    hp = hp.substr(0, colon);
  }
  return loopback_name(hp);
}

using Ws = websocket::stream<tcp::socket>;

}  // namespace

// A request without the header yields an empty string here, which matches no loopback name, so it
// is refused.
bool ws_host_allowed(std::string_view host) { return host_and_port_loopback(host); }

bool ws_origin_allowed(std::string_view origin) {
  if (origin.empty()) return true;  // not a browser page: whoever reaches loopback
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.starts_with(scheme)) return host_and_port_loopback(origin.substr(scheme.size()));
  }
  return false;
}

namespace {

// Has to be owned by a shared_ptr before listen() or stop() runs, because both call
// shared_from_this(). The accept loop and the sessions hold references, so the object outlives its
// owner while one of them runs.
class Server final : public WsServer, public std::enable_shared_from_this<Server> {
 public:
  Server(std::shared_ptr<api::RpcApi> api, asio::io_context::executor_type ex)
      : api_(std::move(api)), ex_(ex), acceptor_(asio::make_strand(ex)) {}

  Result<void> listen(uint16_t port) {
    boost::system::error_code ec;
    tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
    return {};
  }

  uint16_t port() const override { return port_; }
  size_t connections() const override { return open_.load(); }

  void stop() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
    });
    std::list<std::weak_ptr<Ws>> open;
    {
      // Setting the flag and copying the list under one lock leaves no gap: a session that
      // registered earlier is in the copy, and one that comes later sees the flag and ends by
      // itself.
      std::lock_guard lk(mu_);
      stopped_ = true;
      open = sockets_;
    }
    for (auto& w : open) close_socket(w.lock());
  }

 private:
  static void close_socket(const std::shared_ptr<Ws>& ws) {
    if (!ws) return;
    // The close runs on the connection's own strand, because the caller may be on another thread
    // while a read or write is pending there. Closing makes those operations fail, which ends
    // their coroutines. A second close at most sets ec, which is ignored.
    asio::post(ws->get_executor(), [ws] {
      boost::system::error_code ec;
      beast::get_lowest_layer(*ws).shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(*ws).close(ec);
    });
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    for (;;) {
      boost::system::error_code ec;
      auto accept = self->acceptor_.async_accept(asio::make_strand(self->ex_),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      tcp::socket sock = co_await std::move(accept);
      if (ec) {
        // stop() closes the acceptor, which fails the pending accept; that ends the loop, while
        // other errors lead to another try.
        if (!self->acceptor_.is_open()) co_return;
        continue;  // a connection that failed before it was ours
      }
      auto exec = sock.get_executor();
      asio::co_spawn(exec, session(self, std::move(sock)), asio::detached);
    }
  }

  static asio::awaitable<void> refuse(tcp::socket& sock, unsigned version) {
    http::response<http::string_body> res{http::status::forbidden, version};
    res.set(http::field::content_type, "text/plain");
    res.body() = "forbidden\n";
    res.prepare_payload();
    boost::system::error_code ec;
    auto write = http::async_write(sock, res, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(write);
    sock.shutdown(tcp::socket::shutdown_both, ec);
  }

  static asio::awaitable<void> session(std::shared_ptr<Server> self, tcp::socket sock) {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    // An upgrade request has no body. A longer header or any body makes the read fail, and the
    // connection is then dropped without a response.
    parser.body_limit(0);
    auto read = http::async_read(sock, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(read);
    if (ec) co_return;
    http::request<http::string_body> req = parser.release();
    if (!websocket::is_upgrade(req) || !ws_host_allowed(req[http::field::host]) ||
        !ws_origin_allowed(req[http::field::origin])) {
      auto no = refuse(sock, req.version());
      co_await std::move(no);
      co_return;
    }
    // Replies are small and often follow each other closely (an event right after an
    // answer): held back for the peer's delayed acknowledgement, each would wait some 40 ms.
    sock.set_option(tcp::no_delay(true), ec);
    auto ws = std::make_shared<Ws>(std::move(sock));
    ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws->read_message_max(kMaxMessage);
    auto accept = ws->async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(accept);
    if (ec) co_return;
    {
      std::lock_guard lk(self->mu_);
      // The handshake took time, so stop() may have run meanwhile without seeing this socket.
      // Returning drops the last reference to it, which closes it.
      if (self->stopped_) co_return;
      self->sockets_.push_back(ws);
    }
    ++self->open_;
    auto ep = JsonRpcEndpoint::create(self->api_, self->ex_);
    asio::co_spawn(ws->get_executor(), write_replies(ws, ep), asio::detached);
    for (;;) {
      beast::flat_buffer in;
      auto next = ws->async_read(in, asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(next);
      if (ec) break;
      if (!ws->got_text()) continue;  // the protocol is text; binary frames carry nothing of it
      ep->handle_message(beast::buffers_to_string(in.data()));
    }
    // The page went away: its pending requests are cancelled, so what they waited for (the
    // next event) goes to whoever asks next.
    ep->close();
    close_socket(ws);
    auto drained = ep->ended();
    co_await std::move(drained);
    {
      std::lock_guard lk(self->mu_);
      self->sockets_.remove_if([&](const std::weak_ptr<Ws>& w) { return w.lock() == ws; });
    }
    --self->open_;
  }

  // The only writer of the connection: the next message is taken after the previous write has
  // finished, as a Beast stream allows one write at a time, and msg stays alive in this frame
  // until then.
  static asio::awaitable<void> write_replies(std::shared_ptr<Ws> ws, std::shared_ptr<JsonRpcEndpoint> ep) {
    for (;;) {
      auto next = ep->next_output();
      std::optional<std::string> msg = co_await std::move(next);
      if (!msg) co_return;
      ws->text(true);
      boost::system::error_code ec;
      auto write = ws->async_write(asio::buffer(*msg), asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(write);
      if (ec) {
        ep->close();  // nobody reads: the reading side ends on the closed socket
        close_socket(ws);
        co_return;
      }
    }
  }

  std::shared_ptr<api::RpcApi> api_;
  asio::io_context::executor_type ex_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<size_t> open_{0};
  mutable std::mutex mu_;  // never held across a wait
  bool stopped_ = false;
  std::list<std::weak_ptr<Ws>> sockets_;
};

}  // namespace

Result<std::shared_ptr<WsServer>> WsServer::start(std::shared_ptr<api::RpcApi> api,
                                                  asio::io_context::executor_type ex, uint16_t port) {
  auto server = std::make_shared<Server>(std::move(api), ex);
  AV_CHECK_CTX(server->listen(port), "WebSocket server");
  return std::shared_ptr<WsServer>(std::move(server));
}

}  // namespace avelin::rpc
