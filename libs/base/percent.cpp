/*
 * Escapes bytes to percent text and back, with no state between calls; a malformed escape goes
 * through decode as plain text instead of raising an error.
 */
#include "base/percent.hpp"

#include <optional>

#include "base/text.hpp"

namespace avelin::percent {

std::string encode(std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned, so that byte 0xE9 indexes kHex with 14 and 9 ("%E9"), not with a negative number.
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    std::optional<std::string> byte;
    // Both digits must be present: "%41" passes at i = 0 (2 < 3), "%4" stays.
    if (text[i] == '%' && i + 2 < text.size()) byte = text::from_hex(text.substr(i + 1, 2));
    if (byte) {
      out += *byte;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace avelin::percent
