// Fair blocking primitives: they block the calling thread and serve waiters strictly in
// order of arrival (no barging: a thread that arrives while others wait queues behind them,
// even if the lock happens to be free at that instant).
//
// Use them only for locks that are never held across a coroutine suspension (the database
// pool, the configuration cache); a lock held across a `co_await` must be one of the async
// locks of "async/sync.hpp". A runtime worker that may wait here for long, or that runs
// synchronous work such as an SQL statement, does so inside a BlockingSection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace avelin::async {

namespace detail {

// A FIFO counting core: a request for n permits is granted only when it is at the head of
// the queue and n permits are free. Everything below is built on it: a mutex takes 1 of 1,
// a reader 1 of kMaxReaders, a writer all kMaxReaders (so a queued writer holds back every
// reader that arrives after it).
class FifoPermits {
 public:
  explicit FifoPermits(size_t permits) : available_(permits) {}
  FifoPermits(const FifoPermits&) = delete;
  FifoPermits& operator=(const FifoPermits&) = delete;

  void acquire(size_t n);
  bool try_acquire(size_t n);
  bool acquire_until(size_t n, std::chrono::steady_clock::time_point deadline);
  void release(size_t n);
  size_t available() const;
  size_t waiters() const;

 private:
  struct Waiter {
    explicit Waiter(size_t n) : n(n) {}
    size_t n;
    std::atomic<bool> granted{false};
    std::condition_variable cv;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
  };
  void push_back(Waiter* w);
  void remove(Waiter* w);
  void grant_ready();  // with mu_ held

  mutable std::mutex mu_;
  size_t available_;
  size_t waiting_ = 0;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

}  // namespace detail

// A mutex that hands the lock to the longest waiting thread. Meets Lockable
// (std::lock_guard, std::unique_lock work).
class BlockingMutex {
 public:
  BlockingMutex() : core_(1) {}
  void lock() { core_.acquire(1); }
  bool try_lock() { return core_.try_acquire(1); }
  void unlock() { core_.release(1); }
  // Threads queued right now (for diagnostics and tests).
  size_t waiters() const { return core_.waiters(); }

 private:
  detail::FifoPermits core_;
};

// A read/write lock served in order of arrival: consecutive readers at the head of the
// queue enter together; a waiting writer holds back every reader that arrives after it.
// Meets SharedLockable (std::shared_lock works).
class BlockingRwLock {
 public:
  BlockingRwLock() : core_(kMaxReaders) {}
  void lock() { core_.acquire(kMaxReaders); }
  bool try_lock() { return core_.try_acquire(kMaxReaders); }
  void unlock() { core_.release(kMaxReaders); }
  void lock_shared() { core_.acquire(1); }
  bool try_lock_shared() { return core_.try_acquire(1); }
  void unlock_shared() { core_.release(1); }
  size_t waiters() const { return core_.waiters(); }

 private:
  static constexpr size_t kMaxReaders = size_t(1) << 30;
  detail::FifoPermits core_;
};

// A counting semaphore served in order of arrival. A waiter that times out leaves the
// queue without taking a permit.
class BlockingSemaphore {
 public:
  explicit BlockingSemaphore(size_t permits) : core_(permits) {}
  void acquire() { core_.acquire(1); }
  bool try_acquire() { return core_.try_acquire(1); }
  template <class R, class P>
  bool try_acquire_for(std::chrono::duration<R, P> timeout) {
    return core_.acquire_until(1,
                               std::chrono::steady_clock::now() +
                                   std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
  }
  void release() { core_.release(1); }
  size_t available() const { return core_.available(); }
  size_t waiters() const { return core_.waiters(); }

 private:
  detail::FifoPermits core_;
};

namespace detail {
// What a runtime installs on each of its worker threads so that a BlockingSection can tell
// it that the thread is about to block.
class WorkerHooks {
 public:
  virtual void enter_blocking() = 0;
  virtual void leave_blocking() = 0;

 protected:
  ~WorkerHooks() = default;
};
// The hooks of the runtime whose worker the calling thread is (nullptr elsewhere).
WorkerHooks* current_worker();
void set_current_worker(WorkerHooks* hooks);
}  // namespace detail

// Marks the current runtime worker thread as busy in synchronous work (an SQL statement,
// a wait on a BlockingMutex) for the object's lifetime, so that the runtime keeps serving
// its other tasks: when every worker is inside a section, it starts an extra worker thread
// (up to a bound) and retires it once it is no longer needed. Nested sections count once.
// Outside a runtime worker thread it does nothing.
class BlockingSection {
 public:
  BlockingSection();
  ~BlockingSection();
  BlockingSection(const BlockingSection&) = delete;
  BlockingSection& operator=(const BlockingSection&) = delete;

 private:
  detail::WorkerHooks* hooks_ = nullptr;
};

}  // namespace avelin::async
