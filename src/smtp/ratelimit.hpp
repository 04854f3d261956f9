/*
 * Declares a send limiter whose callers ask can_send first and then record the send, as send
 * itself refuses nothing.
 */
#pragma once

#include <chrono>

#include "tools/time_tools.hpp"

namespace avelin {

// Token bucket: `quota` sends per `window`, bursts up to `quota`.
class Ratelimit {
 public:
  using Clock = std::chrono::system_clock;
  Ratelimit(std::chrono::duration<double> window, double quota,
            Clock::time_point now = system_time_now());
  double current_value(Clock::time_point now) const;
  bool can_send(Clock::time_point now = system_time_now()) const;
  void send(Clock::time_point now = system_time_now());
  std::chrono::duration<double> until_can_send(Clock::time_point now = system_time_now()) const;
  std::chrono::milliseconds update_interval() const;

 private:
  double window_s_;
  double quota_;
  // The level as of last_update_, not as of now; current_value takes off what has drained since,
  // so the two fields must change together.
  double value_ = 0.0;
  Clock::time_point last_update_;
};

}  // namespace avelin
