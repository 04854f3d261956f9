/*
 * Cuts the release date text at fixed offsets, so "2025-12-16" gives 2025, 12 and 16, and keeps
 * the result in a static; a part that fails to parse becomes 1970, 1 or 1.
 */
#include "version.hpp"

#include "base/text.hpp"

namespace avelin {

std::chrono::year_month_day release_date() {
  static const std::chrono::year_month_day date = [] {
    std::string_view s = kReleaseDateText;
    auto y = text::parse_int<int32_t>(s.substr(0, 4));
    auto m = text::parse_int<uint32_t>(s.substr(5, 2));
    auto d = text::parse_int<uint32_t>(s.substr(8, 2));
    return std::chrono::year_month_day{std::chrono::year(y.value_or(1970)),
                                       std::chrono::month(m.value_or(1)),
                                       std::chrono::day(d.value_or(1))};
  }();
  return date;
}

}  // namespace avelin
