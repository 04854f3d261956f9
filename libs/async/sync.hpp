// Fair async locks for coroutines: Mutex, RwLock, Semaphore and Notify.
//
// Waiters are served strictly in order of arrival; a newcomer never barges past a queued
// waiter. Every wait is cancellable in the one way of this library (see "async/task.hpp"):
// a cancelled wait leaves the queue and throws boost::system::system_error with
// operation_aborted in the waiting coroutine. A lock or permit granted to a waiter that is
// cancelled (or whose coroutine is destroyed) before it resumes is passed on to the next
// waiter, never lost.
//
// Guards release on destruction (or `release()`), from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "async/detail/pending.hpp"
#include "async/task_fwd.hpp"

namespace avelin::async {

namespace detail {
class PermitCore;
}

// Holds `count()` permits of a Semaphore, or a Mutex or RwLock side; releases them when
// destroyed. Move-only; an empty guard holds nothing.
class PermitGuard {
 public:
  PermitGuard() = default;
  PermitGuard(PermitGuard&& o) noexcept : core_(std::move(o.core_)), n_(std::exchange(o.n_, 0)) {}
  PermitGuard& operator=(PermitGuard&& o) noexcept;
  ~PermitGuard() { release(); }
  void release();
  // Gives back all permits but `n` (n <= count()), at once and without a gap in between.
  void shrink(size_t n);
  explicit operator bool() const { return n_ != 0; }
  size_t count() const { return n_; }

 private:
  friend class detail::PermitCore;
  PermitGuard(std::shared_ptr<detail::PermitCore> core, size_t n) : core_(std::move(core)), n_(n) {}
  std::shared_ptr<detail::PermitCore> core_;
  size_t n_ = 0;
};

using MutexGuard = PermitGuard;
using ReadGuard = PermitGuard;
using WriteGuard = PermitGuard;
using SemaphorePermit = PermitGuard;

namespace detail {

// A FIFO counting core: the head waiter is served when its amount is free; nobody behind it
// is served before it. A mutex asks 1 of 1, a reader 1 of kMaxReaders, a writer all of them.
class PermitCore : public std::enable_shared_from_this<PermitCore> {
 public:
  explicit PermitCore(size_t permits) : available_(permits) {}
  ~PermitCore();

  std::optional<PermitGuard> try_acquire(size_t n);
  template <class Handler>
  void async_acquire(size_t n, Handler&& handler) {
    auto p = make_pending<PermitGuard>(std::forward<Handler>(handler), shared_from_this());
    p->amount = n;
    p->give_back = [](PermitGuard&& g) { g.release(); };
    enqueue(std::move(p));
  }
  void release(size_t n);
  void add(size_t n) { release(n); }
  size_t available() const;
  size_t waiters() const;
  void cancel_wait(const std::shared_ptr<Pending<PermitGuard>>& p);

 private:
  void enqueue(std::shared_ptr<Pending<PermitGuard>> p);
  void grant_ready(Completions<PermitGuard>& done);  // with mu_ held

  mutable std::mutex mu_;
  size_t available_;
  WaitQueue<PermitGuard> queue_;
};

async::Awaitable<PermitGuard> acquire(std::shared_ptr<PermitCore> core, size_t n);

}  // namespace detail

// A counting semaphore served in order of arrival.
class Semaphore {
 public:
  explicit Semaphore(size_t permits) : core_(std::make_shared<detail::PermitCore>(permits)) {}
  // Waits for `n` permits (FIFO: a large request at the head holds back smaller ones).
  async::Awaitable<SemaphorePermit> acquire(size_t n = 1) {
    return detail::acquire(core_, n);
  }
  std::optional<SemaphorePermit> try_acquire(size_t n = 1) { return core_->try_acquire(n); }
  // Adds permits for good (not tied to a guard).
  void add_permits(size_t n) { core_->add(n); }
  size_t available() const { return core_->available(); }
  size_t waiters() const { return core_->waiters(); }

 private:
  std::shared_ptr<detail::PermitCore> core_;
};

// A mutex for coroutines: hold it across co_await freely; waiters are served in order.
class Mutex {
 public:
  Mutex() : core_(std::make_shared<detail::PermitCore>(1)) {}
  async::Awaitable<MutexGuard> lock() { return detail::acquire(core_, 1); }
  std::optional<MutexGuard> try_lock() { return core_->try_acquire(1); }
  size_t waiters() const { return core_->waiters(); }

 private:
  std::shared_ptr<detail::PermitCore> core_;
};

// A read/write lock for coroutines, served in order of arrival: readers at the head of the
// queue enter together; a waiting writer holds back every reader that arrives after it.
class RwLock {
 public:
  RwLock() : core_(std::make_shared<detail::PermitCore>(kMaxReaders)) {}
  async::Awaitable<ReadGuard> read() { return detail::acquire(core_, 1); }
  async::Awaitable<WriteGuard> write() { return detail::acquire(core_, kMaxReaders); }
  std::optional<ReadGuard> try_read() { return core_->try_acquire(1); }
  std::optional<WriteGuard> try_write() { return core_->try_acquire(kMaxReaders); }
  // Turns exclusive access into shared access without releasing the lock: no other writer
  // can enter in between; readers waiting at the head of the queue enter along.
  static ReadGuard downgrade(WriteGuard w) {
    w.shrink(1);
    return w;
  }
  size_t waiters() const { return core_->waiters(); }

 private:
  static constexpr size_t kMaxReaders = size_t(1) << 30;
  std::shared_ptr<detail::PermitCore> core_;
};

namespace detail {
class NotifyCore : public std::enable_shared_from_this<NotifyCore> {
 public:
  ~NotifyCore();
  // The value tells whether the wake-up came from notify_one (and so is passed on to the
  // next waiter if this one was cancelled meanwhile).
  template <class Handler>
  void async_wait(Handler&& handler) {
    auto p = make_pending<bool>(std::forward<Handler>(handler), shared_from_this());
    std::weak_ptr<NotifyCore> weak = weak_from_this();
    p->give_back = [weak](bool&& from_one) {
      auto self = weak.lock();
      if (self && from_one) self->notify_one();
    };
    enqueue(std::move(p));
  }
  bool try_take();
  void notify_one();
  void notify_waiters();
  size_t waiters() const;
  void cancel_wait(const std::shared_ptr<Pending<bool>>& p);

 private:
  void enqueue(std::shared_ptr<Pending<bool>> p);
  mutable std::mutex mu_;
  bool permit_ = false;
  WaitQueue<bool> queue_;
};
}  // namespace detail

// Wakes waiting tasks. notify_one wakes the longest waiting task, or, when none waits,
// stores one permit that the next `notified()` takes at once (several notify_one calls
// without a waiter still store only one). notify_waiters wakes every task waiting now and
// stores nothing.
class Notify {
 public:
  Notify() : core_(std::make_shared<detail::NotifyCore>()) {}
  async::Awaitable<void> notified();
  // Takes the stored permit without waiting; false when none is stored.
  bool try_take() { return core_->try_take(); }
  void notify_one() { core_->notify_one(); }
  void notify_waiters() { core_->notify_waiters(); }
  size_t waiters() const { return core_->waiters(); }

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace avelin::async
