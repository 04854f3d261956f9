// The relay hop: two endpoints on loopback whose only path is the relay (run on a thread of
// its own, as the program runs it), against the same two endpoints connected directly, and
// against a bare TLS 1.3 forwarder of the same hop (a thread that takes TLS from A and
// writes the bytes into TLS to B, the keys and cipher of the layer, no inner TLS and no
// framing; the layer's TLS contexts). Two works: 100 MiB in one stream, and the round trip of a 64-byte gossip message
// (a bare frame of the same size through the forwarder). Each iteration runs all three;
// the ratios relayed / direct and relayed / bare are reported as min, median and max over
// the iterations.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "async/task.hpp"
#include "bench_support.hpp"
#include "two_threads.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/gossip.hpp"
#include "p2p/router.hpp"
#include "p2p/tls_identity.hpp"
#include "relay/server.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace p2p_relay_bench {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace avelin;
using namespace avelin::p2p;
using Clock = std::chrono::steady_clock;
using Kind = GossipEvent::Kind;

constexpr size_t kStreamTotal = size_t(100) << 20;
constexpr size_t kChunk = size_t(1) << 20;
constexpr int kRoundTrips = 200;
constexpr size_t kPing = 64;

// A thread with an io_context that runs until the object goes.
struct RelayBenchThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread t{[this] { io.run(); }};
  ~RelayBenchThread() {
    work.reset();
    io.stop();
    t.join();
  }
};

// The relay on its own thread, with a test certificate for "localhost".
struct RelayBenchRelay {
  stream::testing::TestPki pki = stream::testing::make_test_pki({"localhost"});
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("avelin-relay-bench-" + std::to_string(getpid()));
  RelayBenchThread thread;
  std::shared_ptr<relay::Server> server;
  std::shared_ptr<asio::ssl::context> trust;
  RelayBenchRelay() {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "cert.pem") << pki.cert_pem;
    std::ofstream(dir / "key.pem") << pki.key_pem;
    relay::Options o;
    o.listen = "127.0.0.1:0";
    o.cert_file = dir / "cert.pem";
    o.key_file = dir / "key.pem";
    o.stats_interval = std::chrono::seconds(0);
    auto s = relay::Server::start(thread.io.get_executor(), o);
    if (!s) std::abort();
    server = *s;
    trust = std::make_shared<asio::ssl::context>(
        stream::testing::client_context(pki, stream::testing::TlsVersion::Tls13));
  }
  ~RelayBenchRelay() {
    auto stop = asio::co_spawn(thread.io, server->stop(), asio::use_future);
    stop.get();
    std::filesystem::remove_all(dir);
  }
  std::string url() const { return "https://localhost:" + std::to_string(server->local_endpoint().port()) + "/"; }
};

struct RelayBenchNode {
  p2p::SecretKey key = p2p::SecretKey::generate();
  std::shared_ptr<Endpoint> ep;
  std::shared_ptr<Gossip> gossip;
  std::shared_ptr<Router> router;
};

async::Task<RelayBenchNode> relay_bench_node(asio::any_io_executor ex, const RelayBenchRelay& relay) {
  RelayBenchNode n;
  EndpointOptions o;
  o.secret = n.key;
  o.alpns = {std::string(kGossipAlpn), "/bench"};
  o.relay = RelayMode::Custom;
  o.relay_url = relay.url();
  o.relay_trust = relay.trust;
  auto ep = co_await Endpoint::bind(ex, o);
  if (!ep) std::abort();
  n.ep = *ep;
  co_await n.ep->relay_client()->wait_connects(1);
  n.gossip = Gossip::start(n.ep, n.key, {});
  co_return n;
}

// After the stream: the router hands the gossip its connections from now on.
void relay_bench_route(RelayBenchNode& n) {
  auto g = n.gossip;
  n.router = Router::start(n.ep, {{std::string(kGossipAlpn), [g](ConnectionPtr c) { g->handle_connection(c); }}});
}

// `b`'s address with the relay alone, or with its loopback port alone.
p2p::NodeAddr relay_bench_addr(const RelayBenchNode& b, bool relayed) {
  if (relayed) return p2p::NodeAddr{b.ep->id(), b.ep->node_addr().relay_url, {}};
  return p2p::NodeAddr{b.ep->id(), std::nullopt, {tcp::endpoint(asio::ip::make_address("127.0.0.1"), b.ep->port())}};
}

