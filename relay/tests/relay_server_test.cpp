// The relay on real loopback TLS with a test CA's certificate, driven by clients that speak
// the wire protocol frame by frame: forwarding, the limits against hostile and slow clients,
// and the program itself with its configuration file and SIGTERM.
#include "relay/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "p2p/node_addr.hpp"
#include "p2p/relay_frame.hpp"
#include "stream/asio_stream.hpp"
#include "stream/tls.hpp"
#include "relay_process.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::relay {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using p2p::RelayClose;
using p2p::RelayFrame;
using p2p::RelayMessage;

// A received frame with its bytes copied out of the reader's buffer.
struct Got {
  RelayFrame type = RelayFrame::Ready;
  uint32_t stream = 0;
  p2p::PeerId peer;
  uint32_t credit = 0;
  RelayClose reason = RelayClose::Done;
  std::string bytes;
};

RelayMessage msg(RelayFrame type, uint32_t stream) { return p2p::relay_message(type, stream); }

// A client that speaks the relay protocol by hand.
struct RawClient {
  p2p::SecretKey key = p2p::SecretKey::generate();
  stream::StreamPtr tls;
  std::vector<uint8_t> buf;

  awaitable<Result<void>> open(asio::any_io_executor ex, uint16_t port, asio::ssl::context& ctx,
                               int rcvbuf = 0) {
    tcp::socket s(ex);
    s.open(tcp::v4());
    if (rcvbuf) s.set_option(asio::socket_base::receive_buffer_size(rcvbuf));
    auto [ec] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::as_tuple(use_awaitable));
    if (ec) co_return fail(ec.message());
    stream::TlsOptions o;
    o.alpn = {kRelayAlpn};
    AV_CO_TRY(tls, co_await stream::tls_client(stream::make_stream(std::move(s)), ctx, "localhost", o));
    co_return ok();
  }
  // Connects and proves the key (or, with `signer`, someone else's signature for it).
  awaitable<Result<void>> join(asio::any_io_executor ex, uint16_t port, asio::ssl::context& ctx,
                               const p2p::SecretKey* signer = nullptr, int rcvbuf = 0) {
    auto opened = co_await open(ex, port, ctx, rcvbuf);
    if (!opened) co_return fail(opened.error());
    AV_CO_TRY(auto ch, co_await next());
    if (ch.type != RelayFrame::Challenge) co_return fail("no challenge");
    const std::vector<uint8_t> challenge(ch.bytes.begin(), ch.bytes.end());
    const auto sig = p2p::relay_proof(signer ? *signer : key, challenge);
    auto proof = msg(RelayFrame::Proof, 0);
    proof.peer = key.public_key();
    proof.bytes = sig;
    auto sent = co_await send(proof);
    if (!sent) co_return fail(sent.error());
    AV_CO_TRY(auto ready, co_await next());
    if (ready.type != RelayFrame::Ready) co_return fail("not ready");
    co_return ok();
  }
  awaitable<Result<void>> send(const RelayMessage& m) { co_return co_await tls->write_all(p2p::encode_relay_frame(m)); }
  awaitable<Result<void>> send_data(uint32_t stream, std::string_view text) {
    auto m = msg(RelayFrame::Data, stream);
    m.bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    co_return co_await send(m);
  }
  awaitable<Result<Got>> next() {
    AV_CO_TRY(auto m, co_await p2p::read_relay_frame(*tls, buf));
    co_return Got{m.type, m.stream, m.peer, m.credit, m.reason, std::string(m.bytes.begin(), m.bytes.end())};
  }
  // The next frame that is not a given type (pongs, credit).
  awaitable<Result<Got>> next_but(RelayFrame skip) {
    for (;;) {
      AV_CO_TRY(auto g, co_await next());
      if (g.type != skip) co_return g;
    }
  }
};

