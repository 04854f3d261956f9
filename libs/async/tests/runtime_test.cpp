/*
 * Checks how tasks end on the runtime: with a result, a failure, an exception, an abort, a timeout
 * or a lost race, and how blocking work leaves the workers free. Coroutines report back through
 * atomics and latches owned by the test, which therefore has to wait for them before it returns.
 * Sleeps of an hour stand for work that never finishes by itself, so a test that gets past one
 * shows that it was cancelled.
 */
#include "async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "async/sync.hpp"
#include "async/task.hpp"
#include "async/tests/test_support.hpp"

namespace avelin::async {
namespace {

using namespace testing;
namespace asio = boost::asio;

// Sets a flag when destroyed, to show that a cancelled coroutine unwound.
struct Unwound {
  // Refers to a flag outside the coroutine, which must outlive the coroutine's frame.
  std::atomic<bool>& flag;
  ~Unwound() { flag = true; }
};

async::Awaitable<int> sleep_then(std::chrono::milliseconds d, int v, std::atomic<bool>* unwound) {
  // A local of the coroutine, so the flag is set whether the sleep ends normally or is cut short.
  // A coroutine that was never started would leave it unset; a null pointer means no tracking.
  std::optional<Unwound> mark;
  if (unwound) mark.emplace(*unwound);
  co_await sleep(d);
  co_return v;
}

using RuntimeTasks = RuntimeTest;

TEST_F(RuntimeTasks, JoinGivesTheResultOrTheFailure) {
  EXPECT_EQ(run(sleep_then(1ms, 7, nullptr)).value(), 7);

  auto failing = []() -> async::Task<int> { co_return fail("no such thing"); };
  EXPECT_EQ(run(failing()).error().to_string(), "no such thing");

  // Yields first, so that the exception is thrown after a resumption and not in the first run of
  // the body.
  auto throwing = []() -> async::Awaitable<void> {
    co_await yield();
    throw std::runtime_error("boom");
  };
  auto r = run(throwing());
  ASSERT_FALSE(r);
  // An exception becomes TaskFailed with its text after a prefix, while a failure returned by the
  // coroutine, as above, keeps its own text unchanged.
  EXPECT_TRUE(r.error().is(AsyncError::TaskFailed));
  EXPECT_EQ(r.error().to_string(), "task failed: boom");
}

TEST_F(RuntimeTasks, AbortCancelsTheWaitUnwindsAndReleasesLocks) {
  Mutex m;
  std::atomic<bool> unwound{false}, holding{false};
  auto body = [&]() -> async::Awaitable<int> {
    auto g = co_await m.lock();
    holding = true;
    co_return co_await sleep_then(std::chrono::hours(1), 1, &unwound);
  };
  auto task = spawn(rt, body());
  // The abort must hit the sleep while the lock is held; sent earlier, it might end the task
  // before there is a guard to release.
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  auto started = std::chrono::steady_clock::now();
  task.abort();
  auto r = task.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AsyncError::Cancelled));
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(m.try_lock().has_value());  // the guard went with the unwinding
  task.abort();                           // after the end: harmless
}

// A loop that never suspends for long has no wait for an abort to break, so it must ask. Its own
// "stopped" comes back as the error, which shows that it ended by its own return and was not cut
// off.
TEST_F(RuntimeTasks, ComputingLoopStopsOnItsStopSignal) {
  std::atomic<long> rounds{0};
  auto loop = [&]() -> async::Task<> {
    for (;;) {
      const bool stop = co_await stop_requested();
      if (stop) co_return fail("stopped");
      ++rounds;  // work that never waits
    }
  };
  auto task = spawn(rt, loop());
  ASSERT_TRUE(eventually([&] { return rounds.load() > 1000; }));
  task.abort();
  EXPECT_EQ(task.wait().error().to_string(), "stopped");
}

