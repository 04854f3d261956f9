/*
 * Keeps a level of recent sends that drains steadily with time. The queries work out the level for
 * a given moment without changing anything; only send stores a new level together with its time.
 */
#include "smtp/ratelimit.hpp"

#include <algorithm>
#include <cstdint>

namespace avelin {

Ratelimit::Ratelimit(std::chrono::duration<double> window, double quota, Clock::time_point now)
    : window_s_(window.count()), quota_(quota), last_update_(now) {}

double Ratelimit::current_value(Clock::time_point now) const {
  double elapsed = std::chrono::duration<double>(now - last_update_).count();
  if (elapsed < 0) elapsed = 0;
  double v = value_ - quota_ / window_s_ * elapsed;
  return v < 0 ? 0 : v;
}
bool Ratelimit::can_send(Clock::time_point now) const {
  return current_value(now) + 1 <= quota_;
}
void Ratelimit::send(Clock::time_point now) {
  value_ = std::min(quota_, current_value(now) + 1);
  last_update_ = now;
}
std::chrono::duration<double> Ratelimit::until_can_send(Clock::time_point now) const {
  if (can_send(now)) return std::chrono::duration<double>(0);
  // With a window of 60 s, a quota of 6 and a level of 6, this gives (6 + 1 - 6) / (6 / 60) = 10
  // s.
  return std::chrono::duration<double>((current_value(now) + 1 - quota_) / (quota_ / window_s_));
}
std::chrono::milliseconds Ratelimit::update_interval() const {
  auto ms = static_cast<int64_t>(window_s_ * 1000) / quota_;
  return std::chrono::milliseconds(ms < 0 ? 0 : static_cast<int64_t>(ms));
}

}  // namespace avelin
