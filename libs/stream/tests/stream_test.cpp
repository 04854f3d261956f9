/*
 * Puts the stream layers through real loopback TCP: bytes set in front of a stream, compression,
 * and TLS with verification and session resumption. tcp_pair gives two plain ends, a test wraps
 * them in the layer it is about, and write_text and read_n push known text through. The TLS tests
 * talk to an echo server in a thread of its own and run once per protocol version. Checks inside
 * the coroutines are EXPECT, since a gtest ASSERT leaves by a plain return, which a coroutine
 * cannot contain.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "async/task_fwd.hpp"
#include "stream/asio_stream.hpp"
#include "stream/deflate.hpp"
#include "stream/prefixed.hpp"
#include "stream/tls.hpp"
#include "stream_testing/run.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::stream {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::TlsVersion;

using testing::run;

// Two connected loopback sockets as streams.
async::Awaitable<std::pair<StreamPtr, StreamPtr>> tcp_pair() {
  auto ex = co_await asio::this_coro::executor;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; local_endpoint()
  // tells the connecting side which one it was.
  tcp::acceptor acc(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket a(ex);
  // Connecting before accepting works in one coroutine because the kernel completes the connection
  // from the listen backlog.
  co_await a.async_connect(acc.local_endpoint(), asio::use_awaitable);
  tcp::socket b = co_await acc.async_accept(asio::use_awaitable);
  co_return std::pair{make_stream(std::move(a)), make_stream(std::move(b))};
}

// Reads until at least n bytes have come, and returns what it has on an error or the end, so a cut
// stream shows as a failed comparison. The last read is not trimmed: with n = 1 the result holds
// everything that first read delivered.
async::Awaitable<std::string> read_n(Stream& s, size_t n, size_t chunk = 4096) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  while (out.size() < n) {
    auto r = co_await s.read_some(buf);
    if (!r || *r == 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), *r);
  }
  co_return out;
}

async::Task<> write_text(Stream& s, std::string_view t) {
  co_return co_await s.write_all(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
}

TEST(PrefixedStream, GivesTheBytesReadAheadFirstInAnyReadSize) {
  // Sizes 1 and 3 split the six-byte prefix (3 ends exactly on its border after two reads), and
  // 4096 is larger than the whole text.
  for (size_t chunk : {1u, 3u, 4096u}) {
    run([&]() -> async::Awaitable<void> {
      auto [a, b] = co_await tcp_pair();
      EXPECT_TRUE(co_await write_text(*a, "world"));
      auto p = make_prefixed_stream(std::move(b), "hello ");
      EXPECT_EQ(co_await read_n(*p, 11, chunk), "hello world") << chunk;
    });
  }
}

TEST(DeflateStream, CarriesDataBothWaysAndTakesCompressedBytesReadAhead) {
  run([&]() -> async::Awaitable<void> {
    auto [a, b] = co_await tcp_pair();
    auto za = make_deflate_stream(std::move(a));
    // The first compressed bytes reach b before its layer exists: "read ahead", as after a
    // COMPRESS reply.
    EXPECT_TRUE(co_await write_text(**za, "first line\r\n"));
    // Asking for one byte waits for the first arrival and keeps all of it; zb then gets these
    // bytes before it reads the socket.
    auto early = co_await read_n(*b, 1);
    auto zb = make_deflate_stream(std::move(b), early);
    EXPECT_EQ(co_await read_n(**zb, 12), "first line\r\n");
    std::string big(100000, 'x');
    // Nobody reads while this is written. A run of one letter deflates to a small fraction of its
    // 100000 bytes, which the socket buffers can hold.
    EXPECT_TRUE(co_await write_text(**zb, big));
    EXPECT_EQ(co_await read_n(**za, big.size()), big);
    EXPECT_NE(deflate_inner(**za), nullptr);
  });
}

TEST(DeflateStream, CorruptInputIsADeflateError) {
  run([&]() -> async::Awaitable<void> {
    auto [a, b] = co_await tcp_pair();
    EXPECT_TRUE(co_await write_text(*a, "\xff\xff\xff\xff garbage"));
    auto zb = make_deflate_stream(std::move(b));
    std::vector<uint8_t> buf(64);
    auto r = co_await (*zb)->read_some(buf);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_TRUE(r.error().is(StreamErrc::Deflate)) << r.error().to_string();
    }
  });
}

class TlsTest : public ::testing::TestWithParam<TlsVersion> {
 protected:
  // Made once for both versions. The certificate names a host and an IP address because the cases
  // below check both kinds.
  static inline testing::TestPki pki = testing::make_test_pki({"localhost", "127.0.0.1"});
};

async::Task<StreamPtr> connect_tls(uint16_t port, asio::ssl::context& ctx, const char* host,
                                         TlsOptions options) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket s(ex);
  co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  auto op = tls_client(make_stream(std::move(s)), ctx, host, std::move(options));
  co_return co_await std::move(op);
}

TEST_P(TlsTest, VerifiesChainAndNameUnlessTheUserAcceptsInvalidCertificates) {
  testing::TlsEchoServer server(pki, GetParam());
  auto trusting = testing::client_context(pki, GetParam());
  // No roots are loaded into this one, so the test CA is unknown to it.
  asio::ssl::context empty(asio::ssl::context::tls_client);
  struct Case {
    const char* host;
    asio::ssl::context* ctx;
    bool verify;
    bool connects;
  } cases[] = {
      {"localhost", &trusting, true, true},
      {"127.0.0.1", &trusting, true, true},
      {"other.example", &trusting, true, false},  // name mismatch
      {"localhost", &empty, true, false},         // untrusted chain
      {"other.example", &empty, false, true},     // the lenient path accepts both
  };
  for (const auto& c : cases) {
    run([&]() -> async::Awaitable<void> {
      TlsOptions o;
      o.verify = c.verify;
      auto r = co_await connect_tls(server.port(), *c.ctx, c.host, std::move(o));
      EXPECT_EQ(r.has_value(), c.connects) << c.host << " verify=" << c.verify;
      if (!r) {
        EXPECT_TRUE(r.error().is(StreamErrc::Tls)) << r.error().to_string();
        EXPECT_NE(r.error().to_string().find("certificate"), std::string::npos)
            << r.error().to_string();
        co_return;
      }
      EXPECT_TRUE(co_await write_text(**r, "ping\n"));
      EXPECT_EQ(co_await read_n(**r, 5), "ping\n");
    });
  }
}

TEST_P(TlsTest, ResumesASessionThatTheServerHandedOut) {
  testing::TlsEchoServer server(pki, GetParam());
  auto ctx = testing::client_context(pki, GetParam());
  // Outlives both rounds: round 0 offers nothing and fills it, round 1 offers what round 0 stored.
  TlsSession kept;
  for (int round = 0; round < 2; ++round) {
    run([&]() -> async::Awaitable<void> {
      TlsOptions o;
      o.resume = kept;
      o.on_session = [&](TlsSession s) { kept = std::move(s); };
      auto r = co_await connect_tls(server.port(), ctx, "localhost", std::move(o));
      EXPECT_TRUE(r) << r.error().to_string();
      if (!r) co_return;
      // TLS 1.3 hands out tickets after the handshake: an exchange reads them.
      EXPECT_TRUE(co_await write_text(**r, "x\n"));
      EXPECT_EQ(co_await read_n(**r, 2), "x\n");
      EXPECT_EQ(tls_resumed(**r), round == 1);
      co_await (*r)->close();
    });
    EXPECT_TRUE(kept) << "round " << round;
  }
  // Two handshakes, of which the server must have seen the second as resumed.
  EXPECT_EQ(server.resumed(), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsTest,
                         ::testing::Values(TlsVersion::Tls12, TlsVersion::Tls13),
                         [](const auto& i) {
                           return std::string(i.param == TlsVersion::Tls12 ? "Tls12" : "Tls13");
                         });

}  // namespace
}  // namespace avelin::stream