TEST_F(RuntimeTasks, JoinFromAnotherTaskAndCancelledJoinerLeavesTheResult) {
  auto slow = spawn(rt, sleep_then(100ms, 5, nullptr));
  // A joiner that gives up (time limit) leaves the result for the next.
  auto impatient = [&]() -> async::Task<int> {
    // The limit cancels the join, not the joined task: slow sleeps on to its 100 ms and keeps its
    // 5.
    co_return co_await with_timeout(1ms, slow.join());
  };
  EXPECT_TRUE(run(impatient()).error().is(AsyncError::Timeout));
  auto patient = [&]() -> async::Task<int> { co_return co_await slow.join(); };
  EXPECT_EQ(run(patient()).value(), 5);
  // The result can be taken once; the second successful wait for it finds it gone.
  EXPECT_TRUE(run(patient()).error().is(AsyncError::AlreadyTaken));
}

struct TimeoutCase {
  const char* name;
  // Work and limit lie far apart (1 ms against 10 s, an hour against 20 ms), so a slow machine
  // does not change which one wins.
  std::chrono::milliseconds work, limit;
  bool times_out;
};

TEST_F(RuntimeTasks, WithTimeoutCancelsTheLoserBeforeReturning) {
  for (auto c : {TimeoutCase{"fast work", 1ms, 10s, false},
                 TimeoutCase{"slow work", std::chrono::hours(1), 20ms, true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> unwound{false};
    auto body = [&]() -> async::Task<int> {
      // sleep_then gives a plain int; with_timeout wraps it in a Result, so that running out of
      // time can be reported as an error.
      auto r = co_await with_timeout(c.limit, sleep_then(c.work, 3, &unwound));
      // The inner work has ended by now, whichever way.
      EXPECT_TRUE(unwound);
      co_return r;
    };
    auto r = run(body());
    if (c.times_out) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(AsyncError::Timeout));
      EXPECT_EQ(r.error().to_string(), "timed out");
    } else {
      EXPECT_EQ(r.value(), 3);
    }
  }
}

TEST_F(RuntimeTasks, AbortReachesAWaitInsideWithTimeout) {
  std::atomic<bool> inside{false};
  auto body = [&]() -> async::Task<int> {
    inside = true;
    co_return co_await with_timeout(std::chrono::hours(1),
                                    sleep_then(std::chrono::hours(1), 1, nullptr));
  };
  auto task = spawn(rt, body());
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  // The flag is raised before with_timeout is entered, so this pause gives the task time to reach
  // the wait inside it.
  std::this_thread::sleep_for(5ms);
  task.abort();
  EXPECT_TRUE(task.wait().error().is(AsyncError::Cancelled));  // not a timeout
}

TEST_F(RuntimeTasks, RaceFirstWinsOtherIsCancelled) {
  std::atomic<bool> loser_unwound{false};
  auto body = [&]() -> async::Awaitable<size_t> {
    // The result is a variant indexed by argument position: the second coroutine wins, hence index
    // 1 holding 2.
    auto v = co_await race(sleep_then(std::chrono::hours(1), 1, &loser_unwound),
                           sleep_then(5ms, 2, nullptr));
    // race() returns after the loser has unwound, so what the loser refers to may be local to the
    // caller.
    EXPECT_TRUE(loser_unwound);
    EXPECT_EQ(std::get<1>(v), 2);
    co_return v.index();
  };
  EXPECT_EQ(run(body()).value(), 1u);

  // A winner that throws passes its exception on.
  auto thrower = []() -> async::Awaitable<void> {
    co_await yield();
    throw std::runtime_error("lost the plot");
  };
  auto body2 = [&]() -> async::Awaitable<void> {
    (void)co_await race(thrower(), sleep(std::chrono::hours(1)));
  };
  EXPECT_EQ(run(body2()).error().to_string(), "task failed: lost the plot");
}

TEST_F(RuntimeTasks, SpawnBlockingRunsOffTheWorkersAndReportsFailure) {
  auto body = []() -> async::Task<> {
    auto where = co_await spawn_blocking([] { return Runtime::current() == nullptr; });
    EXPECT_TRUE(where.value());  // a pool thread, not a worker
    // A job that itself returns a Result is not wrapped a second time: one value() reaches the 42.
    auto value = co_await spawn_blocking([]() -> Result<int> { return 41 + 1; });
    EXPECT_EQ(value.value(), 42);
    auto failed =
        co_await spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    EXPECT_TRUE(failed.error().is(AsyncError::TaskFailed));
    EXPECT_EQ(failed.error().to_string(), "background task failed: disk on fire");
    co_return ok();
  };
  EXPECT_TRUE(run(body()));
}

