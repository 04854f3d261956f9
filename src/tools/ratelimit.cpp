/*
 * Stores a level and the time it was set; queries work out the drain since then, and only
 * note_sent changes the state. Quota 3 per 3 s drains 1 per second.
 */
#include "tools/ratelimit.hpp"

#include <algorithm>
#include <cmath>

#include "tools/time_tools.hpp"

namespace avelin {

RateLimiter::RateLimiter(std::chrono::nanoseconds window, double quota)
    : last_update_(system_time_now()), quota_(quota), window_(window) {}

double RateLimiter::drain_per_second() const {
  return quota_ / std::chrono::duration<double>(window_).count();
}

double RateLimiter::level_at(Clock::time_point t) const {
  const double elapsed =
      t < last_update_ ? 0.0 : std::chrono::duration<double>(t - last_update_).count();
  return std::max(0.0, level_ - drain_per_second() * elapsed);
}

bool RateLimiter::is_send_allowed() const {
  return level_at(system_time_now()) + 1 <= quota_;
}

std::chrono::nanoseconds RateLimiter::time_until_allowed() const {
  const double level = level_at(system_time_now());
  if (level + 1 <= quota_) return std::chrono::nanoseconds(0);
  // At level 3 of quota 3 this is (3 + 1 - 3) / 1 = 1 s.
  const double secs = (level + 1 - quota_) / drain_per_second();
  return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(secs * 1e9)));
}

void RateLimiter::note_sent() {
  const auto now = system_time_now();
  // Computed before last_update_ moves, or the drain since then would be lost.
  level_ = std::min(quota_, level_at(now) + 1);
  last_update_ = now;
}

}  // namespace avelin
