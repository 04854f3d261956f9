// Event channel throughput with two readers, its overflow with one stalled reader, and
// the cost of opening an account manager with 20 accounts (and of its parts).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "accounts/accounts.hpp"
#include "base/log.hpp"
#include "context/context.hpp"
#include "events/events.hpp"

namespace fs = std::filesystem;

namespace context_bench {
using namespace avelin;

constexpr int kEvents = 1'000'000;

// One emitter thread, two reader threads that drain as fast as they can.
void BM_EventsTwoReaders(benchmark::State& state) {
  uint64_t lost = 0, received = 0;
  for (auto _ : state) {
    Events events;
    auto r1 = events.get_emitter(), r2 = events.get_emitter();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> got{0}, lost_now{0};
    auto reader = [&](EventEmitter e) {
      uint64_t n = 0, l = 0;
      for (;;) {
        auto ev = e.try_recv();
        if (!ev) {
          // done is set after the last emit, but events may arrive between the failed try_recv and
          // this load. Draining once more after seeing done picks those up; leaving at once could
          // miss them.
          if (done.load()) {
            while ((ev = e.try_recv()))
              ++n;
            break;
          }
          std::this_thread::yield();
          continue;
        }
        // An overflow event stands for n lost events, so it adds n to the loss and does not count
        // as received itself.
        if (auto* o = std::get_if<event::EventChannelOverflow>(&ev->typ))
          l += o->n;
        else
          ++n;
      }
      // Each thread counts in locals and adds to the shared atomics once at the end, so the
      // readers don't contend for them while draining.
      got += n;
      lost_now += l;
    };
    std::thread t1(reader, r1), t2(reader, r2);
    for (int i = 0; i < kEvents; ++i)
      events.emit(Event{1, event::MsgsChanged{ChatId{12}, MsgId{static_cast<uint32_t>(i)}}});
    // This must follow the emit loop, since the readers take it as the promise that no further
    // events will come.
    done = true;
    // Both joins must come before got and lost_now are read, and before the locals that the lambda
    // captured by reference go out of scope.
    t1.join();
    t2.join();
    received += got;
    lost += lost_now;
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  // Divided by the two readers and by the iterations: 6,000,000 events received over 3 iterations
  // give 1,000,000.
  state.counters["delivered_per_reader"] =
      benchmark::Counter(static_cast<double>(received) / 2 / state.iterations());
  state.counters["lost_per_reader"] =
      benchmark::Counter(static_cast<double>(lost) / 2 / state.iterations());
}
BENCHMARK(BM_EventsTwoReaders)->Unit(benchmark::kMillisecond)->UseRealTime();

// One reader keeps up, the other never reads: emitting must not slow down, and the stalled
// reader learns in one event how many it lost.
void BM_EventsOverflowStalledReader(benchmark::State& state) {
  uint64_t reported = 0;
  for (auto _ : state) {
    Events events;
    auto stalled = events.get_emitter();
    auto live = events.get_emitter();
    for (int i = 0; i < kEvents; ++i) {
      events.emit(Event{1, event::Info{"line"}});
      // The live reader is drained at i = 0, 64, 128 and so on, so at most 64 events wait for it
      // at a time. Its reads are part of the measured time.
      if ((i & 63) == 0)
        while (live.try_recv()) {
        }
    }
    auto first = stalled.try_recv();
    if (first)
      if (auto* o = std::get_if<event::EventChannelOverflow>(&first->typ)) reported = o->n;
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["overflow_n"] = benchmark::Counter(static_cast<double>(reported));
}
BENCHMARK(BM_EventsOverflowStalledReader)->Unit(benchmark::kMillisecond);

// A temporary folder with 20 accounts, shared by the account benchmarks. The manager that creates
// them is local to the constructor, so it is gone before a benchmark opens the folder.
struct AccountsFolder {
  AccountsFolder() {
    plog::set_level(plog::Level::Error);
    std::string tmpl = (fs::temp_directory_path() / "avelin-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    dir = root / "accounts";
    auto acc = Accounts::create_or_open(dir, true);
    if (!acc) std::abort();
    for (int i = 0; i < 20; ++i)
      if (!acc->add_account()) std::abort();
    first_db = account_db_path(dir, acc->config().accounts().front());
  }
  ~AccountsFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, dir, first_db;
};

// Built on the first call and removed at program exit. The benchmarks call it before their timing
// loops, so creating the accounts is not measured, and a run that selects none of them never
// creates the folder.
AccountsFolder& folder() {
  static AccountsFolder f;
  return f;
}

void BM_OpenManager20Accounts(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    // The manager is destroyed at the end of each iteration, so the time includes tearing it down
    // as well as opening it.
    auto acc = Accounts::open(f.dir, true);
    if (!acc) state.SkipWithError(acc.error().to_string().c_str());
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_OpenManager20Accounts)->Unit(benchmark::kMillisecond);

// The parts of one account's opening, to see what dominates.
void BM_PartReadAccountList(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto cfg = AccountsConfig::from_file(f.dir / "accounts.toml", false);
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_PartReadAccountList)->Unit(benchmark::kMicrosecond);

void BM_PartBuildClosedContext(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    // open is not called here, so this shows the cost of building and destroying the context
    // alone.
    auto ctx = ContextBuilder(f.first_db).with_id(1).build();
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_PartBuildClosedContext)->Unit(benchmark::kMicrosecond);

void BM_PartCheckPassphrase(benchmark::State& state) {
  auto& f = folder();
  // Built once outside the loop, so that only the passphrase check is timed.
  auto ctx = *ContextBuilder(f.first_db).with_id(1).build();
  for (auto _ : state)
    benchmark::DoNotOptimize(ctx->sql.check_passphrase(""));
}
BENCHMARK(BM_PartCheckPassphrase)->Unit(benchmark::kMicrosecond);

void BM_PartOpenDatabase(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    // Each iteration needs a new context to open, so the result includes building and destroying
    // it. Compare with BM_PartBuildClosedContext to see what open itself adds.
    auto ctx = *ContextBuilder(f.first_db).with_id(1).build();
    auto r = ctx->open("");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PartOpenDatabase)->Unit(benchmark::kMillisecond);

}  // namespace context_bench
