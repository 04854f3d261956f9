#include "mimeparser/mimeparser.hpp"

#include "base/unicode.hpp"

namespace avelin {

Result<std::string> parse_message_id(std::string_view value) {
  size_t pos = 0;
  auto is_ws = [](unsigned char c) { return c < 0x80 && unicode::is_white_space(c); };
  while (pos < value.size()) {
    while (pos < value.size() && is_ws(value[pos]))
      ++pos;
    size_t end = pos;
    while (end < value.size() && !is_ws(value[end]))
      ++end;
    std::string_view piece = value.substr(pos, end - pos);
    pos = end;
    if (piece.starts_with('<')) piece.remove_prefix(1);
    if (piece.ends_with('>')) piece.remove_suffix(1);
    if (!piece.empty()) return std::string(piece);
  }
  return fail("could not parse message_id: " + std::string(value));
}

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
  std::vector<std::string_view> footer(lines.begin() + *sep + 1, lines.end());
  return {std::move(text), std::move(footer)};
}

}  // namespace avelin
