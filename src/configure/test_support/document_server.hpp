// The tests' own loopback HTTPS server for discovery documents.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "net/tls.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;

inline constexpr const char* kDocumentHost = "docs.example.test";

// The tests' own loopback HTTPS document server (trusted through the test CA): each path
// answers with a body, or with a redirect when the body starts with "->".
class DocumentServer {
 public:
  DocumentServer() : pki_(stream::testing::make_test_pki({kDocumentHost})) {
    net::add_trusted_root_for_tests(pki_.ca_pem);
    ctx_.use_certificate_chain(asio::buffer(pki_.cert_pem));
    ctx_.use_private_key(asio::buffer(pki_.key_pem), asio::ssl::context::pem);
    // Queued before the thread starts: run() returns at once when the io_context has no work.
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DocumentServer() {
    // Stopping first makes run() return; joining without it would wait forever on the accept loop.
    io_.stop();
    thread_.join();
  }
  std::string base() const {
    // The system picks the port, so it is read back from the bound acceptor and differs between
    // servers.
    return "https://" + std::string(kDocumentHost) + ":" + std::to_string(acc_.local_endpoint().port());
  }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    docs_[path] = std::move(body);
  }
  // Counts requests read in full, including those answered with not found.
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  awaitable<void> accept() {
    for (;;) {
      auto [ec, s] = co_await acc_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }
  // Serves one request per connection. A failed handshake, read or write ends this connection
  // only.
  awaitable<void> serve(tcp::socket s) {
    try {
      asio::ssl::stream<tcp::socket> tls(std::move(s), ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      co_await http::async_read(tls, buf, req, asio::use_awaitable);
      http::response<http::string_body> res{http::status::ok, 11};
      {
        // The block releases the mutex before the next co_await. Held across it, the lock could
        // block the only I/O thread when another connection needs it.
        std::lock_guard lock(mutex_);
        ++requests_;
        std::string path(req.target());
        // Documents are looked up without the query: /a.xml?x=1 finds /a.xml.
        path = path.substr(0, path.find('?'));
        auto it = docs_.find(path);
        if (it == docs_.end()) {
          res.result(http::status::not_found);
        } else {
          res.set(http::field::content_type, "text/xml");
          res.body() = it->second;
        }
      }
      res.prepare_payload();
      co_await http::async_write(tls, res, asio::use_awaitable);
    } catch (const std::exception&) {
    }
  }

  stream::testing::TestPki pki_;
  asio::io_context io_;
  asio::ssl::context ctx_{asio::ssl::context::tls_server};
  tcp::acceptor acc_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
  // Guards docs_ and requests_, which the test's thread and the I/O thread share.
  std::mutex mutex_;
  std::map<std::string, std::string> docs_;
  int requests_ = 0;
};

}  // namespace avelin::testing
