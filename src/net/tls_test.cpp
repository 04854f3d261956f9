/*
 * Opens TLS connections to a test echo server on loopback and checks certificate strictness,
 * session resumption and the time limit on a stalled handshake. Most connections go through open,
 * which connects, wraps the socket and makes one echo round trip, so its success means that data
 * flowed both ways. The test root must be trusted before the handshakes, which holds because
 * building a server calls pki() first.
 */
#include "net/tls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "async/task_fwd.hpp"
#include "stream_testing/run.hpp"
#include "stream_testing/tls_fixture.hpp"
#include "test_support/test_context.hpp"

namespace avelin::net {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using stream::testing::run;
using stream::testing::TlsVersion;

// The static initialiser runs once per process, so one CA is generated and trusted and the servers
// of all tests share it. The two names given here are the ones the strict checks below accept.
const stream::testing::TestPki& pki() {
  static const auto p = [] {
    auto k = stream::testing::make_test_pki({"localhost", "127.0.0.1"});
    add_trusted_root_for_tests(k.ca_pem);
    return k;
  }();
  return p;
}

// A cache_port of 0 stands for the real port. Another value changes only the port handed to
// tls_wrap, while TCP still connects to port, so a test can vary the cache key without a second
// server.
async::Task<StreamPtr> open(Context& c, uint16_t port, bool strict, const char* host,
                            const char* alpn = "", uint16_t cache_port = 0) {
  const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  auto tcp = co_await tcp_connect_one_addr(ep);
  if (!tcp) co_return fail(tcp.error());
  auto op = tls_wrap(c, strict, host, cache_port ? cache_port : port, true, alpn, std::move(*tcp));
  auto s = co_await std::move(op);
  if (!s) co_return s;
  // An exchange reads the tickets a TLS 1.3 server sends after the handshake.
  const std::string line = "x\n";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(line.data()), 2);
  auto w = co_await (*s)->write_all(bytes);
  if (!w) co_return fail(w.error());
  uint8_t buf[2];
  auto r = co_await stream::read_exact(**s, buf);
  if (!r) co_return fail(r.error());
  co_return s;
}

TEST(TlsWrap, StrictChecksChainAndNameLenientOnlyWhereChosen) {
  testing::TestContext t;
  stream::testing::TlsEchoServer server(pki(), TlsVersion::Tls13);
  run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await open(*t, server.port(), true, "localhost"));
    EXPECT_TRUE(co_await open(*t, server.port(), true, "127.0.0.1"));
    auto wrong = co_await open(*t, server.port(), true, "mail.example.test");
    EXPECT_FALSE(wrong);
    if (!wrong) {
      EXPECT_NE(wrong.error().to_string().find("certificate"), std::string::npos);
    }
    // The same wrong name as above connects once strict is off.
    EXPECT_TRUE(co_await open(*t, server.port(), false, "mail.example.test"));
    auto invalid = co_await open(*t, server.port(), true, "bad name");
    EXPECT_FALSE(invalid);
    if (!invalid) {
      // The exact text shows that the name itself was refused, not the certificate.
      EXPECT_EQ(invalid.error().to_string(), "invalid dns name");
    }
  });
}

TEST(TlsWrap, ResumesThroughTheAccountsTicketCacheByPortAndAlpn) {
  testing::TestContext t, other;
  stream::testing::TlsEchoServer server(pki(), TlsVersion::Tls13);
  run([&]() -> awaitable<void> {
    auto first = co_await open(*t, server.port(), true, "localhost");
    // This can resume only because the first open has finished its echo and so has read the
    // server's tickets.
    auto second = co_await open(*t, server.port(), true, "localhost");
    EXPECT_TRUE(second && stream::tls_resumed(**second));
    // Another ALPN, another port key or another account start afresh.
    auto alpn = co_await open(*t, server.port(), true, "localhost", "imap");
    EXPECT_TRUE(alpn && !stream::tls_resumed(**alpn));
    auto port = co_await open(*t, server.port(), true, "localhost", "", 1);
    EXPECT_TRUE(port && !stream::tls_resumed(**port));
    auto account = co_await open(*other, server.port(), true, "localhost");
    EXPECT_TRUE(account && !stream::tls_resumed(**account));
  });
  // Of the five connections only the second resumed, now counted on the server's side.
  EXPECT_EQ(server.resumed(), 1);
}

TEST(TlsWrap, Tls12ServersWorkWithoutResumption) {
  testing::TestContext t;
  stream::testing::TlsEchoServer server(pki(), TlsVersion::Tls12);
  run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await open(*t, server.port(), true, "localhost"));
    auto again = co_await open(*t, server.port(), true, "localhost");
    // The same two steps that resume under TLS 1.3 give a full handshake here.
    EXPECT_TRUE(again && !stream::tls_resumed(**again));
  });
}

TEST(TlsWrap, AServerThatStallsTheHandshakeEndsWithTheReadLimit) {
  testing::TestContext t;
  stream::testing::TlsEchoServer server(pki(), TlsVersion::Tls13, /*stall_handshake=*/true);
  run([&]() -> awaitable<void> {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.port());
    auto tcp = co_await tcp_connect_one_addr(ep);
    EXPECT_TRUE(tcp);
    if (!tcp) co_return;
    (*tcp)->set_read_timeout(std::chrono::milliseconds(200));
    // The clock starts after the TCP connect, so it measures the handshake alone.
    auto start = std::chrono::steady_clock::now();
    auto op = tls_wrap(*t, true, "localhost", server.port(), true, "", std::move(*tcp));
    auto s = co_await std::move(op);
    EXPECT_FALSE(s);
    if (!s) {
      EXPECT_TRUE(s.error().is(stream::StreamErrc::Timeout)) << s.error().to_string();
    }
    // Two seconds leave ample room above the 200 ms limit on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  });
}

}  // namespace
}  // namespace avelin::net
