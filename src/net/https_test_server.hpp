// A loopback HTTPS server of the tests' own, trusted through a test CA, whose answers come
// from a handler of the test.
#pragma once

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "net/tls.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::net::test_server {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// A background thread runs io_ while the test itself acts as the client. A connection carries one
// request: handshake, one read, one handler call, one answer, then it is dropped. The handler runs
// on the server thread, so state it shares with the test needs its own synchronisation.
class HttpsServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  HttpsServer(std::string host, Handler handler)
      : host_(std::move(host)), handler_(std::move(handler)), pki_(stream::testing::make_test_pki({host_})) {
    add_trusted_root_for_tests(pki_.ca_pem);
    ctx_.use_certificate_chain(boost::asio::buffer(pki_.cert_pem));
    ctx_.use_private_key(boost::asio::buffer(pki_.key_pem), boost::asio::ssl::context::pem);
    port_ = acc_.local_endpoint().port();
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    // Started last, once the certificate is loaded and the accept loop is queued; with nothing
    // queued, run() would return at once.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpsServer() {
    // stop() makes run() return without waiting for open connections. The join has to finish
    // before the members go, since the coroutines use them.
    io_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "https://" + host_ + ":" + std::to_string(port_) + std::string(path);
  }
  uint16_t port() const { return port_; }
  std::atomic<int> requests{0};
  // The last request, for the test to look at once the answer arrived.
  HttpRequest last() {
    std::lock_guard g(lock_);
    return last_;
  }

 private:
  boost::asio::awaitable<void> accept() {
    namespace asio = boost::asio;
    for (;;) {
      auto [ec, s] = co_await acc_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket s) {
    namespace asio = boost::asio;
    // A failed handshake, read or write, or a std::exception from the handler, ends this
    // connection alone; the accept loop goes on.
    try {
      asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(s), ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buf;
      HttpRequest req;
      co_await http::async_read(tls, buf, req, asio::use_awaitable);
      {
        std::lock_guard g(lock_);
        // Stored before the handler runs, so last() has the request even when the handler throws.
        last_ = req;
      }
      HttpResponse res{http::status::ok, 11};
      handler_(req, res);
      res.prepare_payload();
      // Counted before the write, so a test that holds the answer already sees it included.
      ++requests;
      co_await http::async_write(tls, res, asio::use_awaitable);
    } catch (const std::exception&) {
    }
  }

  // Declared before pki_, whose initialiser reads it.
  std::string host_;
  Handler handler_;
  stream::testing::TestPki pki_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  // Port 0 lets the system pick a free port, which the constructor reads back.
  boost::asio::ip::tcp::acceptor acc_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  HttpRequest last_;
};

}  // namespace avelin::net::test_server
