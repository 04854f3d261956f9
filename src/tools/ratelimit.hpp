// A rate limiter: a level that rises by one per event and drains by `quota` per `window`,
// never above `quota`. The account's sending limiter (quota 3 per 3 s) paces status updates
// and read receipts; each IMAP client paces its connections with one of its own.
#pragma once

#include <chrono>

#include "tools/time_tools.hpp"

namespace avelin {

class RateLimiter {
 public:
  using Clock = std::chrono::system_clock;
  // Level 0, last update now.
  RateLimiter(std::chrono::nanoseconds window, double quota);

  // The level at `t`; a time before the last update counts as no time elapsed.
  double level_at(Clock::time_point t) const;
  // Whether one more event is allowed now.
  bool is_send_allowed() const;
  // How long until one more event is allowed; zero when it is allowed now.
  std::chrono::nanoseconds time_until_allowed() const;
  // Counts one event now.
  void note_sent();
  std::chrono::nanoseconds window() const { return window_; }
  double quota() const { return quota_; }

 private:
  double drain_per_second() const;

  Clock::time_point last_update_;
  double level_ = 0.0;
  double quota_;
  std::chrono::nanoseconds window_;
};

}  // namespace avelin
