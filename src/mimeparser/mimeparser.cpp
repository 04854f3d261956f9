/*
 * Splits lines at a signature separator in one forward scan: a bare "--" is only remembered and
 * may be replaced by a later separator, while "-- " or "--  " ends the search.
 */
#include "mimeparser/mimeparser.hpp"

namespace avelin {

std::pair<std::vector<std::string_view>, std::optional<std::vector<std::string_view>>>
split_off_footer(const std::vector<std::string_view>& lines) {
  std::optional<size_t> sep;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto l = lines[i];
    if (l == "-- " || l == "--  ") {
      sep = i;
      break;
    }
    if (l == "--" && (i == 0 || lines[i - 1].empty()) && i + 1 < lines.size() &&
        !lines[i + 1].empty())
      sep = i;
  }
  if (!sep) return {lines, std::nullopt};
  std::vector<std::string_view> text(lines.begin(), lines.begin() + *sep);
  // The separator line itself lands in neither half.
  std::vector<std::string_view> footer(lines.begin() + *sep + 1, lines.end());
  return {std::move(text), std::move(footer)};
}

}  // namespace avelin
