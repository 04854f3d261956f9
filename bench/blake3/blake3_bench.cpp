// Throughput of the hasher in memory and over a large file, beside b3sum on the same file
// (single-threaded and with its default threads) for comparison. BM_FileRatioToB3sum times
// both on the same file in each iteration; its "ratio" counter (our processor time over
// b3sum's with one thread, the shell around it included) is reported as min, median and
// max over the repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "blake3/blake3.hpp"

namespace blake3_bench {

constexpr size_t kFileSize = size_t(256) << 20;

std::vector<uint8_t> make_data(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v)
    b = uint8_t((x = x * 1103515245 + 12345) >> 24);
  return v;
}

// A plain buffer, not a path object: the exit handler runs after static objects are gone.
char g_big_file[] = "/tmp/avelin-b3-bench-XXXXXX";

const char* big_file() {
  static const bool made = [] {
    int fd = mkstemp(g_big_file);
    auto data = make_data(kFileSize);
    for (size_t off = 0; off < data.size();) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(fd);
    std::atexit([] { unlink(g_big_file); });
    return true;
  }();
  (void)made;
  return g_big_file;
}

void BM_HashMemory(benchmark::State& state) {
  auto data = make_data(size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(avelin::blake3::hash(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashMemory)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(16 << 20);

// Reads of 65,536 bytes, as the blob store hashes files.
avelin::blake3::Digest hash_file(const char* path) {
  static std::vector<uint8_t> buf(65536);
  int fd = open(path, O_RDONLY);
  avelin::blake3::Hasher h;
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0)
    h.update(std::span(buf.data(), size_t(n)));
  close(fd);
  return h.finalize();
}

void BM_HashFile(benchmark::State& state) {
  const char* path = big_file();
  for (auto _ : state)
    benchmark::DoNotOptimize(hash_file(path));
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_B3sum(benchmark::State& state) {
  const char* path = big_file();
  std::string cmd = "b3sum --no-mmap";
  if (state.range(0) > 0) cmd += " --num-threads " + std::to_string(state.range(0));
  cmd += std::string(" ") + path + " >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("b3sum failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
// 1: one thread, as our hasher; 0: b3sum's default.
BENCHMARK(BM_B3sum)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Processor time (user and system) rather than wall time: on a shared machine the wall
// time of either side mostly measures the other load.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_FileRatioToB3sum(benchmark::State& state) {
  const char* path = big_file();
  std::string cmd = std::string("b3sum --no-mmap --num-threads 1 ") + path + " >/dev/null";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double t = cpu_seconds(RUSAGE_THREAD);
    benchmark::DoNotOptimize(hash_file(path));
    double mine = cpu_seconds(RUSAGE_THREAD) - t;
    ours += mine;
    t = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("b3sum failed");
      break;
    }
    theirs += cpu_seconds(RUSAGE_CHILDREN) - t;
    state.SetIterationTime(mine);
  }
  state.counters["b3sum_ms"] = 1000 * theirs / double(state.iterations());
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_FileRatioToB3sum)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(7)
    ->Apply(avelin::bench::min_max)
    ->ReportAggregatesOnly(true);

}  // namespace blake3_bench
