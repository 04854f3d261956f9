/*
 * Hands out counted permits and wake-ups to waiting coroutines in arrival order. A wait first
 * tries to take what is free; failing that, it is queued as a pending operation, with the state
 * checked again under the core's mutex. Releases, notifications and cancellations then take
 * waiters off the queue. Results are gathered in a Completions object declared before the lock, so
 * it is destroyed only after the mutex is unlocked.
 */
#include "async/sync.hpp"

namespace avelin::async {

PermitGuard& PermitGuard::operator=(PermitGuard&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

void PermitGuard::release() {
  if (n_ == 0) return;
  // The local pointer keeps the core alive through the call even if this guard held the last
  // reference.
  auto core = std::move(core_);
  core->release(std::exchange(n_, 0));
}

void PermitGuard::shrink(size_t n) {
  if (n >= n_) return;
  if (n == 0) return release();
  // A downgraded writer keeps 1 of 2^30 permits and returns 2^30 - 1 in one step, so queued
  // readers fit but a writer needing all 2^30 does not.
  const size_t give = n_ - n;
  n_ = n;
  core_->release(give);
}

namespace detail {

PermitCore::~PermitCore() {
  // Only waiters are left (every guard holds the core): they can never be served.
  for (auto& p : queue_.take_all())
    p->complete(aborted(), PermitGuard{});
}

std::optional<PermitGuard> PermitCore::try_acquire(size_t n) {
  std::lock_guard lk(mu_);
  if (!queue_.empty() || available_ < n) return std::nullopt;
  available_ -= n;
  return PermitGuard(shared_from_this(), n);
}

void PermitCore::grant_ready(Completions<PermitGuard>& done) {
  // With 3 permits free and requests for 2, 2 and 1 queued, the first is served, leaving 1; the
  // second does not fit, so the third waits too.
  while (!queue_.empty() && queue_.front().amount <= available_) {
    auto p = queue_.pop();
    available_ -= p->amount;
    size_t n = p->amount;
    done.add(std::move(p), {}, PermitGuard(shared_from_this(), n));
  }
}

void PermitCore::enqueue(std::shared_ptr<Pending<PermitGuard>> p) {
  Completions<PermitGuard> done;
  std::lock_guard lk(mu_);
  if (p->cancelled) {
    done.add(std::move(p), aborted(), PermitGuard{});
    return;
  }
  // Permits may have come back since try_acquire failed, so the new waiter is queued and then
  // served at once if it fits.
  queue_.push(std::move(p));
  grant_ready(done);
}

void PermitCore::release(size_t n) {
  Completions<PermitGuard> done;
  std::lock_guard lk(mu_);
  available_ += n;
  grant_ready(done);
}

size_t PermitCore::available() const {
  std::lock_guard lk(mu_);
  return available_;
}

size_t PermitCore::waiters() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

void PermitCore::cancel_wait(const std::shared_ptr<Pending<PermitGuard>>& p) {
  Completions<PermitGuard> done;
  std::lock_guard lk(mu_);
  if (!queue_.remove(*p)) {
    p->cancelled = true;  // not queued yet (or already granted: then this is harmless)
    return;
  }
  done.add(p, aborted(), PermitGuard{});
  // A writer leaving the head may let the readers behind it in.
  grant_ready(done);
}

async::Awaitable<PermitGuard> acquire(std::shared_ptr<PermitCore> core, size_t n) {
  std::optional<PermitGuard> now = core->try_acquire(n);
  if (now) co_return std::move(*now);
  auto init = [core, n](auto handler) { core->async_acquire(n, std::move(handler)); };
  co_return co_await initiate<void(error_code, PermitGuard)>(init);
}

NotifyCore::~NotifyCore() {
  for (auto& p : queue_.take_all())
    p->complete(aborted(), false);
}

bool NotifyCore::try_take() {
  std::lock_guard lk(mu_);
  return std::exchange(permit_, false);
}

// A notify_one may arrive after notified() found no permit; checking permit_ again under the lock
// keeps that wake-up from being lost.
void NotifyCore::enqueue(std::shared_ptr<Pending<bool>> p) {
  Completions<bool> done;
  std::lock_guard lk(mu_);
  if (p->cancelled) {
    done.add(std::move(p), aborted(), false);
  } else if (std::exchange(permit_, false)) {
    done.add(std::move(p), {}, true);
  } else {
    queue_.push(std::move(p));
  }
}

void NotifyCore::notify_one() {
  Completions<bool> done;
  std::lock_guard lk(mu_);
  if (queue_.empty()) {
    permit_ = true;
  } else {
    done.add(queue_.pop(), {}, true);
  }
}

void NotifyCore::notify_waiters() {
  Completions<bool> done;
  std::lock_guard lk(mu_);
  // The value false marks a broadcast, which give_back does not pass on.
  for (auto& p : queue_.take_all())
    done.add(std::move(p), {}, false);
}

size_t NotifyCore::waiters() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

void NotifyCore::cancel_wait(const std::shared_ptr<Pending<bool>>& p) {
  Completions<bool> done;
  std::lock_guard lk(mu_);
  if (!queue_.remove(*p)) {
    p->cancelled = true;
    return;
  }
  done.add(p, aborted(), false);
}

}  // namespace detail

async::Awaitable<void> Notify::notified() {
  if (core_->try_take()) co_return;
  auto core = core_;
  auto init = [core](auto handler) { core->async_wait(std::move(handler)); };
  (void)co_await detail::initiate<void(detail::error_code, bool)>(init);
}

}  // namespace avelin::async
