/*
 * Blocks waiters until a stop flag is set, changing it under the mutex so no wake-up is lost.
 */
#include "context/cancel_token.hpp"

namespace avelin {

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] { return stop_.load(); });
}
void CancelToken::request_stop() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

}  // namespace avelin
