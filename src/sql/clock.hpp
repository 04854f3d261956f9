// Time as the database layer reads it.
#pragma once

#include <chrono>
#include <cstdint>

namespace avelin::sql_clock {

// The current Unix time in whole seconds; 0 before 1970.
inline int64_t unix_time() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : s;
}

// Time elapsed since `start`; zero when the clock went backwards.
inline std::chrono::nanoseconds elapsed_or_zero(std::chrono::system_clock::time_point start) {
  auto d = std::chrono::system_clock::now() - start;
  if (d < d.zero()) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

}  // namespace avelin::sql_clock
