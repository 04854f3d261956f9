// The build constants shown to users: the core's version and its release date.
#pragma once

#include <chrono>
#include <string_view>

namespace avelin {

inline constexpr std::string_view kCoreVersion = "2.35.0";
// As "%Y-%m-%d".
inline constexpr std::string_view kReleaseDateText = "2025-12-16";

// The release date, read from its text on first use.
std::chrono::year_month_day release_date();

}  // namespace avelin