// Asks whether the call would compile, so a refused callable yields false here instead of breaking
// the build.
template <class F>
concept blocking_job = requires(F f) { spawn_blocking(std::move(f)); };

TEST(SpawnBlocking, RefusesAFunctionThatReturnsACoroutine) {
  // Run on the pool, the coroutine would come back unstarted and its work never done.
  auto task = []() -> Task<void> { co_return ok(); };
  auto bare = []() -> async::Awaitable<int> { co_return 1; };
  auto plain = [] { return 1; };
  EXPECT_FALSE(blocking_job<decltype(task)>);
  EXPECT_FALSE(blocking_job<decltype(bare)>);
  EXPECT_TRUE(blocking_job<decltype(plain)>);
}

// The timeout gives up the wait, but the job already on its pool thread runs on. It still uses
// release and job_ended, so the test opens the latch and waits for the job to end before these
// locals go.
TEST_F(RuntimeTasks, CancelledSpawnBlockingReturnsAtOnce) {
  std::latch release(1);
  std::atomic<bool> job_ended{false};
  auto body = [&]() -> async::Task<> {
    co_return co_await with_timeout(20ms, spawn_blocking([&] {
                                      release.wait();
                                      job_ended = true;
                                    }));
  };
  EXPECT_TRUE(run(body()).error().is(AsyncError::Timeout));
  EXPECT_FALSE(job_ended);
  release.count_down();
  EXPECT_TRUE(eventually([&] { return job_ended.load(); }));
}

TEST_F(RuntimeTasks, BlockingSectionsKeepTheRuntimeServing) {
  // Every regular worker is stuck in synchronous work; another task still runs.
  const size_t n = rt.worker_threads();
  std::latch release(1);
  std::atomic<size_t> blocked{0};
  std::vector<TaskHandle<void>> stuck;
  auto block = [&]() -> async::Awaitable<void> {
    // Tells the runtime that this worker is about to block. The latch below holds the thread
    // itself, not just the coroutine, so without replacements all n workers would be stuck and the
    // other task would never run.
    BlockingSection section;
    ++blocked;
    release.wait();
    co_return;
  };
  for (size_t i = 0; i < n; ++i)
    stuck.push_back(spawn(rt, block()));
  ASSERT_TRUE(eventually([&] { return blocked.load() == n; }));
  auto other = spawn(rt, sleep_then(1ms, 9, nullptr));
  EXPECT_EQ(other.wait().value(), 9);
  EXPECT_GE(rt.extra_workers(), 1u);
  release.count_down();
  for (auto& t : stuck)
    EXPECT_TRUE(t.wait());
  // Surplus workers leave some time after the blocking ends, hence the polling.
  EXPECT_TRUE(eventually([&] { return rt.extra_workers() == 0; }));  // retired again
}

TEST(Runtime, DestroyedRuntimeTakesItsWaitersOutOfLongerLivedLocks) {
  Mutex m;
  auto held = m.try_lock();
  {
    Runtime rt({.worker_threads = 2});
    rt.start();
    auto wait_for_lock = [&]() -> async::Awaitable<void> { auto g = co_await m.lock(); };
    // The handle is dropped at once; the task still runs on and joins the queue.
    spawn(rt, wait_for_lock());
    ASSERT_TRUE(eventually([&] { return m.waiters() == 1; }));
    rt.stop();
    EXPECT_EQ(m.waiters(), 1u);  // stopped, not destroyed: it would go on after start()
  }
  // The suspended task was destroyed with its runtime and left the queue.
  EXPECT_EQ(m.waiters(), 0u);
  // Had a dead waiter stayed queued, this release could hand it the lock, and the try below would
  // fail.
  held->release();
  EXPECT_TRUE(m.try_lock().has_value());
}

}  // namespace
}  // namespace avelin::async
