// Time as the database layer reads it.
#pragma once

#include <chrono>
#include <cstdint>

#include "tools/time_tools.hpp"

namespace avelin::sql_clock {

// The current Unix time in whole seconds; 0 before 1970.
inline int64_t unix_time() {
  return unix_time_now();
}

// Time elapsed since `start`; zero when the clock went backwards.
inline std::chrono::nanoseconds elapsed_or_zero(std::chrono::system_clock::time_point start) {
  return time_elapsed_or_zero(start);
}

}  // namespace avelin::sql_clock
