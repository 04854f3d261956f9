/*
 * Cuts the account and the item after it out of an icon path and parses such a piece as a number.
 */
#include "webxdc_window/icon_path.hpp"

#include <charconv>
#include <string>

namespace avelin::shell {

// "/7/42/x" gives "7" and "42"; "/7" has no second slash and gives nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_webxdc_icon_path(std::string_view path) {
  size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view account = path.substr(first + 1, second - first - 1);
  std::string_view rest = path.substr(second + 1);
  return std::pair{account, rest.substr(0, rest.find('/'))};
}

// The whole text must be digits that fit 32 bits: "42" passes, while "", "-1", "4x" and
// "4294967296" fail.
Result<uint32_t> parse_icon_id(std::string_view text) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    return fail("invalid digit found in string: " + std::string(text));
  return v;
}

}  // namespace avelin::shell