struct Timings {
  double stream = 0, round_trip = 0;  // seconds for the stream, seconds per round trip
};

// Both works between two endpoints, through the relay or directly.
Timings layer_timings(const RelayBenchRelay& relay, bool relayed) {
  set_allow_loopback(true);
  Timings t;
  avelin::bench::run_on_two_threads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto made_a = co_await relay_bench_node(ex, relay);
    auto made_b = co_await relay_bench_node(ex, relay);
    if (!made_a || !made_b) std::abort();
    auto &a = *made_a, &b = *made_b;
    // The stream: a connection of its own, not the gossip's.
    auto c = co_await a.ep->connect(relay_bench_addr(b, relayed), "/bench");
    if (!c) std::abort();
    auto s = co_await b.ep->accept();
    if (!s || !*s) std::abort();
    std::vector<uint8_t> chunk(kChunk, 7), in(kChunk);
    auto start = Clock::now();
    auto writer = [](ConnectionPtr c, std::vector<uint8_t>& chunk) -> asio::awaitable<void> {
      for (size_t sent = 0; sent < kStreamTotal; sent += kChunk) {
        auto w = co_await c->write_all(chunk);
        if (!w) std::abort();
      }
    };
    asio::co_spawn(ex, writer(*c, chunk), asio::detached);
    for (size_t got = 0; got < kStreamTotal; got += kChunk) {
      auto r = co_await (*s)->read_exact(in);
      if (!r) std::abort();
    }
    t.stream = avelin::bench::seconds_since(start);
    co_await (*c)->close();
    co_await (*s)->close();

    // Gossip round trips: B joins A, then each message A sends B sends back.
    relay_bench_route(a);
    relay_bench_route(b);
    TopicId topic;
    topic.bytes.fill(9);
    a.ep->add_node_addr(relay_bench_addr(b, relayed));
    std::vector<PeerId> boot{b.ep->id()};
    auto sb = co_await b.gossip->subscribe(topic, {});
    auto sa = co_await a.gossip->subscribe(topic, std::move(boot));
    if (!sa || !sb) std::abort();
    auto next = [](GossipReceiver& r, Kind k) -> asio::awaitable<GossipEvent> {
      for (;;) {
        auto e = co_await r.next();
        if (e.kind == k || e.kind == Kind::End) co_return e;
      }
    };
    // Each side has the other as its neighbour before the first message.
    auto joined_b = co_await next(sb->receiver, Kind::Joined);
    auto joined_a = co_await next(sa->receiver, Kind::Joined);
    if (joined_a.kind != Kind::Joined || joined_b.kind != Kind::Joined) std::abort();
    start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      auto sent = co_await sa->sender.broadcast(std::vector<uint8_t>(kPing, uint8_t(i)));
      if (!sent) std::abort();
      auto there = co_await next(sb->receiver, Kind::Received);
      auto echoed = co_await sb->sender.broadcast(std::move(there.content));
      if (!echoed) std::abort();
      auto back = co_await next(sa->receiver, Kind::Received);
      if (back.kind != Kind::Received) std::abort();
    }
    t.round_trip = avelin::bench::seconds_since(start) / kRoundTrips;
    for (auto* n : {&a, &b}) {
      co_await n->gossip->shutdown();
      co_await n->router->shutdown();
    }
  });
  return t;
}

