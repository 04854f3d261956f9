// Throughput of the async runtime's channels and locks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "async/blocking.hpp"
#include "async/broadcast.hpp"
#include "async/runtime.hpp"
#include "async/sync.hpp"
#include "async/task.hpp"

namespace async_bench {

using namespace avelin::async;
namespace asio = boost::asio;

struct Event {
  uint32_t account = 0;
  int64_t seq = 0;
};

struct Counts {
  int64_t received = 0, lost = 0;
};

asio::awaitable<Counts> read_all(Broadcast<Event>::Receiver rx) {
  Counts c;
  for (;;) {
    auto item = co_await rx.receive();
    if (std::holds_alternative<Event>(item)) {
      ++c.received;
    } else if (auto* lag = std::get_if<Lagged>(&item)) {
      c.lost += static_cast<int64_t>(lag->count);
    } else {
      co_return c;
    }
  }
}

// 1,000,000 events through the core's 10,000-entry channel to two readers.
void BM_BroadcastTwoReaders(benchmark::State& state) {
  Runtime rt({.worker_threads = 4});
  rt.start();
  constexpr int64_t kEvents = 1'000'000;
  int64_t lost = 0, received = 0;
  for (auto _ : state) {
    Broadcast<Event> b(10'000);
    auto r1 = spawn(rt, read_all(b.subscribe()));
    auto r2 = spawn(rt, read_all(b.subscribe()));
    for (int64_t i = 0; i < kEvents; ++i) {
      b.send(Event{1, i});
      // A sender that outruns its readers by a whole buffer only measures dropping.
      if ((i & 1023) == 0) std::this_thread::yield();
    }
    b.close();
    auto c1 = r1.wait();
    auto c2 = r2.wait();
    lost += c1->lost + c2->lost;
    received += c1->received + c2->received;
  }
  // items_per_second: events sent; received: events that reached a reader (both together).
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["received"] =
      benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
  state.counters["lost_per_run"] =
      static_cast<double>(lost) / static_cast<double>(state.iterations());
  rt.stop();
}
BENCHMARK(BM_BroadcastTwoReaders)->Unit(benchmark::kMillisecond)->UseRealTime();

// One reader stalled for the whole run: sending stays as fast, memory stays at the capacity,
// and the stalled reader's first receive reports exactly what it lost.
void BM_BroadcastStalledReader(benchmark::State& state) {
  constexpr int64_t kEvents = 1'000'000;
  uint64_t reported = 0;
  for (auto _ : state) {
    Broadcast<Event> b(10'000);
    auto stalled = b.subscribe();
    for (int64_t i = 0; i < kEvents; ++i)
      b.send(Event{1, i});
    auto first = stalled.try_receive();
    reported = std::get<Lagged>(*first).count;
    benchmark::DoNotOptimize(reported);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["lagged_reported"] = static_cast<double>(reported);
}
BENCHMARK(BM_BroadcastStalledReader)->Unit(benchmark::kMillisecond);

// Lock and unlock, uncontended and with 4 threads: the fair locks against std::mutex.
template <class M>
void lock_loop(benchmark::State& state) {
  static M m;
  static int64_t counter = 0;
  for (auto _ : state) {
    m.lock();
    ++counter;
    m.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_StdMutex(benchmark::State& s) {
  lock_loop<std::mutex>(s);
}
void BM_BlockingMutex(benchmark::State& s) {
  lock_loop<BlockingMutex>(s);
}
BENCHMARK(BM_StdMutex)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_BlockingMutex)->Threads(1)->Threads(4)->UseRealTime();

void BM_BlockingSemaphore(benchmark::State& state) {
  static BlockingSemaphore sem(3);
  for (auto _ : state) {
    sem.acquire();
    sem.release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingSemaphore)->Threads(1)->Threads(8)->UseRealTime();

// The async Mutex and Semaphore: 8 tasks on 4 workers, each locking `kRounds` times.
template <class Lock>
void async_lock_run(benchmark::State& state, Lock& lock) {
  Runtime rt({.worker_threads = 4});
  rt.start();
  constexpr int kTasks = 8, kRounds = 20'000;
  for (auto _ : state) {
    std::vector<TaskHandle<void>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(spawn(rt, [](Lock& l) -> asio::awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          if constexpr (std::is_same_v<Lock, Mutex>) {
            auto g = co_await l.lock();
          } else {
            auto g = co_await l.acquire();
          }
        }
      }(lock)));
    }
    for (auto& t : tasks)
      if (!t.wait()) state.SkipWithError("a locking task failed");
  }
  state.SetItemsProcessed(state.iterations() * kTasks * kRounds);
  rt.stop();
}
void BM_AsyncMutex(benchmark::State& state) {
  Mutex m;
  async_lock_run(state, m);
}
void BM_AsyncSemaphore(benchmark::State& state) {
  Semaphore s(3);
  async_lock_run(state, s);
}
BENCHMARK(BM_AsyncMutex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncSemaphore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace async_bench
