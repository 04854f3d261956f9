// 200 loads of "/bundle.js" through the asset delivery (lookup, Brotli decoding, content
// type, headers) against a bare handler that answers the decompressed bytes from memory;
// and 100,000 commands through the dispatcher's decoding against the body called directly.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstring>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_support.hpp"
#include "commands/registry.hpp"
#include "pages/asset_protocol.hpp"
#include "pages/assets.hpp"
#include "runtime_capabilities.hpp"
#include "state/shell_state.hpp"

namespace shell = avelin::shell;
using avelin::bench::seconds_of;

namespace shell_asset_delivery_bench {

// The decompressed bytes are fetched once, before any timing, so each bare load pays only for a
// buffer and a copy, while deliver_asset does its whole work anew 200 times per iteration.
void BM_BundleLoads(benchmark::State& state) {
  const auto& assets = shell::embedded_assets();
  auto plain = assets.get("/bundle.js");
  if (!plain) {
    state.SkipWithError("no /bundle.js in this build");
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    double ours = seconds_of([&] {
      for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(shell::deliver_asset(assets, "/bundle.js?v=1", nullptr));
    });
    double bare = seconds_of([&] {
      for (int i = 0; i < 200; ++i) {
        // The vector zero-fills its storage before the copy, so the bare side writes each body
        // twice.
        std::vector<uint8_t> body(plain->size());
        std::memcpy(body.data(), plain->data(), body.size());
        benchmark::DoNotOptimize(body);
      }
    });
    // Above 1 means the delivery is slower than the plain copy; each iteration adds one ratio.
    ratios.push_back(ours / bare);
  }
  avelin::bench::spread_counters(state, "ratio", ratios);
}
BENCHMARK(BM_BundleLoads)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RuntimeInfoCommands(benchmark::State& state) {
  avelin::async::Runtime rt({.worker_threads = 1});
  rt.start();
  shell::ShellState st;
  st.runtime = &rt;
  std::vector<double> ratios;
  for (auto _ : state) {
    // All 100,000 commands run inside one coroutine, so the hand-over to the runtime is paid once
    // per measurement and hardly weighs on a single command. The state comes in as a parameter,
    // which the coroutine frame keeps.
    double ours = seconds_of([&] {
      (void)avelin::async::block_on(rt, [](shell::ShellState* s) -> avelin::async::Awaitable<void> {
        for (int i = 0; i < 100000; ++i)
          benchmark::DoNotOptimize(co_await shell::run_command(*s, "get_runtime_info", boost::json::object{}));
      }(&st));
    });
    // Goes through block_on as well, so both sides carry the same hand-over cost.
    double bare = seconds_of([&] {
      (void)avelin::async::block_on(rt, []() -> avelin::async::Awaitable<void> {
        for (int i = 0; i < 100000; ++i) benchmark::DoNotOptimize(shell::runtime_info());
        // Nothing is awaited here; this statement is what makes the lambda a coroutine.
        co_return;
      }());
    });
    ratios.push_back(ours / bare);
  }
  avelin::bench::spread_counters(state, "ratio", ratios);
  rt.stop();
}
BENCHMARK(BM_RuntimeInfoCommands)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace shell_asset_delivery_bench
