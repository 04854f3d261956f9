#include "async/blocking.hpp"

#include "async/wait_check.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace avelin::async {
namespace detail {

namespace {
// A lock held for a moment is often handed over within a few microseconds; waiting that
// long without sleeping saves the waiter a sleep and the holder a wake-up. The lock is still
// handed over in order: spinning only watches for this waiter's own grant.
void spin_until_granted(const std::atomic<bool>& granted) {
  for (int i = 0; i < 256 && !granted.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
}
}  // namespace

void FifoPermits::push_back(Waiter* w) {
  w->prev = tail_;
  w->next = nullptr;
  if (tail_) {
    tail_->next = w;
  } else {
    head_ = w;
  }
  tail_ = w;
  ++waiting_;
}

void FifoPermits::remove(Waiter* w) {
  if (w->prev) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->prev = w->next = nullptr;
  --waiting_;
}

void FifoPermits::grant_ready() {
  // Strict order: stop at the first waiter that cannot be served, even if a later, smaller
  // request would fit. The waiter is woken while mu_ is held, so it cannot return and free
  // its condition variable before notify_one is done with it.
  while (head_ && head_->n <= available_) {
    Waiter* w = head_;
    available_ -= w->n;
    remove(w);
    w->granted.store(true, std::memory_order_release);
    w->cv.notify_one();
  }
}

void FifoPermits::acquire(size_t n) {
  check_may_wait("a blocking lock");
  std::unique_lock lk(mu_);
  if (!head_ && available_ >= n) {
    available_ -= n;
    return;
  }
  Waiter w(n);
  push_back(&w);
  lk.unlock();
  spin_until_granted(w.granted);
  lk.lock();
  w.cv.wait(lk, [&] { return w.granted.load(); });
}

bool FifoPermits::try_acquire(size_t n) {
  std::lock_guard lk(mu_);
  if (head_ || available_ < n) return false;
  available_ -= n;
  return true;
}

bool FifoPermits::acquire_until(size_t n, std::chrono::steady_clock::time_point deadline) {
  check_may_wait("a blocking lock");
  std::unique_lock lk(mu_);
  if (!head_ && available_ >= n) {
    available_ -= n;
    return true;
  }
  Waiter w(n);
  push_back(&w);
  if (w.cv.wait_until(lk, deadline, [&] { return w.granted.load(); })) return true;
  // Timed out. Leaving the head may let the waiters behind be served.
  remove(&w);
  grant_ready();
  return false;
}

void FifoPermits::release(size_t n) {
  std::lock_guard lk(mu_);
  available_ += n;
  grant_ready();
}

size_t FifoPermits::available() const {
  std::lock_guard lk(mu_);
  return available_;
}

size_t FifoPermits::waiters() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

namespace {
thread_local WorkerHooks* tl_worker = nullptr;
thread_local int tl_section_depth = 0;
}  // namespace

WorkerHooks* current_worker() {
  return tl_worker;
}
void set_current_worker(WorkerHooks* hooks) {
  tl_worker = hooks;
}

}  // namespace detail

BlockingSection::BlockingSection() {
  if (detail::tl_section_depth++ == 0) {
    hooks_ = detail::tl_worker;
    if (hooks_) hooks_->enter_blocking();
  }
}

BlockingSection::~BlockingSection() {
  --detail::tl_section_depth;
  if (hooks_) hooks_->leave_blocking();
}

}  // namespace avelin::async
