#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "net/dns.hpp"
#include "net/tls.hpp"
#include "stream_testing/run.hpp"
#include "stream_testing/tls_fixture.hpp"
#include "test_support/test_context.hpp"

namespace avelin::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;
using stream::testing::run;

constexpr const char* kHost = "files.example.test";

// A loopback HTTPS server of the test's own, trusted through a test CA, whose paths
// answer as the cases need.
class Server {
 public:
  Server() : pki_(stream::testing::make_test_pki({kHost})) {
    add_trusted_root_for_tests(pki_.ca_pem);
    ctx_.use_certificate_chain(asio::buffer(pki_.cert_pem));
    ctx_.use_private_key(asio::buffer(pki_.key_pem), asio::ssl::context::pem);
    port_ = acc_.local_endpoint().port();
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    io_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "https://" + std::string(kHost) + ":" + std::to_string(port_) + std::string(path);
  }
  uint16_t port() const { return port_; }
  std::atomic<int> requests{0};
  std::string last_host;

 private:
  awaitable<void> accept() {
    for (;;) {
      auto [ec, s] = co_await acc_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }
  awaitable<void> serve(tcp::socket s) {
    try {
      asio::ssl::stream<tcp::socket> tls(std::move(s), ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      co_await http::async_read(tls, buf, req, asio::use_awaitable);
      ++requests;
      last_host = std::string(req[http::field::host]);
      http::response<http::string_body> res{http::status::ok, 11};
      std::string path(req.target());
      if (path == "/ok") {
        res.set(http::field::content_type, "text/html; charset=utf-8");
        res.body() = "hello";
      } else if (path == "/png") {
        res.set(http::field::content_type, "image/png");
        res.body() = "png";
      } else if (path == "/none") {
        res.body() = "x";
      } else if (path == "/rel") {
        res.result(http::status::found);
        res.set(http::field::location, "ok");
      } else if (path == "/abs") {
        res.result(http::status::moved_permanently);
        res.set(http::field::location, url("/png"));
      } else if (path == "/down") {
        res.result(http::status::found);
        res.set(http::field::location, "http://" + std::string(kHost) + ":" + std::to_string(port_) + "/ok");
      } else if (path == "/loop") {
        res.result(http::status::found);
        res.set(http::field::location, "/loop");
      } else if (path == "/noloc") {
        res.result(http::status::not_modified);
      } else if (path == "/big") {
        res.body() = std::string(kDefaultBodyLimit + 1, 'b');
      } else if (path == "/form") {
        res.result(http::status::bad_request);
        res.body() = req.body();
      } else {
        res.result(http::status::not_found);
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
  uint16_t port_ = 0;
  std::thread thread_;
};

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    set_resolver_override([](std::string_view h) -> std::optional<Result<std::vector<address>>> {
      if (h == kHost) return std::vector<address>{asio::ip::make_address("127.0.0.1")};
      return std::nullopt;
    });
  }
  void TearDown() override {
    set_resolver_override(nullptr);
    clear_dns_memory_cache();
  }
  Result<BlobResponse> get(std::string url) {
    std::optional<Result<BlobResponse>> out;
    run([&]() -> awaitable<void> {
      auto op = fetch_url(*t, url);
      out = co_await std::move(op);
    });
    return std::move(*out);
  }
  testing::TestContext t;
  Server server;
};

TEST_F(Http, GetsBodiesWithTheirMediaTypeAndFollowsRedirects) {
  struct Case {
    const char* path;
    const char* body;
    std::optional<std::string> mimetype, encoding;
  } cases[] = {
      {"/ok", "hello", "text/html", "utf-8"},
      {"/png", "png", "image/png", std::nullopt},
      {"/none", "x", std::nullopt, std::nullopt},
      {"/rel", "hello", "text/html", "utf-8"},  // a relative Location resolves
      {"/abs", "png", "image/png", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = get(server.url(c.path));
    ASSERT_TRUE(r) << c.path << ": " << r.error().to_string();
    EXPECT_EQ(std::string(r->blob.begin(), r->blob.end()), c.body) << c.path;
    EXPECT_EQ(r->mimetype, c.mimetype) << c.path;
    EXPECT_EQ(r->encoding, c.encoding) << c.path;
  }
  EXPECT_EQ(server.last_host, std::string(kHost) + ":" + std::to_string(server.port()));
}

TEST_F(Http, RefusesWhatMustNotBeFetched) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server.url("/404"), "The server returned a non-successful response code: 404 Not Found"},
      {server.url("/noloc"), "Redirection doesn't have a target location"},
      {server.url("/loop"), "Followed 10 redirections"},
      {server.url("/down"), "Refused redirect from https to \"http://"},
      {server.url("/big"), "the response body is larger than"},
      {"https://user:pw@" + std::string(kHost) + "/ok", "URLs with user information are not fetched"},
      {"ftp://" + std::string(kHost) + "/x", "Unknown URL scheme"},
      {"/just/a/path", "URL has no scheme"},
  };
  for (const auto& c : cases) {
    int before = server.requests;
    auto r = get(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << c.url << ": " << r.error().to_string();
    if (c.url.ends_with("/loop")) {
      EXPECT_EQ(server.requests - before, 10);
    }
  }
}

TEST_F(Http, PostsFormsOnlyOverHttps) {
  run([&]() -> awaitable<void> {
    std::vector<std::pair<std::string, std::string>> form{{"grant_type", "a b&c"}, {"x", "ü"}};
    auto op = http_post_form(*t, server.url("/form"), form);
    auto r = co_await std::move(op);
    EXPECT_TRUE(r) << r.error().to_string();
    if (r) {
      EXPECT_EQ(std::string(r->begin(), r->end()), "grant_type=a+b%26c&x=%C3%BC");
    }
    int before = server.requests;
    auto op2 = http_post_empty(*t, "http://" + std::string(kHost) + "/form");
    auto plain = co_await std::move(op2);
    EXPECT_FALSE(plain);
    if (!plain) {
      EXPECT_EQ(plain.error().to_string(), "POST requests to non-HTTPS URLs are not allowed");
    }
    EXPECT_EQ(server.requests, before);
    auto op3 = http_post_empty(*t, server.url("/form"));
    auto empty = co_await std::move(op3);
    EXPECT_TRUE(empty && !empty->second);
  });
}

}  // namespace
}  // namespace avelin::net
