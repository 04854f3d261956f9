/*
 * Hands out ranges of timestamps from one atomic counter, which holds the first value not yet
 * given out.
 */
#include "context/smeared_timestamp.hpp"

#include <algorithm>

namespace avelin {

int64_t SmearedTimestamp::create_n(int64_t now, int64_t n) {
  if (n < 1) n = 1;
  int64_t prev = next_.load();
  for (;;) {
    // With now = 100, n = 3 and a new counter, t is 98: the range ends at 100 and the counter
    // becomes 101.
    int64_t t = std::max(prev, now - n + 1);
    // A failed exchange reloads `prev`, so the next round computes `t` afresh.
    if (next_.compare_exchange_weak(prev, t + n)) return t;
  }
}

int64_t SmearedTimestamp::current(int64_t now) const {
  return std::max(now, next_.load());
}

}  // namespace avelin
