// The resume-from-sleep rule around one interval, with the clock and the sleep injected.
#include <gtest/gtest.h>

#include <atomic>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/sync.hpp"
#include "resume_from_sleep.hpp"

using namespace avelin;
using namespace avelin::shell;
using namespace std::chrono;

namespace {

TEST(ResumeFromSleep, GapRule) {
  steady_clock::time_point t0{};
  EXPECT_FALSE(resumed_between(t0, t0 + seconds(60)));
  EXPECT_FALSE(resumed_between(t0, t0 + seconds(63)));
  EXPECT_TRUE(resumed_between(t0, t0 + seconds(63) + nanoseconds(1)));
  EXPECT_TRUE(resumed_between(t0, t0 + hours(8)));
  EXPECT_FALSE(resumed_between(t0 + seconds(100), t0));  // backwards: no gap
}

TEST(ResumeFromSleep, OneReportPerLongInterval) {
  async::Runtime rt({.worker_threads = 1});
  rt.start();
  // Readings: each sleep advances the clock by the next step; after the last, the watcher
  // is left waiting on a sleep that never ends.
  std::vector<seconds> steps = {seconds(60), seconds(64), seconds(63), seconds(600), seconds(61)};
  auto now = std::make_shared<steady_clock::time_point>();
  auto index = std::make_shared<size_t>(0);
  auto reports = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<async::Notify>();
  SleepWatchClock clock{
      [now] { return *now; },
      [now, index, steps, done](seconds) -> async::Awaitable<void> {
        if (*index == steps.size()) {
          done->notify_one();
          async::Notify never;
          co_await never.notified();
        }
        *now += steps[(*index)++];
      }};
  auto task = async::spawn(rt, watch_for_resume(clock, [reports]() -> async::Awaitable<void> {
    ++*reports;
    co_return;
  }));
  (void)async::block_on(rt, [](std::shared_ptr<async::Notify> d) -> async::Awaitable<void> {
    co_await d->notified();
  }(done));
  EXPECT_EQ(reports->load(), 2);  // 64 and 600 seconds
  task.abort();
  rt.stop();
}

}  // namespace
