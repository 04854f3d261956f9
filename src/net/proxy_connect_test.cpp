// ProxyConfig::connect against small scripted proxies on loopback: what each kind sends,
// bytes that arrive with the answer, refusals and an unreachable proxy. The real proxies
// are in proxy_itest.cpp.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <thread>

#include "base/base64.hpp"
#include "net/dns.hpp"
#include "net/proxy_config.hpp"
#include "net/tls.hpp"
#include "stream_testing/run.hpp"
#include "stream_testing/tls_fixture.hpp"
#include "test_support/test_context.hpp"

namespace avelin::net {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using stream::testing::run;

// Accepts one connection and runs `script` on it in a thread of its own.
template <class Socket>
class OneShot {
 public:
  using Script = std::function<void(Socket&)>;
  OneShot(std::function<Socket(tcp::socket)> wrap, Script script) {
    port_ = acc_.local_endpoint().port();
    thread_ = std::thread([this, wrap = std::move(wrap), script = std::move(script)] {
      try {
        tcp::socket s(io_);
        acc_.accept(s);
        Socket w = wrap(std::move(s));
        script(w);
      } catch (const std::exception&) {
      }
    });
  }
  ~OneShot() {
    boost::system::error_code ec;
    acc_.close(ec);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  tcp::acceptor acc_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  uint16_t port_ = 0;
  std::thread thread_;
};

template <class S>
std::string read_head(S& s) {
  asio::streambuf buf;
  asio::read_until(s, buf, "\r\n\r\n");
  return std::string(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
}

// Connects through `config` and reads what the target side sent first.
std::string through(const ProxyConfig& config, std::string* error = nullptr) {
  testing::TestContext t;
  std::string got;
  run([&]() -> awaitable<void> {
    auto op = config.connect(*t, "mail.example.test", 465, false);
    auto s = co_await std::move(op);
    if (!s) {
      if (error) *error = s.error().to_string();
      co_return;
    }
    uint8_t buf[64];
    auto n = co_await (*s)->read_some(buf);
    if (n) got.assign(reinterpret_cast<char*>(buf), *n);
  });
  return got;
}

TEST(ProxyConnect, HttpConnectSendsTheTargetAndCredentialsAndKeepsBytesPastTheHead) {
  std::string head;
  OneShot<tcp::socket> proxy([](tcp::socket s) { return s; }, [&](tcp::socket& s) {
    head = read_head(s);
    // The server's greeting arrives in the same segment as the answer.
    asio::write(s, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n220 hi\r\n")));
  });
  auto config = ProxyConfig::from_url("http://u%40x:p%3Aw@127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(config);
  EXPECT_EQ(through(*config), "220 hi\r\n");
  EXPECT_TRUE(head.starts_with("CONNECT mail.example.test:465 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("Proxy-Authorization: Basic " + base64::encode("u@x:p:w") + "\r\n"), std::string::npos)
      << head;
}

TEST(ProxyConnect, RefusalsAndUnreachableProxiesFailWithTheirCause) {
  OneShot<tcp::socket> refusing([](tcp::socket s) { return s; }, [&](tcp::socket& s) {
    (void)read_head(s);
    asio::write(s, asio::buffer(std::string_view("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")));
  });
  auto config = ProxyConfig::from_url("http://127.0.0.1:" + std::to_string(refusing.port()));
  ASSERT_TRUE(config);
  std::string error;
  EXPECT_EQ(through(*config, &error), "");
  EXPECT_NE(error.find("Proxy Authentication Required"), std::string::npos) << error;

  uint16_t closed_port;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  for (std::string scheme : {"socks5", "http"}) {
    auto unreachable = ProxyConfig::from_url(scheme + "://127.0.0.1:" + std::to_string(closed_port));
    ASSERT_TRUE(unreachable);
    error.clear();
    EXPECT_EQ(through(*unreachable, &error), "");
    EXPECT_NE(error.find("connection failure"), std::string::npos) << scheme << ": " << error;
    if (scheme == "socks5") {
      EXPECT_TRUE(error.starts_with("Failed to connect to SOCKS5 proxy: ")) << error;
    }
  }
}

TEST(ProxyConnect, Socks5LogsInWithUserAndPasswordAndAsksForTheName) {
  std::vector<uint8_t> greeting, login, request;
  OneShot<tcp::socket> proxy([](tcp::socket s) { return s; }, [&](tcp::socket& s) {
    auto take = [&](std::vector<uint8_t>& into, size_t n) {
      size_t at = into.size();
      into.resize(at + n);
      asio::read(s, asio::buffer(into.data() + at, n));
    };
    take(greeting, 2);
    take(greeting, greeting[1]);
    asio::write(s, asio::buffer(std::vector<uint8_t>{5, 2}));  // user and password
    take(login, 2);
    take(login, login[1] + 1);
    take(login, login.back());
    asio::write(s, asio::buffer(std::vector<uint8_t>{1, 0}));
    take(request, 5);
    take(request, request[4] + 2);
    asio::write(s, asio::buffer(std::vector<uint8_t>{5, 0, 0, 1, 127, 0, 0, 1, 0, 25, '2', '2', '0'}));
  });
  auto config = ProxyConfig::from_url("socks5://alice:secret@127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(config);
  EXPECT_EQ(through(*config), "220");
  ASSERT_GE(greeting.size(), 3u);
  EXPECT_NE(std::find(greeting.begin() + 2, greeting.end(), 2), greeting.end());  // offers user/password
  const std::vector<uint8_t> want_login{1, 5, 'a', 'l', 'i', 'c', 'e', 6, 's', 'e', 'c', 'r', 'e', 't'};
  EXPECT_EQ(login, want_login);
  ASSERT_EQ(request.size(), 5u + 17u + 2u);
  EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 4), (std::vector<uint8_t>{5, 1, 0, 3}));
  EXPECT_EQ(std::string(request.begin() + 5, request.begin() + 22), "mail.example.test");
  EXPECT_EQ(request[22] * 256 + request[23], 465);
}

TEST(ProxyConnect, HttpsProxyIsReachedOverStrictTls) {
  constexpr const char* kProxyHost = "proxy.example.test";
  auto pki = stream::testing::make_test_pki({kProxyHost});
  add_trusted_root_for_tests(pki.ca_pem);
  set_resolver_override([](std::string_view h) -> std::optional<Result<std::vector<address>>> {
    if (h == kProxyHost) return std::vector<address>{asio::ip::make_address("127.0.0.1")};
    return std::nullopt;
  });
  asio::ssl::context server_ctx(asio::ssl::context::tls_server);
  server_ctx.use_certificate_chain(asio::buffer(pki.cert_pem));
  server_ctx.use_private_key(asio::buffer(pki.key_pem), asio::ssl::context::pem);
  using TlsSocket = asio::ssl::stream<tcp::socket>;
  std::string head;
  OneShot<TlsSocket> proxy(
      [&](tcp::socket s) {
        TlsSocket t(std::move(s), server_ctx);
        t.handshake(asio::ssl::stream_base::server);
        return t;
      },
      [&](TlsSocket& s) {
        head = read_head(s);
        asio::write(s, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\n\r\n220 tls\r\n")));
      });
  auto config = ProxyConfig::from_url("https://" + std::string(kProxyHost) + ":" + std::to_string(proxy.port()));
  ASSERT_TRUE(config);
  std::string error;
  EXPECT_EQ(through(*config, &error), "220 tls\r\n") << error;
  EXPECT_TRUE(head.starts_with("CONNECT mail.example.test:465 HTTP/1.1\r\n")) << head;
  set_resolver_override(nullptr);
  clear_dns_memory_cache();
}

}  // namespace
}  // namespace avelin::net
