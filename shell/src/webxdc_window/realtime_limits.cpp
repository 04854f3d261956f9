/*
 * Decides under one mutex whether a join is a repeat, stays quiet or advertises. Leaving clears
 * the subscription but keeps the advertisement time, so leaving and rejoining after ten seconds
 * gives JoinQuietly, not a second advertisement.
 */
#include "webxdc_window/realtime_limits.hpp"

namespace avelin::shell {

RealtimeLimits::Join RealtimeLimits::on_join(uint32_t account, uint32_t msg, Clock::time_point now) {
  std::lock_guard lk(mu_);
  auto key = std::pair{account, msg};
  if (!joined_.insert(key).second) return Join::AlreadyJoined;
  auto it = last_advertised_.find(key);
  if (it != last_advertised_.end() && now - it->second < kAdvertisementInterval) return Join::JoinQuietly;
  last_advertised_[key] = now;
  return Join::JoinAndAdvertise;
}

void RealtimeLimits::on_leave(uint32_t account, uint32_t msg) {
  std::lock_guard lk(mu_);
  joined_.erase(std::pair{account, msg});
}

RealtimeLimits& realtime_limits() {
  static RealtimeLimits l;
  return l;
}

}  // namespace avelin::shell
