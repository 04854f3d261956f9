// Locale-independent text forms that the system prints and parses.
//
// The desktop toolkit sets the process locale, so nothing here uses printf("%f"), strtod,
// iostreams or strftime: numbers go through std::to_chars / std::from_chars.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"

namespace avelin::text {

// A text in double quotes with \" \\ \n \r \t \0 and \u{..} escapes for other control
// characters, as the system prints names and values in its messages: "a\"b\n".
std::string quoted(std::string_view s);
// Exact overloads, so that std::quoted (found by argument lookup) never wins.
inline std::string quoted(const std::string& s) { return quoted(std::string_view(s)); }
inline std::string quoted(const char* s) { return quoted(std::string_view(s)); }
// A path printed the same way.
std::string quoted(const std::filesystem::path& p);

// "Some(5)" / "None"; the value is formatted by `show`.
template <class T, class F>
std::string optional(const std::optional<T>& v, F&& show) {
  if (!v) return "None";
  return "Some(" + std::string(show(*v)) + ")";
}
std::string optional(const std::optional<int64_t>& v);
std::string optional(const std::optional<std::string>& v);  // Some("quoted")

// "{11: 40, 12: 41}"; keys and values formatted by the given functions.
template <class K, class V, class FK, class FV>
std::string map(const std::map<K, V>& m, FK&& show_key, FV&& show_value) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += show_key(k);
    out += ": ";
    out += show_value(v);
  }
  out += "}";
  return out;
}
std::string map(const std::map<int64_t, int64_t>& m);

// Durations with their unit, shortest exact form: "1.5s", "250ms", "12µs", "7ns", "0ns".
std::string duration(std::chrono::nanoseconds d);

// Shortest text that reads back as the same double ("0.1", "1e+100", "-0", "inf", "NaN").
std::string float_text(double v);

// Decimal integer text.
std::string int_text(int64_t v);
std::string uint_text(uint64_t v);

// Strict integer parsing: an optional '+' or '-' (the latter only for signed types), then
// one or more ASCII digits, nothing else (no spaces), and within the type's range.
template <class T>
  requires std::is_integral_v<T>
std::optional<T> parse_int(std::string_view s);

extern template std::optional<int8_t> parse_int<int8_t>(std::string_view);
extern template std::optional<int16_t> parse_int<int16_t>(std::string_view);
extern template std::optional<int32_t> parse_int<int32_t>(std::string_view);
extern template std::optional<int64_t> parse_int<int64_t>(std::string_view);
extern template std::optional<uint8_t> parse_int<uint8_t>(std::string_view);
extern template std::optional<uint16_t> parse_int<uint16_t>(std::string_view);
extern template std::optional<uint32_t> parse_int<uint32_t>(std::string_view);
extern template std::optional<uint64_t> parse_int<uint64_t>(std::string_view);

// Strict floating-point parsing: decimal or exponent form, optional sign, nothing else.
std::optional<double> parse_float(std::string_view s);

// ASCII-only helpers; for Unicode case mapping use the functions in base/unicode.hpp.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string_view trim_ascii(std::string_view s);

// Whether `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// `s` with every ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

// Lower-case hexadecimal of bytes, and back (nullopt on odd length or non-hex digits).
std::string hex_lower(std::string_view bytes);
std::string hex_upper(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

// Bytes read as text, without a copy.
inline std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace avelin::text
