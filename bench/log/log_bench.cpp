// A line of the process log (plog::write with an account, as the core's log calls write
// it) against a bare spdlog logger held by the caller, with the same pattern and the same
// kind of sink, writing the same bytes, in the same run. Each iteration writes kLines lines
// on each side, from one or two threads, alternating which side goes first; "ratio" is our
// time over the bare side's, as min, median and max over the iterations. The sinks: spdlog's
// buffered file sink (what log_to_file installs), and a sink writing each line with one
// write(2) as the desktop program does, where the system call weighs most. A line below the
// level is timed too: it must stay one load of the level.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/log_sinks.hpp"
#include "bench_support.hpp"
#include "line_file_sink.hpp"

namespace log_bench {

using namespace avelin;

constexpr int kLines = 20000;
constexpr std::string_view kTarget = "avelin::receive";
constexpr std::string_view kText =
    "src/receive/receive_imf.cpp:214: Receiving message \"m4711@example.net\", seen=false...";
constexpr uint32_t kAccount = 7;
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v";

std::filesystem::path temp_file(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("avelin-log-bench-") + std::to_string(::getpid()) + "-" + name);
}

// A file for the desktop program's sink, which writes each line with one write(2).
std::shared_ptr<bench::LineFileSink> line_file_sink(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  return std::make_shared<bench::LineFileSink>(fd);
}

// Runs `one(k)` for k in [0, kLines) split over `threads` threads; returns the seconds.
double timed(int threads, auto&& one) {
  auto t0 = std::chrono::steady_clock::now();
  if (threads == 1) {
    for (int k = 0; k < kLines; ++k) one(k);
  } else {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
      ts.emplace_back([&, t] {
        for (int k = t; k < kLines; k += threads) one(k);
      });
    for (auto& t : ts) t.join();
  }
  return bench::seconds_since(t0);
}

// The lines of a file without their time stamps ("2026-01-01T00:00:00.000000Z ").
std::vector<std::string> untimed_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > 28 ? line.substr(28) : line);
  return out;
}

enum class Sink { Buffered, WriteEach };

void compare(benchmark::State& state, Sink kind, plog::Level level) {
  const int threads = static_cast<int>(state.range(0));
  const auto ours_file = temp_file("ours"), bare_file = temp_file("bare");
  std::filesystem::remove(ours_file);
  std::filesystem::remove(bare_file);
  spdlog::sink_ptr bare_sink;
  if (kind == Sink::Buffered) {
    if (!plog::log_to_file(ours_file, plog::Level::Info, false)) std::abort();
    bare_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(bare_file.string(), true);
  } else {
    plog::install_sinks({line_file_sink(ours_file)}, plog::Level::Info);
    bare_sink = line_file_sink(bare_file);
  }
  spdlog::logger bare("bare", bare_sink);
  bare.set_pattern(kPattern, spdlog::pattern_time_type::utc);
  bare.set_level(spdlog::level::info);
  const auto spd_level = level == plog::Level::Info ? spdlog::level::info : spdlog::level::debug;

  std::vector<double> ratios;
  double ours_total = 0, bare_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0, bare_s = 0;
    for (int round = 0; round < 2; ++round) {
      if ((round == 0) == ours_first)
        ours = timed(threads, [&](int) { plog::write(level, kTarget, kText, kAccount); });
      else
        bare_s = timed(threads, [&](int) {
          bare.log(spd_level, "{}: account_id={} {}", kTarget, kAccount, kText);
        });
    }
    ours_first = !ours_first;
    ratios.push_back(ours / bare_s);
    ours_total += ours;
    bare_total += bare_s;
  }
  plog::flush();
  bare.flush();
  // Both sides wrote the same lines, time stamps aside.
  if (untimed_lines(ours_file) != untimed_lines(bare_file)) {
    state.SkipWithError("the two logs differ");
  }
  plog::log_to_console(plog::Level::Info);
  std::filesystem::remove(ours_file);
  std::filesystem::remove(bare_file);
  const double lines = static_cast<double>(state.iterations()) * kLines;
  state.counters["ours_ns"] = ours_total / lines * 1e9;
  state.counters["bare_ns"] = bare_total / lines * 1e9;
  bench::ratio_counters(state, std::move(ratios));
}

void BM_LogLineBufferedVsBare(benchmark::State& state) { compare(state, Sink::Buffered, plog::Level::Info); }
void BM_LogLineWriteEachVsBare(benchmark::State& state) { compare(state, Sink::WriteEach, plog::Level::Info); }
void BM_LogLineBelowLevelVsBare(benchmark::State& state) { compare(state, Sink::Buffered, plog::Level::Debug); }

BENCHMARK(BM_LogLineBufferedVsBare)->Arg(1)->Arg(2)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLineWriteEachVsBare)->Arg(1)->Arg(2)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLineBelowLevelVsBare)->Arg(1)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace log_bench
