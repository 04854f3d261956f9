// The tests' own loopback HTTPS server, trusted through a test CA: its answers come from a
// handler of the test, or from a set of documents by path (`DocumentServer`).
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
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "async/task_fwd.hpp"
#include "net/tls.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::testing {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// Runs an `io_context` on one thread of its own, started by the constructor and joined by the
// destructor. Each accepted connection gets its own coroutine, which reads one request, lets the
// handler fill in the answer, writes it and ends. The handler runs on that server thread, so data
// it shares with the test needs a lock or an atomic.
class HttpsServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  HttpsServer(std::string host, Handler handler)
      : host_(std::move(host)),
        handler_(std::move(handler)),
        pki_(stream::testing::make_test_pki({host_})) {
    net::add_trusted_root_for_tests(pki_.ca_pem);
    ctx_.use_certificate_chain(boost::asio::buffer(pki_.cert_pem));
    ctx_.use_private_key(boost::asio::buffer(pki_.key_pem), boost::asio::ssl::context::pem);
    port_ = acc_.local_endpoint().port();
    // Only queues the coroutine: it first runs inside `run()`. It has to be queued before the
    // thread starts, as `run()` returns at once when there is no work.
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpsServer() {
    // Makes `run()` return without waiting for open connections; the join then ensures no
    // coroutine is still using the members when they are destroyed.
    io_.stop();
    thread_.join();
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string base() const { return "https://" + host_ + ":" + std::to_string(port_); }
  std::string url(std::string_view path) const { return base() + std::string(path); }
  uint16_t port() const { return port_; }
  // Requests answered so far.
  std::atomic<int> requests{0};
  // The last request, for the test to look at once the answer arrived.
  HttpRequest last() {
    std::lock_guard g(lock_);
    return last_;
  }

 private:
  async::Awaitable<void> accept() {
    namespace asio = boost::asio;
    for (;;) {
      auto [ec, s] = co_await acc_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }
  async::Awaitable<void> serve(boost::asio::ip::tcp::socket s) {
    namespace asio = boost::asio;
    try {
      asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(s), ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buf;
      HttpRequest req;
      co_await http::async_read(tls, buf, req, asio::use_awaitable);
      {
        // Held for the copy only, so a handler may itself call `last()`.
        std::lock_guard g(lock_);
        last_ = req;
      }
      HttpResponse res{http::status::ok, 11};
      handler_(req, res);
      // Sets the length header from the body, so it has to follow the handler.
      res.prepare_payload();
      // Counted before the write, so a client holding its answer is already included. A handler
      // that throws a `std::exception` skips both the count and the answer.
      ++requests;
      co_await http::async_write(tls, res, asio::use_awaitable);
    } catch (const std::exception&) {
    }
  }

  std::string host_;
  Handler handler_;
  stream::testing::TestPki pki_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  // Port 0 lets the system pick a free port, which the constructor reads back into `port_`.
  boost::asio::ip::tcp::acceptor acc_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  HttpRequest last_;
};

inline constexpr const char* kDocumentHost = "docs.example.test";

// Serves XML documents by path (the query is ignored); other paths answer 404.
class DocumentServer {
 public:
  DocumentServer() : server_(kDocumentHost, [this](const HttpRequest& req, HttpResponse& res) {
    std::string path(req.target());
    // "/a.xml?x=1" becomes "/a.xml"; without a '?', `find` gives `npos` and the whole target
    // stays.
    path = path.substr(0, path.find('?'));
    std::lock_guard lock(mutex_);
    auto it = docs_.find(path);
    if (it == docs_.end()) {
      res.result(http::status::not_found);
      return;
    }
    res.set(http::field::content_type, "text/xml");
    res.body() = it->second;
  }) {}
  std::string base() const { return server_.base(); }
  // Replaces any document already at that path; later requests get the new body.
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    docs_[path] = std::move(body);
  }
  // Includes requests answered with 404.
  int requests() const { return server_.requests; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> docs_;
  HttpsServer server_;  // last: stops before the documents go
};

}  // namespace avelin::testing