// The bare hop: A's TLS to the forwarder, the forwarder's TLS to B, bytes copied between
// on the forwarder's thread; A and B on the two threads of the endpoints.
Timings bare_timings() {
  Timings t;
  RelayBenchThread forwarder;
  avelin::bench::run_on_two_threads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    using Stream = asio::ssl::stream<tcp::socket>;
    auto fex = forwarder.io.get_executor();
    auto ka = make_tls_context(p2p::SecretKey::generate()), kf = make_tls_context(p2p::SecretKey::generate()),
         kb = make_tls_context(p2p::SecretKey::generate());
    if (!ka || !kf || !kb) std::abort();
    const auto lo = asio::ip::make_address("127.0.0.1");
    tcp::acceptor at_f(fex, tcp::endpoint(lo, 0)), at_b(ex, tcp::endpoint(lo, 0));
    Stream a(ex, **ka), f_in(fex, **kf), f_out(fex, **kf), b(ex, **kb);
    co_await a.next_layer().async_connect(at_f.local_endpoint(), asio::use_awaitable);
    f_in.next_layer() = co_await at_f.async_accept(asio::use_awaitable);
    co_await f_out.next_layer().async_connect(at_b.local_endpoint(), asio::use_awaitable);
    b.next_layer() = co_await at_b.async_accept(asio::use_awaitable);
    for (auto* st : {&a, &f_in, &f_out, &b}) st->set_verify_mode(asio::ssl::verify_none);
    auto hs = [](Stream& st, asio::ssl::stream_base::handshake_type t) -> asio::awaitable<void> {
      co_await st.async_handshake(t, asio::use_awaitable);
    };
    (void)co_await asio::experimental::make_parallel_group(
        asio::co_spawn(ex, hs(a, asio::ssl::stream_base::client), asio::deferred),
        asio::co_spawn(fex, hs(f_in, asio::ssl::stream_base::server), asio::deferred),
        asio::co_spawn(fex, hs(f_out, asio::ssl::stream_base::client), asio::deferred),
        asio::co_spawn(ex, hs(b, asio::ssl::stream_base::server), asio::deferred))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    auto pump = [](Stream& from, Stream& to) -> asio::awaitable<void> {
      std::vector<uint8_t> buf(64 << 10);
      for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        auto [wec, w] = co_await asio::async_write(to, asio::buffer(buf.data(), n), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      }
    };
    asio::co_spawn(fex, pump(f_in, f_out), asio::detached);
    asio::co_spawn(fex, pump(f_out, f_in), asio::detached);
    std::vector<uint8_t> chunk(kChunk, 7), in(kChunk);
    auto start = Clock::now();
    auto writer = [](Stream& c, std::vector<uint8_t>& chunk) -> asio::awaitable<void> {
      for (size_t sent = 0; sent < kStreamTotal; sent += kChunk)
        co_await asio::async_write(c, asio::buffer(chunk), asio::use_awaitable);
    };
    asio::co_spawn(ex, writer(a, chunk), asio::detached);
    for (size_t got = 0; got < kStreamTotal; got += kChunk)
      co_await asio::async_read(b, asio::buffer(in), asio::use_awaitable);
    t.stream = avelin::bench::seconds_since(start);
    std::vector<uint8_t> ping(kPing, 1), pong(kPing);
    start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      co_await asio::async_write(a, asio::buffer(ping), asio::use_awaitable);
      co_await asio::async_read(b, asio::buffer(pong), asio::use_awaitable);
      co_await asio::async_write(b, asio::buffer(pong), asio::use_awaitable);
      co_await asio::async_read(a, asio::buffer(ping), asio::use_awaitable);
    }
    t.round_trip = avelin::bench::seconds_since(start) / kRoundTrips;
    // The forwarder's pumps end on its thread once both sides are gone.
    boost::system::error_code ec;
    a.next_layer().close(ec);
    b.next_layer().close(ec);
    auto closed = [](Stream& x, Stream& y) -> asio::awaitable<void> {
      boost::system::error_code e;
      x.next_layer().close(e);
      y.next_layer().close(e);
      co_return;
    };
    co_await asio::co_spawn(fex, closed(f_in, f_out), asio::use_awaitable);
  });
  return t;
}

void BM_RelayHopAgainstDirectAndBareForwarder(benchmark::State& state) {
  RelayBenchRelay relay;
  std::vector<double> stream_direct, stream_bare, trip_direct, trip_bare;
  for (auto _ : state) {
    const auto relayed = layer_timings(relay, true);
    const auto direct = layer_timings(relay, false);
    const auto bare = bare_timings();
    stream_direct.push_back(relayed.stream / direct.stream);
    stream_bare.push_back(relayed.stream / bare.stream);
    trip_direct.push_back(relayed.round_trip / direct.round_trip);
    trip_bare.push_back(relayed.round_trip / bare.round_trip);
    state.SetIterationTime(relayed.stream);
    state.counters["relayed_MiB_per_s"] = 100 / relayed.stream;
    state.counters["relayed_round_trip_us"] = 1e6 * relayed.round_trip;
  }
  avelin::bench::spread_counters(state, "stream_ratio_direct", stream_direct);
  avelin::bench::spread_counters(state, "stream_ratio_bare", stream_bare);
  avelin::bench::spread_counters(state, "round_trip_ratio_direct", trip_direct);
  avelin::bench::spread_counters(state, "round_trip_ratio_bare", trip_bare);
}
BENCHMARK(BM_RelayHopAgainstDirectAndBareForwarder)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace p2p_relay_bench
