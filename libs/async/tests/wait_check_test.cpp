#include "async/wait_check.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "async/blocking.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

namespace avelin::async {
namespace {

async::Task<int> seven() {
  co_return 7;
}

// Each way of blocking, run on a thread that forbade waiting (the window thread's mark).
// The runtime is made before the mark: what is checked is the wait, not the set-up.
TEST(WaitCheck, EveryWayOfBlockingAbortsOnAMarkedThread) {
  if (!waiting_checks_enabled()) GTEST_SKIP() << "Release builds do not check";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime rt({.worker_threads = 1});
        auto task = spawn(rt, seven());
        forbid_waiting_on_this_thread();
        (void)task.wait();
      },
      "TaskHandle::wait called on a thread that must never wait");
  EXPECT_DEATH(
      {
        Runtime rt({.worker_threads = 1});
        forbid_waiting_on_this_thread();
        (void)block_on(rt, seven());
      },
      "block_on called on a thread that must never wait");
  EXPECT_DEATH(
      {
        BlockingMutex mu;
        forbid_waiting_on_this_thread();
        std::lock_guard lock(mu);  // free, yet refused: the next time it may not be
      },
      "a blocking lock called on a thread that must never wait");
  EXPECT_DEATH(
      {
        BlockingRwLock lock;
        forbid_waiting_on_this_thread();
        std::shared_lock reader(lock);
      },
      "a blocking lock called on a thread that must never wait");
  EXPECT_DEATH(
      {
        BlockingSemaphore sem(0);
        forbid_waiting_on_this_thread();
        (void)sem.try_acquire_for(std::chrono::milliseconds(1));
      },
      "a blocking lock called on a thread that must never wait");
}

// The mark belongs to one thread; others wait as before, and trying a lock never waits.
TEST(WaitCheck, OtherThreadsAndTryLocksAreUnaffected) {
  BlockingMutex mu;
  Runtime rt({.worker_threads = 1});
  rt.start();
  std::thread marked([&] {
    forbid_waiting_on_this_thread();
    EXPECT_TRUE(waiting_forbidden_on_this_thread());
    if (mu.try_lock()) mu.unlock();
  });
  marked.join();
  EXPECT_FALSE(waiting_forbidden_on_this_thread());
  { std::lock_guard lock(mu); }
  EXPECT_EQ(block_on(rt, seven()), Result<int>(7));
}

}  // namespace
}  // namespace avelin::async
