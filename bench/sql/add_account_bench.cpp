// A new account through the API's add_account, as the desktop program's first start asks
// for it; beside sql_bench's creation of the account's database alone, what it adds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "api/dispatch.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "bench_account.hpp"

namespace add_account_bench {

using namespace avelin;

void BM_AddAccountThroughTheApi(benchmark::State& state) {
  plog::set_level(plog::Level::Error);
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<bench::TempDir>();
    auto accounts = Accounts::create_or_open(dir->path / "accounts", true);
    if (!accounts) std::abort();
    auto api = std::make_shared<api::RpcApi>(std::move(*accounts));
    state.ResumeTiming();
    auto r = async::block_on(rt, [](std::shared_ptr<api::RpcApi> a) -> async::Task<api::Outcome> {
      co_return co_await api::dispatch_request(*a, "add_account", "[]");
    }(api));
    if (!r || !*r) std::abort();
    state.PauseTiming();
    api.reset();
    dir.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_AddAccountThroughTheApi)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace add_account_bench
