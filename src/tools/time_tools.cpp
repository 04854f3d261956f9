/*
 * Turns times and durations into text and supplies the current time that the rest of the core
 * reads. `system_time_now()` looks at one process-wide atomic, which holds either a test time in
 * nanoseconds or a marker for the system clock, and `unix_time_now()` and `time_elapsed_or_zero()`
 * build on it. The functions in `test_clock` write that atomic, so a change reaches later readers
 * in every thread. The formatting functions work only on their argument and do not touch the
 * clock.
 */
#include "tools/time_tools.hpp"

#include <atomic>
#include <climits>
#include <ctime>

#include "base/text.hpp"

namespace avelin {

namespace {

// Dates beyond these years count as unrepresentable.
constexpr int64_t kMaxYear = 262143;

std::string two(int v) {
  std::string s = text::int_text(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string timestamp_to_str(int64_t unix_seconds) {
  static constexpr std::string_view kUnknown = "??.??.?? ??:??:??";
  time_t t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  // A null result means the year does not fit into `tm_year`, as with the largest `int64_t`.
  if (!localtime_r(&t, &tm)) return std::string(kUnknown);
  int64_t year = int64_t{tm.tm_year} + 1900;
  if (year > kMaxYear || year < -kMaxYear) return std::string(kUnknown);
  std::string y = text::int_text(year < 0 ? -year : year);
  // Padding comes before the sign, so year 1 becomes "0001" and year -5 becomes "-0005".
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  if (year < 0) y.insert(0, 1, '-');
  return y + "." + two(tm.tm_mon + 1) + "." + two(tm.tm_mday) + " " + two(tm.tm_hour) + ":" +
         two(tm.tm_min) + ":" + two(tm.tm_sec);
}

std::string format_duration_hms(uint64_t seconds) {
  // For 3725: 3725 / 3600 is 1 hour, the remaining 125 / 60 gives 2 minutes, and 3725 % 60 leaves
  // 5 seconds.
  return text::uint_text(seconds / 3600) + "h " + text::uint_text(seconds % 3600 / 60) + "m " +
         text::uint_text(seconds % 60) + "s";
}

namespace {

// Nanoseconds since the epoch of a set test clock; kUnset when the system clock rules.
constexpr int64_t kUnset = INT64_MIN;
std::atomic<int64_t> g_test_now{kUnset};

}  // namespace

std::chrono::system_clock::time_point system_time_now() {
  int64_t t = g_test_now.load(std::memory_order_relaxed);
  if (t == kUnset) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(t)));
}

std::chrono::nanoseconds time_elapsed_or_zero(std::chrono::system_clock::time_point then) {
  auto now = system_time_now();
  if (now < then) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - then);
}

int64_t unix_time_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(system_time_now().time_since_epoch())
               .count();
  // Times before the epoch are clamped to 0, so callers need not handle negative values.
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

namespace test_clock {

void set(std::chrono::system_clock::time_point t) {
  g_test_now.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

void advance(std::chrono::nanoseconds by) {
  int64_t cur = g_test_now.load();
  for (;;) {
    int64_t base = cur == kUnset ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()
                                 : cur;
    // A failed exchange loads the present value into `cur`, and the loop computes the base anew,
    // so concurrent advances add up instead of overwriting one another.
    if (g_test_now.compare_exchange_weak(cur, base + by.count())) return;
  }
}

void reset() {
  g_test_now.store(kUnset);
}

}  // namespace test_clock

}  // namespace avelin