class RelayServerTest : public ::testing::Test {
 protected:
  RelayServerTest() : rt({.worker_threads = 2, .blocking_threads = 1, .max_extra_workers = 0}),
                      pki(stream::testing::make_test_pki({"localhost"})),
                      ctx(stream::testing::client_context(pki, stream::testing::TlsVersion::Tls13)) {
    rt.start();
    dir = std::filesystem::temp_directory_path() / ("avelin-relay-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "cert.pem") << pki.cert_pem;
    std::ofstream(dir / "key.pem") << pki.key_pem;
  }
  ~RelayServerTest() override {
    if (server) (void)async::block_on(rt, server->stop());
    rt.stop();
    std::filesystem::remove_all(dir);
  }
  void start(Limits limits = {}) {
    Options o;
    o.listen = "127.0.0.1:0";
    o.cert_file = dir / "cert.pem";
    o.key_file = dir / "key.pem";
    o.limits = limits;
    o.stats_interval = std::chrono::seconds(0);
    auto s = Server::start(rt.executor(), o);
    ASSERT_TRUE(s) << s.error().to_string();
    server = *s;
    port = server->local_endpoint().port();
  }
  template <class X>
  auto run(awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }
  // A joined client, or a failed test.
  std::unique_ptr<RawClient> joined() {
    auto c = std::make_unique<RawClient>();
    auto r = run(c->join(rt.executor(), port, ctx));
    EXPECT_TRUE(r) << r.error().to_string();
    return c;
  }
  // A dials B on stream `n`; returns B's number for it.
  uint32_t dial(RawClient& a, RawClient& b, uint32_t n) {
    auto d = msg(RelayFrame::Dial, n);
    d.peer = b.key.public_key();
    EXPECT_TRUE(run(a.send(d)));
    auto inc = run(b.next());
    EXPECT_TRUE(inc && inc->type == RelayFrame::Incoming);
    if (!inc) return 0;
    EXPECT_EQ(inc->peer, a.key.public_key());
    EXPECT_TRUE(inc->stream & p2p::kRelayIncomingBit);
    return inc->stream;
  }

  async::Runtime rt;
  stream::testing::TestPki pki;
  asio::ssl::context ctx;
  std::filesystem::path dir;
  std::shared_ptr<Server> server;
  uint16_t port = 0;
};

TEST_F(RelayServerTest, ForwardsOneStreamPerDialBothWaysAndEndsIt) {
  start();
  auto a = joined(), b = joined();
  // A peer that is not connected: refused at once.
  auto nobody = msg(RelayFrame::Dial, 1);
  nobody.peer = p2p::SecretKey::generate().public_key();
  ASSERT_TRUE(run(a->send(nobody)));
  auto no = run(a->next());
  ASSERT_TRUE(no);
  EXPECT_EQ(no->type, RelayFrame::Close);
  EXPECT_EQ(no->reason, RelayClose::NoPeer);

  const uint32_t s1 = dial(*a, *b, 1), s2 = dial(*a, *b, 2);
  EXPECT_NE(s1, s2);
  ASSERT_TRUE(run(a->send_data(2, "second")));
  ASSERT_TRUE(run(a->send_data(1, "first")));
  auto g = run(b->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stream, s2);
  EXPECT_EQ(g->bytes, "second");
  g = run(b->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stream, s1);
  EXPECT_EQ(g->bytes, "first");
  ASSERT_TRUE(run(b->send_data(s1, "answer")));
  auto credit = msg(RelayFrame::Credit, s1);
  credit.credit = 5;
  ASSERT_TRUE(run(b->send(credit)));
  g = run(a->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, RelayFrame::Data);
  EXPECT_EQ(g->stream, 1u);
  EXPECT_EQ(g->bytes, "answer");
  g = run(a->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, RelayFrame::Credit);
  EXPECT_EQ(g->stream, 1u);
  EXPECT_EQ(g->credit, 5u);

  ASSERT_TRUE(run(a->send(msg(RelayFrame::Close, 1))));
  g = run(b->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, RelayFrame::Close);
  EXPECT_EQ(g->stream, s1);
  // Stream 2 still runs; B's leaving ends it for A.
  ASSERT_TRUE(run(b->send_data(s2, "last")));
  g = run(a->next());
  ASSERT_TRUE(g && g->bytes == "last");
  (void)run(b->tls->close());
  b.reset();
  g = run(a->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, RelayFrame::Close);
  EXPECT_EQ(g->stream, 2u);
  EXPECT_EQ(g->reason, RelayClose::NoPeer);
  EXPECT_EQ(server->counts().streams, 0u);
  EXPECT_EQ(server->counts().bytes_forwarded, 21u);
}

TEST_F(RelayServerTest, HostileClientsAreRefusedWithoutHarmToOthers) {
  Limits l;
  l.max_streams_per_client = 3;
  l.handshake_timeout = std::chrono::milliseconds(1500);
  start(l);
  auto a = joined(), b = joined();
  const uint32_t sb = dial(*a, *b, 1);

  // A proof signed by another key than the one it names.
  RawClient forger;
  const auto other = p2p::SecretKey::generate();
  EXPECT_FALSE(run(forger.join(rt.executor(), port, ctx, &other)));
  // An oversize frame after a good proof: refused from its head.
  auto big = joined();
  const uint8_t head[] = {uint8_t(RelayFrame::Data), 0x7f, 0xff, 0xff, 0xff};
  ASSERT_TRUE(run(big->tls->write_all(head)));
  EXPECT_FALSE(run(big->next()));
  // A frame only the relay sends.
  auto odd = joined();
  ASSERT_TRUE(run(odd->send(msg(RelayFrame::Ready, 0))));
  EXPECT_FALSE(run(odd->next()));
  // Half-open: TCP without TLS, and TLS without a proof; both let go after the handshake time.
  tcp::socket bare(rt.executor());
  bare.connect({asio::ip::make_address("127.0.0.1"), port});
  RawClient silent;
  ASSERT_TRUE(run(silent.open(rt.executor(), port, ctx)));
  std::array<uint8_t, 64> sink{};
  boost::system::error_code ec;
  while (!ec) bare.read_some(asio::buffer(sink), ec);
  auto challenge = run(silent.next());
  ASSERT_TRUE(challenge && challenge->type == RelayFrame::Challenge);
  EXPECT_FALSE(run(silent.next()));
  // A flood of dials past the limit of streams.
  for (uint32_t n = 2; n <= 10; ++n) {
    auto d = msg(RelayFrame::Dial, n);
    d.peer = b->key.public_key();
    ASSERT_TRUE(run(a->send(d)));
  }
  int incoming = 0, limited = 0;
  for (int i = 0; i < 2; ++i) {
    auto g = run(b->next());
    ASSERT_TRUE(g && g->type == RelayFrame::Incoming);
    ++incoming;
  }
  for (int i = 0; i < 7; ++i) {
    auto g = run(a->next());
    ASSERT_TRUE(g && g->type == RelayFrame::Close);
    EXPECT_EQ(g->reason, RelayClose::Limit);
    ++limited;
  }
  EXPECT_EQ(incoming + limited, 9);

  // The first stream never noticed any of it.
  ASSERT_TRUE(run(a->send_data(1, "still here")));
  auto g = run(b->next());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stream, sb);
  EXPECT_EQ(g->bytes, "still here");
  const auto c = server->counts();
  EXPECT_EQ(c.refused_proofs, 2u);  // the forger, and the silent client that never proved
  EXPECT_EQ(c.protocol_errors, 2u);
  EXPECT_GE(c.timeouts, 2u);
  EXPECT_EQ(c.streams_refused, 7u);
}

