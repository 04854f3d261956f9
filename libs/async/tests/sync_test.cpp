#include "async/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <set>
#include <string>

#include "async/channel.hpp"
#include "async/task.hpp"
#include "async/tests/test_support.hpp"

namespace avelin::async {
namespace {

using namespace testing;
namespace asio = boost::asio;

using SyncTest = RuntimeTest;

// Starts one task per name, each only after the one before is queued on `waiters`, so the
// order of arrival is known. `make` is a coroutine lambda whose captures its tasks read
// through the lambda object, so it is borrowed: the caller's lambda outlives the tasks.
template <class Make>
std::vector<TaskHandle<void>> arrive_in_order(Runtime& rt, const std::vector<std::string>& names,
                                              const std::function<size_t()>& waiters,
                                              const Make& make) {
  std::vector<TaskHandle<void>> tasks;
  for (auto& name : names) {
    size_t before = waiters();
    tasks.push_back(spawn(rt, make(name)));
    eventually([&] { return waiters() == before + 1; });
  }
  return tasks;
}

TEST_F(SyncTest, MutexServesInArrivalOrderAndExcludes) {
  Mutex m;
  Log<std::string> order;
  std::atomic<int> inside{0};
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  auto body = [&](std::string name) -> async::Awaitable<void> {
    auto g = co_await m.lock();
    EXPECT_EQ(++inside, 1);
    order.add(name);
    co_await yield();  // hold it across a suspension
    --inside;
  };
  std::vector<std::string> names{"a", "b", "c", "d", "e", "f"};
  auto tasks = arrive_in_order(
      rt, names, [&] { return m.waiters(); }, body);
  EXPECT_FALSE(m.try_lock());  // no barging past the queue
  held->release();
  for (auto& t : tasks)
    EXPECT_TRUE(t.wait());
  EXPECT_EQ(order.get(), names);
}

TEST_F(SyncTest, MutexHoldsUnderContentionOnAllWorkers) {
  Mutex m;
  long counter = 0;
  auto body = [&]() -> async::Awaitable<void> {
    for (int i = 0; i < 300; ++i) {
      auto g = co_await m.lock();
      long seen = counter;
      if (i % 10 == 0) co_await yield();
      counter = seen + 1;
    }
  };
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < 8; ++t)
    tasks.push_back(spawn(rt, body()));
  for (auto& t : tasks)
    EXPECT_TRUE(t.wait());
  EXPECT_EQ(counter, 8 * 300);
}

TEST_F(SyncTest, RwLockWaitingWriterHoldsBackLaterReaders) {
  RwLock rw;
  Log<std::string> order;
  std::atomic<int> readers{0}, max_readers{0};
  auto reader = [&](std::string name) -> async::Awaitable<void> {
    auto g = co_await rw.read();
    order.add(name);
    int now = ++readers;
    int prev = max_readers.load();
    while (now > prev && !max_readers.compare_exchange_weak(prev, now)) {
    }
    co_await sleep(20ms);
    --readers;
  };
  auto writer = [&](std::string name) -> async::Awaitable<void> {
    auto g = co_await rw.write();
    order.add(name);
    EXPECT_EQ(readers.load(), 0);
    co_await yield();
  };
  auto first = rw.try_read();
  ASSERT_TRUE(first);
  EXPECT_TRUE(rw.try_read());  // readers share while nobody waits
  auto make = [&](std::string name) { return name[0] == 'w' ? writer(name) : reader(name); };
  auto tasks = arrive_in_order(
      rt, {"w1", "r1", "r2", "w2", "r3"}, [&] { return rw.waiters(); }, make);
  EXPECT_FALSE(rw.try_read());  // the queued writer holds back new readers
  first->release();
  for (auto& t : tasks)
    EXPECT_TRUE(t.wait());
  auto seen = order.get();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "w1");
  EXPECT_EQ(std::set<std::string>(seen.begin() + 1, seen.begin() + 3),
            (std::set<std::string>{"r1", "r2"}));
  EXPECT_EQ(seen[3], "w2");
  EXPECT_EQ(seen[4], "r3");
  EXPECT_EQ(max_readers.load(), 2);  // r1 and r2 were in together
}

