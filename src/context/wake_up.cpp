/*
 * Guards one flag with a mutex and a condition variable: a signal sent before the wait is kept,
 * and several merge into one.
 */
#include "context/wake_up.hpp"

#include <utility>

namespace avelin {

void WakeUp::notify() {
  {
    std::lock_guard l(mu_);
    pending_ = true;
  }
  cv_.notify_one();
}
bool WakeUp::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  // The predicate returns at once for a pending signal and ignores spurious wake-ups.
  if (!cv_.wait_for(l, timeout, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}
bool WakeUp::try_take() {
  std::lock_guard l(mu_);
  return std::exchange(pending_, false);
}

}  // namespace avelin