TEST_F(RelayServerTest, AStalledReaderHoldsOnlyItsWindowWhileOthersAreServed) {
  start();
  // B never reads after joining, with a small receive buffer; A ignores the window.
  auto a = joined(), c = joined(), d = joined();
  RawClient b;
  ASSERT_TRUE(run(b.join(rt.executor(), port, ctx, nullptr, 4096)));
  auto to_b = msg(RelayFrame::Dial, 1);
  to_b.peer = b.key.public_key();
  ASSERT_TRUE(run(a->send(to_b)));
  const uint32_t sd = dial(*c, *d, 1);

  const std::string kib(1024, 'x');
  auto flood = [&]() -> awaitable<Result<void>> {
    for (int i = 0; i < 1000; ++i) {
      auto sent = co_await a->send_data(1, kib);
      if (!sent) co_return fail(sent.error());
    }
    co_return ok();
  };
  // C to D: a thousand messages, D granting each back as it reads.
  auto served = [&]() -> awaitable<Result<int>> {
    int got = 0;
    for (int i = 0; i < 1000; ++i) {
      auto sent = co_await c->send_data(1, std::to_string(i) + kib);
      if (!sent) co_return fail(sent.error());
      AV_CO_TRY(auto m, co_await d->next());
      if (m.type != RelayFrame::Data || m.stream != sd || m.bytes != std::to_string(i) + kib) break;
      auto credit = msg(RelayFrame::Credit, sd);
      credit.credit = uint32_t(m.bytes.size());
      auto granted = co_await d->send(credit);
      if (!granted) co_return fail(granted.error());
      ++got;
    }
    co_return got;
  };
  ASSERT_TRUE(run(flood()));
  auto n = run(served());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1000);
  // A's stream was cut once it passed its window; the relay never held more than that.
  auto cut = run(a->next());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->type, RelayFrame::Close);
  EXPECT_EQ(cut->reason, RelayClose::Protocol);
  const auto counts = server->counts();
  EXPECT_LT(counts.peak_client_queue, p2p::kRelayWindow + (64u << 10));
  EXPECT_LT(counts.peak_queued_bytes, 2 * p2p::kRelayWindow + (64u << 10));
  size_t c_to_d = 0;
  for (int i = 0; i < 1000; ++i) c_to_d += std::to_string(i).size() + kib.size();
  EXPECT_LE(counts.bytes_forwarded, c_to_d + p2p::kRelayWindow);
}