TEST_F(SyncTest, RwLockDowngradeLetsNoWriterInBetween) {
  RwLock rw;
  Log<std::string> order;
  auto w = rw.try_write();
  ASSERT_TRUE(w);
  auto writer = [&](std::string name) -> async::Awaitable<void> {
    auto g = co_await rw.write();
    order.add(name);
  };
  auto reader = [&](std::string name) -> async::Awaitable<void> {
    auto g = co_await rw.read();
    order.add(name);
  };
  auto make = [&](std::string name) { return name[0] == 'w' ? writer(name) : reader(name); };
  auto tasks = arrive_in_order(
      rt, {"r1", "w1"}, [&] { return rw.waiters(); }, make);
  ReadGuard r = RwLock::downgrade(std::move(*w));
  EXPECT_EQ(r.count(), 1u);
  EXPECT_TRUE(tasks[0].wait());  // the reader at the head shares the downgraded lock
  EXPECT_EQ(order.get(), std::vector<std::string>{"r1"});
  EXPECT_FALSE(rw.try_write());
  r.release();
  EXPECT_TRUE(tasks[1].wait());
  EXPECT_EQ(order.get(), (std::vector<std::string>{"r1", "w1"}));
}

TEST_F(SyncTest, SemaphoreLargeRequestAtTheHeadIsNotOvertaken) {
  Semaphore sem(2);
  Log<std::string> order;
  auto a = sem.try_acquire(2);
  ASSERT_TRUE(a);
  auto make = [&](std::string name) -> async::Awaitable<void> {
    auto p = co_await sem.acquire(name == "big" ? 2 : 1);
    order.add(name);
  };
  auto tasks = arrive_in_order(
      rt, {"big", "small"}, [&] { return sem.waiters(); }, make);
  // One permit more: "small" would fit, but "big" came first.
  sem.add_permits(1);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(order.size(), 0u);
  // Two: "big" goes in, and "small" only once "big" is done.
  sem.add_permits(1);
  for (auto& t : tasks)
    EXPECT_TRUE(t.wait());
  EXPECT_EQ(order.get(), (std::vector<std::string>{"big", "small"}));
  a->release();
  EXPECT_EQ(sem.available(), 4u);
}

// The lock kinds under test for abandoned waiters: each gives a way to take it at once
// (to hold it) and to wait for it.
struct LockKind {
  const char* name;
  std::function<std::optional<PermitGuard>()> try_take;
  std::function<async::Awaitable<PermitGuard>()> take;
  std::function<size_t()> waiters;
};

std::vector<LockKind> lock_kinds(Mutex& m, RwLock& rw, Semaphore& sem) {
  return {
      {"mutex", [&] { return m.try_lock(); }, [&] { return m.lock(); },
       [&] { return m.waiters(); }},
      {"rwlock write", [&] { return rw.try_write(); }, [&] { return rw.write(); },
       [&] { return rw.waiters(); }},
      {"semaphore", [&] { return sem.try_acquire(); }, [&] { return sem.acquire(); },
       [&] { return sem.waiters(); }},
  };
}

TEST_F(SyncTest, CancelledWaiterLeavesTheQueueAndTheNextIsServed) {
  Mutex m;
  RwLock rw;
  Semaphore sem(1);
  for (auto& kind : lock_kinds(m, rw, sem)) {
    SCOPED_TRACE(kind.name);
    auto held = kind.try_take();
    ASSERT_TRUE(held);
    std::atomic<bool> got{false};
    auto wait = [&]() -> async::Awaitable<void> {
      auto g = co_await kind.take();
      got = true;
    };
    auto doomed = spawn(rt, wait());
    ASSERT_TRUE(eventually([&] { return kind.waiters() == 1; }));
    auto next = spawn(rt, wait());
    ASSERT_TRUE(eventually([&] { return kind.waiters() == 2; }));
    doomed.abort();
    EXPECT_TRUE(doomed.wait().error().is(AsyncError::Cancelled));
    EXPECT_EQ(kind.waiters(), 1u);
    held->release();
    EXPECT_TRUE(next.wait());
    EXPECT_TRUE(kind.try_take().has_value());  // nothing leaked
  }
}

// A waiter whose coroutine runs on its own io_context, driven by hand, so that a grant and
// a cancellation (or the end of its executor) can be made to meet exactly.
struct HandDriven {
  asio::io_context ctx;
  asio::cancellation_signal signal;
  std::atomic<int> outcome{0};  // 1 granted, 2 aborted

