// Helpers the benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace avelin::bench {

// Adds min and max over the repetitions to the mean, median and deviation, for
// `BENCHMARK(...)->Apply(min_max)`.
inline void min_max(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min",
                       [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      });
}

// Wall-clock seconds since `t`.
inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Wall-clock seconds of one call.
inline double seconds_of(auto&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return seconds_since(t0);
}

// Values as the counters NAME_min, NAME_median and NAME_max.
inline void spread_counters(benchmark::State& state, const std::string& name,
                            std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_median"] = values[values.size() / 2];
  state.counters[name + "_max"] = values.back();
}

// Per-iteration ratios (ours / peer's) as the counters ratio_min, ratio_median, ratio_max.
inline void ratio_counters(benchmark::State& state, std::vector<double> ratios) {
  spread_counters(state, "ratio", std::move(ratios));
}

}  // namespace avelin::bench