// The program: options from its configuration file, a port of its choosing, closes for the
// open streams at SIGTERM, and a log that names no client.
TEST_F(RelayServerTest, TheProgramRunsFromItsConfigFileAndStopsOnSigterm) {
  const auto conf = dir / "relay.conf";
  std::ofstream(conf) << "# test relay\nlisten = \"127.0.0.1:0\"\ncert = \"" << (dir / "cert.pem").string()
                      << "\"\nkey = \"" << (dir / "key.pem").string() << "\"\nmax-streams-per-client = 4\n"
                      << "stats-interval = 0\nlog-level = \"debug\"\n";
  const auto log = dir / "relay.log";
  testing::RelayProcess relay;
  ASSERT_TRUE(relay.start(conf, log));
  EXPECT_TRUE(relay.address().starts_with("127.0.0.1:")) << relay.address();
  port = relay.port();

  auto a = joined(), b = joined();
  const uint32_t sb = dial(*a, *b, 1);
  ASSERT_TRUE(run(a->send_data(1, "before the stop")));
  auto g = run(b->next());
  ASSERT_TRUE(g && g->bytes == "before the stop");

  const int status = relay.stop(SIGTERM);
  for (auto [c, num] : {std::pair{a.get(), 1u}, std::pair{b.get(), sb}}) {
    g = run(c->next());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type, RelayFrame::Close);
    EXPECT_EQ(g->stream, num);
    EXPECT_EQ(g->reason, RelayClose::Shutdown);
    EXPECT_FALSE(run(c->next()));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_NE(text.str().find("relay: stopped"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("1 streams opened"), std::string::npos) << text.str();
  for (const auto* c : {a.get(), b.get()}) {
    EXPECT_EQ(text.str().find(c->key.public_key().to_hex()), std::string::npos);
    EXPECT_EQ(text.str().find(c->key.public_key().short_hex()), std::string::npos);
  }
}

}  // namespace
}  // namespace avelin::relay
