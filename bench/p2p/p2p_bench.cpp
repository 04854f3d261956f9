// 1 GiB through one connection of the peer-to-peer layer (framing, keep-alives, the
// receive buffer) against the same bytes over a bare TLS 1.3 socket with the same keys and
// cipher, both on loopback in one process. The "ratio" counter (layer time over bare time,
// each iteration doing both) is reported as min, median and max over the repetitions.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>

#include "bare_tls.hpp"
#include "bench_support.hpp"
#include "two_threads.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/tls_identity.hpp"

namespace p2p_bench {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace avelin::p2p;
using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = size_t(1) << 30;
constexpr size_t kChunk = size_t(1) << 20;

double layer_seconds() {
  set_allow_loopback(true);  // both endpoints are on this host
  double secs = 0;
  avelin::bench::run_on_two_threads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    EndpointOptions oa, ob;
    oa.alpns = ob.alpns = {"/bench"};
    auto a = co_await Endpoint::bind(ex, oa);
    auto b = co_await Endpoint::bind(ex, ob);
    if (!a || !b) std::abort();
    avelin::p2p::NodeAddr to{(*b)->id(), std::nullopt, {tcp::endpoint(asio::ip::make_address("127.0.0.1"), (*b)->port())}};
    auto c = co_await (*a)->connect(to, "/bench");
    auto s = co_await (*b)->accept();
    if (!c || !s || !*s) std::abort();
    std::vector<uint8_t> chunk(kChunk, 7), in(kChunk);
    const auto start = Clock::now();
    auto writer = [](ConnectionPtr c, std::vector<uint8_t>& chunk) -> asio::awaitable<void> {
      for (size_t sent = 0; sent < kTotal; sent += kChunk) {
        auto w = co_await c->write_all(chunk);
        if (!w) std::abort();
      }
    };
    asio::co_spawn(ex, writer(*c, chunk), asio::detached);
    for (size_t got = 0; got < kTotal; got += kChunk) {
      auto r = co_await (*s)->read_exact(in);
      if (!r) std::abort();
    }
    secs = std::chrono::duration<double>(Clock::now() - start).count();
    co_await (*a)->close();
    co_await (*b)->close();
  });
  return secs;
}

double bare_seconds() {
  double secs = 0;
  avelin::bench::run_on_two_threads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    avelin::bench::BareTls tls;
    co_await tls.open(ex);
    auto& client = *tls.client;
    auto& server = *tls.server;
    std::vector<uint8_t> chunk(kChunk, 7), in(kChunk);
    const auto start = Clock::now();
    auto writer = [](asio::ssl::stream<tcp::socket>& c, std::vector<uint8_t>& chunk) -> asio::awaitable<void> {
      for (size_t sent = 0; sent < kTotal; sent += kChunk)
        co_await asio::async_write(c, asio::buffer(chunk), asio::use_awaitable);
    };
    asio::co_spawn(ex, writer(client, chunk), asio::detached);
    for (size_t got = 0; got < kTotal; got += kChunk)
      co_await asio::async_read(server, asio::buffer(in), asio::use_awaitable);
    secs = std::chrono::duration<double>(Clock::now() - start).count();
  });
  return secs;
}

void BM_StreamRatioToBareTls(benchmark::State& state) {
  double ours = 0, theirs = 0;
  // Repetitions alternate which side goes first, so that neither always meets a warm cache.
  static bool ours_first = true;
  for (auto _ : state) {
    double mine, bare;
    if (ours_first) {
      mine = layer_seconds();
      bare = bare_seconds();
    } else {
      bare = bare_seconds();
      mine = layer_seconds();
    }
    ours_first = !ours_first;
    ours += mine;
    theirs += bare;
    state.SetIterationTime(mine);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
  state.counters["bare_ms"] = 1000 * theirs / double(state.iterations());
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_StreamRatioToBareTls)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(avelin::bench::min_max)
    ->ReportAggregatesOnly(true);

}  // namespace p2p_bench
