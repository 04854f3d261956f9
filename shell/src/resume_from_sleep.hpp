// Telling the page that the computer woke up: logind's PrepareForSleep(false) where the
// system bus has it, and in any case a gap of more than 63 seconds around a 60-second sleep.
#pragma once

#include <chrono>
#include <functional>

#include "async/task_fwd.hpp"

namespace avelin::shell {

struct ShellState;

inline constexpr std::chrono::seconds kSleepCheckInterval{60};
inline constexpr std::chrono::seconds kSleepDetectionThreshold{63};

// Strictly more than the threshold; a clock that went back is no gap.
bool resumed_between(std::chrono::steady_clock::time_point before, std::chrono::steady_clock::time_point after);

struct SleepWatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<async::Awaitable<void>(std::chrono::seconds)> sleep;
};

// Runs until cancelled; `report` is called once per detected resume.
async::Awaitable<void> watch_for_resume(SleepWatchClock clock, std::function<async::Awaitable<void>()> report);

// Starts the watcher and the logind subscription for the shell's main window.
void start_resume_from_sleep(ShellState& state);

}  // namespace avelin::shell
