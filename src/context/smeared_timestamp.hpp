// Timestamps for new messages: strictly increasing within the account, even many per
// second, by running ahead of the clock as far as that takes and no further. A burst's
// receivers order it by these Dates, which would lose that order if they repeated. The
// context owns one; safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/time_tools.hpp"

namespace avelin {

class SmearedTimestamp {
 public:
  // The first of `n` (at least 1) consecutive timestamps at time `now`.
  int64_t create_n(int64_t now, int64_t n);
  int64_t create(int64_t now) { return create_n(now, 1); }
  int64_t create() { return create(unix_time_now()); }
  // The larger of `now` and the counter; hands nothing out.
  int64_t current(int64_t now) const;
  int64_t current() const { return current(unix_time_now()); }

 private:
  std::atomic<int64_t> next_{0};
};

}  // namespace avelin
