/*
 * Turns values into text and parses text back without consulting the locale. Formatters build a
 * new string, while parsers accept the whole input or return nullopt. One UTF-8 decoder serves
 * quoting, validation and repair, so the three agree on what is ill-formed and differ only in
 * their answer to it: escape the byte, refuse the text, or put U+FFFD in its place. No state is
 * kept between calls.
 */
#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace avelin::text {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when ill-formed.
size_t utf8_seq(std::string_view s, size_t i, char32_t& cp) {
  // Requires i < s.size(). Where char is signed, bytes from 0x80 up would be negative without the
  // cast and pass the ASCII test below.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  // The leading one bits of the first byte give the length; min is the smallest code point that
  // needs that length, kept for the overlong check at the end.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot start a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is refused before the loop reads past it.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 AF decodes to 0x2F, below the two-byte minimum 0x80, and so is overlong; ED A0 80 decodes
  // to 0xD800, a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_hex(std::string& out, uint64_t v) {
  // A 64-bit value has at most 16 hex digits, so to_chars cannot run out of room.
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

// "123" followed by the fraction `frac` of `digits` digits with trailing zeros dropped.
void append_decimal(std::string& out, uint64_t whole, uint64_t frac, int digits) {
  out += uint_text(whole);
  if (frac == 0) return;
  // Filling from the right keeps the leading zeros: whole 1, frac 1, digits 9 gives "1.000000001",
  // while frac 500 with digits 3 gives "1.5". frac must be below 10 to the power of digits.
  std::string f(static_cast<size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k) {
    f[static_cast<size_t>(k)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!f.empty() && f.back() == '0') f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = utf8_seq(s, i, cp);
    if (len == 0) {
      out += "\\x";
      const auto b = static_cast<unsigned char>(s[i]);
      out += kHexLower[b >> 4];
      out += kHexLower[b & 15];
      // Only one byte is skipped, so the next one gets its own chance to start a valid sequence.
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          out += "\\u{";
          append_hex(out, cp);
          out += '}';
        } else {
          // Printable text is copied as its original bytes, so non-ASCII letters stay readable.
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string quoted(const std::filesystem::path& p) { return quoted(std::string_view(p.native())); }

std::string optional(const std::optional<int64_t>& v) {
  // The second argument selects the template overload; without it this function would call itself.
  return optional(v, [](int64_t x) { return int_text(x); });
}
std::string optional(const std::optional<std::string>& v) {
  return optional(v, [](const std::string& x) { return quoted(x); });
}

std::string map(const std::map<int64_t, int64_t>& m) {
  return map(m, [](int64_t k) { return int_text(k); }, [](int64_t v) { return int_text(v); });
}

std::string duration(std::chrono::nanoseconds d) {
  std::string out;
  int64_t n = d.count();
  uint64_t ns;
  if (n < 0) {
    out += '-';
    // Negating the smallest int64_t directly would overflow. Adding 1 first keeps the negation in
    // range, and the 1 is given back in unsigned arithmetic: -5 becomes 4, then 5.
    ns = static_cast<uint64_t>(-(n + 1)) + 1;
  } else {
    ns = static_cast<uint64_t>(n);
  }
  // Picks the largest unit that fits at least once. The last argument is the number of decimal
  // digits in the remainder: 1234567ns splits into 1 and 234567, hence "1.234567ms".
  if (ns >= 1'000'000'000) {
    append_decimal(out, ns / 1'000'000'000, ns % 1'000'000'000, 9);
    out += "s";
  } else if (ns >= 1'000'000) {
    append_decimal(out, ns / 1'000'000, ns % 1'000'000, 6);
    out += "ms";
  } else if (ns >= 1'000) {
    append_decimal(out, ns / 1'000, ns % 1'000, 3);
    out += "µs";
  } else {
    out += uint_text(ns);
    out += "ns";
  }
  return out;
}

std::string float_text(double v) {
  // Handled before to_chars so that the spelling is fixed and a NaN's sign is never printed.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string int_text(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string uint_text(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <class T>
  requires std::is_integral_v<T>
std::optional<T> parse_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool negative = false;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  } else if (digits.front() == '-') {
    // Even "-0" is refused for unsigned types.
    if constexpr (std::is_unsigned_v<T>) return std::nullopt;
    negative = true;
  }
  // from_chars takes the '-' itself; it refuses '+' and leading spaces, which suits us.
  if (digits.empty() || (negative && digits.size() == 1)) return std::nullopt;
  for (size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
    // This also stops "+-1": with the '+' removed, the '-' is met here as a non-digit.
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  T value{};
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // Only digits are left by now, so what fails here is a value outside T's range, such as "128"
  // for int8_t.
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The template body is visible only in this file. Another type needs a line here and a matching
// extern declaration in the header.
template std::optional<int8_t> parse_int<int8_t>(std::string_view);
template std::optional<int16_t> parse_int<int16_t>(std::string_view);
template std::optional<int32_t> parse_int<int32_t>(std::string_view);
template std::optional<int64_t> parse_int<int64_t>(std::string_view);
template std::optional<uint8_t> parse_int<uint8_t>(std::string_view);
template std::optional<uint16_t> parse_int<uint16_t>(std::string_view);
template std::optional<uint32_t> parse_int<uint32_t>(std::string_view);
template std::optional<uint64_t> parse_int<uint64_t>(std::string_view);

std::optional<double> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+') {
    body.remove_prefix(1);
    // from_chars accepts a '-' itself, so "+-1" would otherwise parse as -1.
    if (body.empty() || body.front() == '-') return std::nullopt;
  }
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value,
                           std::chars_format::general);
  // Trailing characters ("1,5" stops at the comma) and values beyond double's range ("1e999") both
  // end here.
  if (r.ec != std::errc{} || r.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences lie outside 'A'..'Z' and pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  // Spelled out because std::isspace depends on the locale.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // ASCII bytes have a clear top bit, and the mask is the same in either byte order. A word
      // with any top bit set falls through to decode one sequence, after which the word test is
      // tried again from there.
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    char32_t cp;
    const size_t len = utf8_seq(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = utf8_seq(s, i, cp);
    if (len == 0) {
      // One replacement per refused byte: a three-byte sequence missing its last byte gives two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {
std::string hex_with(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps b >> 4 within 0..15 for bytes from 0x80 up.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
}  // namespace

std::string hex_lower(std::string_view bytes) { return hex_with(bytes, kHexLower); }
std::string hex_upper(std::string_view bytes) { return hex_with(bytes, kHexUpper); }

std::optional<std::string> from_hex(std::string_view hex) {
  // The even length also makes hex[i + 1] below a valid index. Empty input gives an empty string,
  // not nullopt.
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace avelin::text
