// 1,000 messages of 1 KiB from A to B on loopback through the gossip layer, each timed from
// the broadcast call to B's Received event, against the same frames over a bare TLS 1.3
// connection with the same keys, each signed by the sender and checked by the receiver
// once with Ed25519. Both sides run on the same runtime in the same iteration, the one that
// runs first alternating. Per iteration the ratios (ours / bare) of the median and the 99th
// percentile latency; min, median and max of each over the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/task_fwd.hpp"
#include "bare_tls.hpp"
#include "bench_support.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/gossip.hpp"
#include "p2p/router.hpp"

namespace p2p_gossip_bench {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace avelin;
using namespace avelin::p2p;
using Clock = std::chrono::steady_clock;
using Kind = GossipEvent::Kind;

constexpr int kMessages = 1000;
constexpr size_t kSize = 1024;

struct Node {
  p2p::SecretKey key = p2p::SecretKey::generate();
  std::shared_ptr<Endpoint> ep;
  std::shared_ptr<Gossip> gossip;
  std::shared_ptr<Router> router;
};

async::Task<Node> start_node(asio::any_io_executor ex, GossipOptions o) {
  Node n;
  EndpointOptions eo;
  eo.secret = n.key;
  eo.alpns = {std::string(kGossipAlpn)};
  auto ep = co_await Endpoint::bind(ex, eo);
  if (!ep) std::abort();
  n.ep = *ep;
  n.gossip = Gossip::start(n.ep, n.key, o);
  auto g = n.gossip;
  n.router = Router::start(n.ep, {{std::string(kGossipAlpn), [g](ConnectionPtr c) { g->handle_connection(c); }}});
  co_return n;
}

async::Awaitable<GossipEvent> next_of(GossipReceiver& r, Kind kind) {
  for (;;) {
    GossipEvent e = co_await r.next();
    if (e.kind == kind) co_return e;
    if (e.kind == Kind::End) std::abort();
  }
}

// Made outside the coroutines: g++ 12 cannot keep these temporaries in a coroutine frame.
TopicId bench_topic() {
  TopicId t;
  t.bytes.fill(7);
  return t;
}

p2p::NodeAddr loopback_addr(Endpoint& ep) {
  return p2p::NodeAddr{ep.id(), std::nullopt, {tcp::endpoint(asio::ip::make_address("127.0.0.1"), ep.port())}};
}

// The latencies of kMessages through two joined gossip nodes, in seconds.
async::Task<std::vector<double>> through_gossip(asio::any_io_executor ex) {
  GossipOptions o;
  o.frames_per_second = 1'000'000;  // the flood cap is not what is measured here
  auto a = co_await start_node(ex, o);
  auto b = co_await start_node(ex, o);
  if (!a || !b) std::abort();
  const TopicId topic = bench_topic();
  std::vector<PeerId> none, boot;
  boot.push_back(a->ep->id());
  auto sa = co_await a->gossip->subscribe(topic, std::move(none));
  b->ep->add_node_addr(loopback_addr(*a->ep));
  auto sb = co_await b->gossip->subscribe(topic, std::move(boot));
  if (!sa || !sb) std::abort();
  (void)co_await next_of(sb->receiver, Kind::Joined);
  (void)co_await next_of(sa->receiver, Kind::Joined);
  std::vector<double> lat;
  std::vector<uint8_t> payload(kSize, 1);
  for (int i = 0; i < kMessages; ++i) {
    std::memcpy(payload.data(), &i, sizeof i);  // frames of the same content are one frame
    const auto t0 = Clock::now();
    auto sent = co_await sa->sender.broadcast(payload);
    if (!sent) std::abort();
    GossipEvent e = co_await next_of(sb->receiver, Kind::Received);
    lat.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (e.content.size() != kSize) std::abort();
  }
  co_await a->gossip->shutdown();
  co_await b->gossip->shutdown();
  co_await a->router->shutdown();
  co_await b->router->shutdown();
  co_return lat;
}

// The same frames (topic, id, payload and signature after a length) over bare TLS 1.3.
async::Task<std::vector<double>> through_tls(asio::any_io_executor ex) {
  bench::BareTls tls;
  co_await tls.open(ex);
  auto& client = *tls.client;
  auto& server = *tls.server;
  client.next_layer().set_option(tcp::no_delay(true));
  server.next_layer().set_option(tcp::no_delay(true));
  const PeerId origin = tls.client_key.public_key();
  std::vector<double> lat;
  std::vector<uint8_t> payload(kSize, 1), in;
  for (int i = 0; i < kMessages; ++i) {
    std::memcpy(payload.data(), &i, sizeof i);
    const auto t0 = Clock::now();
    // topic (32) | id (8) | payload | signature over the rest (64), after a 4-byte length
    std::vector<uint8_t> frame(4 + 32 + 8 + kSize);
    const uint32_t len = uint32_t(frame.size() - 4 + 64);
    std::memcpy(frame.data(), &len, 4);
    std::memset(frame.data() + 4, 7, 32);
    const uint64_t id = uint64_t(i);
    std::memcpy(frame.data() + 36, &id, 8);
    std::memcpy(frame.data() + 44, payload.data(), kSize);
    auto sig = tls.client_key.sign(std::span(frame).subspan(4));
    frame.insert(frame.end(), sig.begin(), sig.end());
    co_await asio::async_write(client, asio::buffer(frame), asio::use_awaitable);
    uint32_t got = 0;
    co_await asio::async_read(server, asio::buffer(&got, 4), asio::use_awaitable);
    in.resize(got);
    co_await asio::async_read(server, asio::buffer(in), asio::use_awaitable);
    if (!verify_signature(origin, std::span(in).first(got - 64), std::span(in).last(64))) std::abort();
    std::vector<uint8_t> content(in.begin() + 40, in.end() - 64);  // what the event carries
    lat.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(content);
  }
  co_return lat;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_GossipMessagesVsBareTls(benchmark::State& state) {
  async::Runtime rt({.worker_threads = 2});
  rt.start();
  set_allow_loopback(true);  // both nodes are on this host
  std::vector<double> median_ratio, p99_ratio, ours_median_us, bare_median_us;
  bool ours_first = true;
  for (auto _ : state) {
    std::vector<double> ours, bare;
    auto run_ours = [&] { ours = *async::block_on(rt, through_gossip(rt.executor())); };
    auto run_bare = [&] { bare = *async::block_on(rt, through_tls(rt.executor())); };
    if (ours_first) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
    ours_first = !ours_first;
    median_ratio.push_back(quantile(ours, 0.5) / quantile(bare, 0.5));
    p99_ratio.push_back(quantile(ours, 0.99) / quantile(bare, 0.99));
    ours_median_us.push_back(1e6 * quantile(ours, 0.5));
    bare_median_us.push_back(1e6 * quantile(bare, 0.5));
  }
  bench::spread_counters(state, "median_ratio", median_ratio);
  bench::spread_counters(state, "p99_ratio", p99_ratio);
  bench::spread_counters(state, "ours_median_us", ours_median_us);
  bench::spread_counters(state, "bare_median_us", bare_median_us);
  set_allow_loopback(false);
  rt.stop();
}
BENCHMARK(BM_GossipMessagesVsBareTls)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace p2p_gossip_bench