  template <class Aw>
  void start(Aw aw) {
    auto body = [](Aw a, std::atomic<int>& out) -> async::Awaitable<void> {
      try {
        if constexpr (std::is_void_v<typename Aw::value_type>) {
          co_await std::move(a);
        } else {
          auto g = co_await std::move(a);
        }
        out = 1;
      } catch (const boost::system::system_error&) {
        out = 2;
      }
    };
    asio::co_spawn(ctx, body(std::move(aw), outcome),
                   asio::bind_cancellation_slot(signal.slot(), asio::detached));
    ctx.poll();
  }
};

TEST_F(SyncTest, GrantMeetingCancellationIsPassedOn) {
  Mutex m;
  RwLock rw;
  Semaphore sem(1);
  for (auto& kind : lock_kinds(m, rw, sem)) {
    for (bool destroy : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (destroy ? ", executor destroyed" : ", cancelled"));
      auto held = kind.try_take();
      ASSERT_TRUE(held);
      auto hand = std::make_unique<HandDriven>();
      hand->start(kind.take());
      ASSERT_EQ(kind.waiters(), 1u);
      std::atomic<bool> next_got{false};
      auto next_body = [&]() -> async::Awaitable<void> {
        auto g = co_await kind.take();
        next_got = true;
      };
      auto next = spawn(rt, next_body());
      ASSERT_TRUE(eventually([&] { return kind.waiters() == 2; }));
      if (destroy) {
        held->release();  // granted to the hand-driven waiter; its completion is queued
        EXPECT_EQ(kind.waiters(), 1u);
        hand.reset();  // its executor goes away before it could resume
      } else {
        // The grant and the cancellation meet: both happen before the waiter resumes.
        asio::post(hand->ctx, [&] {
          held->release();
          hand->signal.emit(asio::cancellation_type::terminal);
        });
        hand->ctx.poll();
        EXPECT_EQ(hand->outcome.load(), 2);  // it did not get the lock
      }
      EXPECT_TRUE(next.wait());  // the grant went on to the next waiter
      EXPECT_TRUE(next_got);
      EXPECT_TRUE(kind.try_take().has_value());
    }
  }
}

TEST_F(SyncTest, WaiterQueuedWhenItsExecutorDiesLeavesTheQueue) {
  Mutex m;
  auto held = m.try_lock();
  {
    HandDriven hand;
    hand.start(m.lock());
    EXPECT_EQ(m.waiters(), 1u);
  }
  EXPECT_EQ(m.waiters(), 0u);
  held->release();
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST_F(SyncTest, NotifyStoresOnePermitAndWakesWaiters) {
  Notify n;
  n.notify_one();
  n.notify_one();  // still only one stored
  std::atomic<int> woken{0};
  auto wait = [&]() -> async::Awaitable<void> {
    co_await n.notified();
    ++woken;
  };
  auto first = spawn(rt, wait());
  EXPECT_TRUE(first.wait());
  auto second = spawn(rt, wait());
  ASSERT_TRUE(eventually([&] { return n.waiters() == 1; }));
  EXPECT_EQ(woken.load(), 1);

  // notify_waiters wakes all current waiters and stores nothing.
  auto third = spawn(rt, wait());
  ASSERT_TRUE(eventually([&] { return n.waiters() == 2; }));
  n.notify_waiters();
  EXPECT_TRUE(second.wait());
  EXPECT_TRUE(third.wait());
  auto fourth = spawn(rt, wait());
  ASSERT_TRUE(eventually([&] { return n.waiters() == 1; }));
  n.notify_one();
  EXPECT_TRUE(fourth.wait());
  EXPECT_EQ(woken.load(), 4);
}

TEST_F(SyncTest, NotifyOneMeetingCancellationWakesTheNext) {
  Notify n;
  HandDriven hand;
  hand.start(n.notified());
  auto next_body = [&]() -> async::Awaitable<void> { co_await n.notified(); };
  auto next = spawn(rt, next_body());
  ASSERT_TRUE(eventually([&] { return n.waiters() == 2; }));
  asio::post(hand.ctx, [&] {
    n.notify_one();  // goes to the hand-driven waiter first, which is cancelled at once
    hand.signal.emit(asio::cancellation_type::terminal);
  });
  hand.ctx.poll();
  EXPECT_EQ(hand.outcome.load(), 2);
  EXPECT_TRUE(next.wait());
}

}  // namespace
}  // namespace avelin::async
