#include "tools/ratelimit.hpp"

#include <gtest/gtest.h>

#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, BurstsDrainAndTheClockGoingBack) {
  test_clock::Scope clock(1'700'000'000);
  RateLimiter sending(3s, 3.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(sending.is_send_allowed()) << i;
    sending.note_sent();
  }
  EXPECT_FALSE(sending.is_send_allowed());
  EXPECT_NEAR(std::chrono::duration<double>(sending.time_until_allowed()).count(), 1.0, 1e-6);
  test_clock::advance(1s);
  EXPECT_TRUE(sending.is_send_allowed());
  EXPECT_EQ(sending.time_until_allowed(), 0ns);

  // Ten events in a row leave the level at the quota: the wait after them is not longer.
  RateLimiter burst(3s, 3.0);
  for (int i = 0; i < 10; ++i)
    burst.note_sent();
  EXPECT_NEAR(burst.level_at(system_time_now()), 3.0, 1e-9);
  EXPECT_NEAR(std::chrono::duration<double>(burst.time_until_allowed()).count(), 1.0, 1e-6);

  // A clock set back before the last update counts as no time elapsed.
  test_clock::set(1'600'000'000);
  EXPECT_NEAR(burst.level_at(system_time_now()), 3.0, 1e-9);

  // Connections: two at once, then one per 60 s.
  test_clock::set(1'700'000'000);
  RateLimiter connect(120s, 2.0);
  connect.note_sent();
  connect.note_sent();
  EXPECT_FALSE(connect.is_send_allowed());
  EXPECT_NEAR(std::chrono::duration<double>(connect.time_until_allowed()).count(), 60.0, 1e-6);
}

}  // namespace
}  // namespace avelin
