/*
 * Converts host names between their Unicode form and the ASCII "xn--" form with Punycode (RFC
 * 3492), one label at a time. The encoder and decoder walk the same sequence of code points and
 * positions and adjust the same bias through adapt, so a change to one side must be matched in the
 * other. Both give none when 32-bit arithmetic would overflow; the host functions turn that into a
 * bracketed marker text instead of failing.
 */
#include "html_window/punycode.hpp"

#include <cstdint>
#include <vector>

namespace avelin::shell {

namespace {

constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMax = 0xFFFFFFFFu;

// Sets the bias for the next number from the size of the last one, so that numbers of similar size
// take few digits. The first delta is usually far larger than later ones and is therefore damped
// by 700 instead of 2. `points` counts the new character too and so is never zero.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// Digits 0 to 25 are "a" to "z", 26 to 35 are "0" to "9"; digit_value is the inverse and also
// takes upper case.
char digit_char(uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<uint32_t> digit_value(char c) {
  if (c >= '0' && c <= '9') return uint32_t(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return uint32_t(c - 'a');
  if (c >= 'A' && c <= 'Z') return uint32_t(c - 'A');
  return std::nullopt;
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    // The lead byte sets the length and gives the top bits: "ü" is C3 BC, so 3 shifted by six is
    // 192, plus 60 makes 252.
    if (c >= 0xF0) cp = c & 7, n = 4;
    else if (c >= 0xE0) cp = c & 15, n = 3;
    else if (c >= 0xC0) cp = c & 31, n = 2;
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 63);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 63));
      out += char(0x80 | (cp & 63));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 63));
      out += char(0x80 | ((cp >> 6) & 63));
      out += char(0x80 | (cp & 63));
    }
  }
  return out;
}

// Passes empty labels to `f` as well and keeps each dot, so a trailing dot survives.
template <class F>
std::string map_labels(std::string_view host, F f) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    out += f(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

}  // namespace

// The ASCII characters come first, then one number per other character, in rising code point
// order. For "münchen" the output starts as "mnchen-"; delta is (252 - 128) * 7 = 868, plus one
// for the "m" before the "ü", and 869 is written as "3ya".
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += char(c);
  const uint32_t basic = uint32_t(out.size());
  uint32_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    uint32_t m = kMax;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Tested by division before the multiplication, which could otherwise wrap.
    if (m - n > (kMax - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          // The threshold stays between 1 and 26. A digit below it ends the number, so numbers
          // need no separator; the decoder must compute the same value.
          uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
          if (q < t) break;
          out += digit_char(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit_char(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // The last hyphen is the separator, since the ASCII part may hold hyphens of its own.
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out.push_back(char32_t(input[j]));
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    uint32_t oldi = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      auto digit = digit_value(input[in++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMax - i) / w) return std::nullopt;
      i += *digit * w;
      uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (*digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // One number holds both code point and position. For "mnchen-3ya" i is 869 and len 7: 869 / 7
    // = 124 raises n from 128 to 252, and the remainder 1 puts "ü" after the "m".
    uint32_t len = uint32_t(out.size()) + 1;
    bias = adapt(i - oldi, len, oldi == 0);
    if (i / len > kMax - n) return std::nullopt;
    n += i / len;
    i %= len;
    // Surrogates and values past the Unicode range have no valid UTF-8 form.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, char32_t(n));
    // The next position counts from behind the character just inserted.
    ++i;
  }
  return out;
}

std::string host_to_unicode(std::string_view host) {
  return map_labels(host, [](std::string_view label) -> std::string {
    if (!label.starts_with("xn--")) return std::string(label);
    auto d = punycode_decode(label.substr(4));
    return d ? utf8_encode(*d) : std::string("[punycode decode failed]");
  });
}

std::string host_to_ascii(std::string_view host) {
  return map_labels(host, [](std::string_view label) -> std::string {
    bool plain = true;
    for (char c : label)
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    // A label already in "xn--" form is plain ASCII and passes unchanged, so it is not encoded
    // twice.
    if (plain) return std::string(label);
    auto e = punycode_encode(utf8_decode(label));
    return "xn--" + (e ? *e : std::string("[punycode encode failed]"));
  });
}

}  // namespace avelin::shell
