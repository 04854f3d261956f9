#include "async/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace avelin::async {
namespace {

using namespace std::chrono_literals;

// Waits (briefly sleeping) until cond() holds; fails the test after 10 s.
void wait_for(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never became true";
    std::this_thread::sleep_for(1ms);
  }
}

// Records the order in which threads got through.
struct Order {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lk(mu);
    seen.push_back(std::move(s));
  }
};

// Starts threads one after another, each only once the one before is queued, so that the
// order of arrival is known; then the lock is released and the threads go through.
template <class Lock>
struct Arrivals {
  explicit Arrivals(Lock& l) : lock(l) {}
  Lock& lock;
  std::vector<std::thread> threads;
  void start(const std::function<void()>& body) {
    size_t before = lock.waiters();
    threads.emplace_back(body);
    wait_for([&] { return lock.waiters() == before + 1; });
  }
  void join() {
    for (auto& t : threads)
      t.join();
  }
};

TEST(BlockingMutex, ServesWaitersInArrivalOrder) {
  BlockingMutex m;
  Order order;
  m.lock();
  Arrivals<BlockingMutex> arr(m);
  for (int i = 0; i < 8; ++i) {
    arr.start([&, i] {
      std::lock_guard lk(m);
      order.add(std::to_string(i));
    });
  }
  // A newcomer must not barge in while others wait.
  if (m.try_lock()) {
    ADD_FAILURE() << "try_lock barged past the queue";
    m.unlock();
  }
  m.unlock();
  arr.join();
  EXPECT_EQ(order.seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(BlockingMutex, ExcludesUnderContention) {
  BlockingMutex m;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard lk(m);
        ++counter;
      }
    });
  }
  for (auto& t : ts)
    t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(BlockingRwLock, ReadersShareUntilAWriterWaits) {
  BlockingRwLock rw;
  rw.lock_shared();
  EXPECT_TRUE(rw.try_lock_shared());  // readers share
  EXPECT_FALSE(rw.try_lock());
  rw.unlock_shared();
  rw.unlock_shared();
  EXPECT_TRUE(rw.try_lock());
  EXPECT_FALSE(rw.try_lock_shared());
  rw.unlock();
}

TEST(BlockingRwLock, WaitingWriterHoldsBackLaterReaders) {
  BlockingRwLock rw;
  Order order;
  std::atomic<int> readers_inside{0};
  std::atomic<int> max_readers_inside{0};
  auto reader = [&](std::string name) {
    return [&, name] {
      std::shared_lock lk(rw);
      order.add(name);
      int now = ++readers_inside;
      int prev = max_readers_inside.load();
      while (now > prev && !max_readers_inside.compare_exchange_weak(prev, now)) {
      }
      std::this_thread::sleep_for(20ms);
      --readers_inside;
    };
  };
  auto writer = [&](std::string name) {
    return [&, name] {
      std::unique_lock lk(rw);
      order.add(name);
      EXPECT_EQ(readers_inside.load(), 0);
    };
  };

  rw.lock_shared();  // a reader holds the lock
  Arrivals<BlockingRwLock> arr(rw);
  arr.start(writer("w1"));
  // The queued writer makes even a try by a new reader fail.
  if (rw.try_lock_shared()) {
    ADD_FAILURE() << "a reader barged past the waiting writer";
    rw.unlock_shared();
  }
  arr.start(reader("r1"));
  arr.start(reader("r2"));
  arr.start(writer("w2"));
  arr.start(reader("r3"));
  rw.unlock_shared();
  arr.join();
  // r1 and r2 came in together (their order between them is free), w2 after both, r3 last.
  ASSERT_EQ(order.seen.size(), 5u);
  EXPECT_EQ(order.seen[0], "w1");
  EXPECT_TRUE((order.seen[1] == "r1" && order.seen[2] == "r2") ||
              (order.seen[1] == "r2" && order.seen[2] == "r1"));
  EXPECT_EQ(order.seen[3], "w2");
  EXPECT_EQ(order.seen[4], "r3");
  EXPECT_EQ(max_readers_inside.load(), 2);
}

TEST(BlockingSemaphore, ServesInArrivalOrderAndTimesOutCleanly) {
  BlockingSemaphore sem(2);
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_FALSE(sem.try_acquire());
  EXPECT_EQ(sem.available(), 0u);
  EXPECT_FALSE(sem.try_acquire_for(20ms));
  EXPECT_EQ(sem.waiters(), 0u);  // the timed-out waiter left the queue

  Order order;
  Arrivals<BlockingSemaphore> arr(sem);
  std::atomic<bool> timed_out{false};
  arr.start([&] {
    // Queued first, gives up: it must neither keep a permit nor block those behind it.
    timed_out = !sem.try_acquire_for(300ms);
  });
  for (int i = 0; i < 4; ++i) {
    arr.start([&, i] {
      sem.acquire();
      order.add(std::to_string(i));
      sem.release();
    });
  }
  wait_for([&] { return timed_out.load(); });
  EXPECT_EQ(sem.waiters(), 4u);
  sem.release();
  arr.join();
  EXPECT_EQ(order.seen, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(sem.available(), 1u);
  sem.release();
  EXPECT_EQ(sem.available(), 2u);
}

TEST(BlockingSemaphore, TimedWaitIsGrantedWhenReleasedInTime) {
  BlockingSemaphore sem(0);
  std::thread t([&] {
    wait_for([&] { return sem.waiters() == 1; });
    sem.release();
  });
  EXPECT_TRUE(sem.try_acquire_for(10s));
  t.join();
  EXPECT_EQ(sem.available(), 0u);
}

struct CountingHooks : detail::WorkerHooks {
  int entered = 0, left = 0;
  void enter_blocking() override { ++entered; }
  void leave_blocking() override { ++left; }
};

TEST(BlockingSection, NestedSectionsCountOnceAndOnlyOnWorkers) {
  { BlockingSection outside; }  // no runtime on this thread: nothing happens
  CountingHooks hooks;
  detail::set_current_worker(&hooks);
  {
    BlockingSection a;
    EXPECT_EQ(hooks.entered, 1);
    {
      BlockingSection b;
      EXPECT_EQ(hooks.entered, 1);
    }
    EXPECT_EQ(hooks.left, 0);
  }
  EXPECT_EQ(hooks.left, 1);
  detail::set_current_worker(nullptr);
}

}  // namespace
}  // namespace avelin::async
