// Text searches with LIKE: the user's text is matched as typed, never as a pattern.
#pragma once

#include <string>
#include <string_view>

namespace avelin {

// "%<text>%" for `LIKE ? ESCAPE '\'`: `%`, `_` and the escape character itself match only
// themselves.
inline std::string like_contains_pattern(std::string_view text) {
  std::string out = "%";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace avelin
