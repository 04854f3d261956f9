// Texts that may become part of a file name or an anchor: ASCII letters, digits, "-" and "_"
// only (the empty text passes).
#pragma once

#include <string_view>

namespace avelin::shell {

inline bool is_safe_identifier(std::string_view s) {
  for (unsigned char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

}  // namespace avelin::shell
