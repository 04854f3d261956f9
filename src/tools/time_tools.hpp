// Time texts and the core's one time source. Every timed rule of the core reads the time
// through `unix_time_now()` or `system_time_now()`, so that tests can set the clock and move
// it forward instead of sleeping; outside tests they are the system clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace avelin {

// The current unix time in whole seconds (0 before 1970).
int64_t unix_time_now();
// The current time as a time point of the system clock.
std::chrono::system_clock::time_point system_time_now();
// Now minus `then`, or zero when the clock now stands before `then`.
std::chrono::nanoseconds time_elapsed_or_zero(std::chrono::system_clock::time_point then);

// "2024.05.17 14:03:09" in the system's local time zone; "??.??.?? ??:??:??" for times
// outside the representable dates.
std::string timestamp_to_str(int64_t unix_seconds);
// "1h 2m 5s" (hours are not limited to 24).
std::string format_duration_hms(uint64_t seconds);

// For tests: the clock stands still at a chosen time until it is moved or reset. Shared by
// the whole process.
namespace test_clock {
void set(std::chrono::system_clock::time_point t);
inline void set(int64_t unix_seconds) {
  set(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}
// Moves a set clock forward (starting it at the real time if it was not set).
void advance(std::chrono::nanoseconds by);
// Back to the system clock.
void reset();

// Sets the clock for one scope and resets it at the end.
class Scope {
 public:
  explicit Scope(int64_t unix_seconds) { set(unix_seconds); }
  ~Scope() { reset(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};
}  // namespace test_clock

}  // namespace avelin
