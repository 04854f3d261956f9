// A hit of the HTTP cache: one query, one body-file read and one UPDATE, no network. "Warm"
// reads the body from the page cache, "Cold" first asks the kernel to drop the file's pages,
// so that the read goes to the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "blob/blob.hpp"
#include "context/context.hpp"
#include "net/http_cache.hpp"
#include "test_support/test_context.hpp"

namespace net_http_cache_bench {

namespace asio = boost::asio;
using namespace avelin;

constexpr const char* kUrl = "https://bench.example.test/tile.png";

void drop_pages(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void run(benchmark::State& state, bool cold) {
  avelin::testing::TestContext t;
  net::BlobResponse body{std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 'x'), "image/png", std::nullopt};
  if (!net::http_cache_store(*t, kUrl, body)) {
    state.SkipWithError("store failed");
    return;
  }
  auto name = t->sql.query_value<std::string>("SELECT blobname FROM http_cache WHERE url=?", {kUrl});
  auto blob = BlobObject::from_name(*t, name && *name ? **name : "");
  if (!blob) {
    state.SkipWithError("no blob");
    return;
  }
  asio::io_context io;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_pages(blob->to_abs_path());
      state.ResumeTiming();
    }
    bool hit = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto op = net::http_get_cached(*t, kUrl);
          auto r = co_await std::move(op);
          hit = r && r->blob.size() == body.blob.size();
        },
        asio::detached);
    io.restart();
    io.run();
    if (!hit) state.SkipWithError("not a hit");
  }
}

void BM_HttpCacheHitWarm(benchmark::State& state) { run(state, false); }
void BM_HttpCacheHitCold(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_HttpCacheHitWarm)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_HttpCacheHitCold)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace net_http_cache_bench
