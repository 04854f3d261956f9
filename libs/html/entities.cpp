/*
 * Resolves HTML character references through a sorted name table and by decoding code point
 * numbers. unescape walks a value once, copying plain runs and passing what stands between '&' and
 * ';' to numeric_reference when it starts with '#', otherwise to named_reference. One failed
 * reference discards the whole result, so a caller gets a fully resolved string or nothing.
 */
#include "html/entities.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>

namespace avelin::html {
namespace {

struct Entity {
  std::string_view name;
  std::string_view text;
};

// The rows must stay in ascending byte order of name, because named_reference does a binary
// search; a misplaced row can hide itself and others.
constexpr Entity kEntities[] = {
#include "html_entities.inc"
};

}  // namespace

std::optional<std::string_view> named_reference(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return std::nullopt;
  return it->text;
}

std::optional<char32_t> numeric_reference(std::string_view ref) {
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  std::string_view digits = ref.substr(1);
  unsigned base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * base + d;
    // Checking after each digit keeps v at 0x10FFFF or less before the next multiplication, so
    // even an endless run of digits cannot wrap 32 bits.
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  // The macro does not check its input, so c must be a valid code point; numeric_reference refuses
  // surrogates and larger values before unescape gets here.
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::optional<std::string> unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t pos = 0;
  while (pos < value.size()) {
    size_t amp = value.find('&', pos);
    if (amp == std::string_view::npos) {
      out += value.substr(pos);
      break;
    }
    out += value.substr(pos, amp - pos);
    size_t semi = value.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view name = value.substr(amp + 1, semi - amp - 1);
    if (name.starts_with('#')) {
      auto c = numeric_reference(name);
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else {
      auto t = named_reference(name);
      if (!t) return std::nullopt;
      out += *t;
    }
    pos = semi + 1;
  }
  return out;
}

}  // namespace avelin::html
