// Character references: the HTML5 named references and numeric ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avelin::html {

// The text of a named reference, `name` without "&" and ";" ("amp" -> "&").
std::optional<std::string_view> named_reference(std::string_view name);

// A numeric reference without "&" and ";": "#" and decimal digits, or "#x" and hexadecimal
// digits. Fails for 0, surrogates and values above U+10FFFF.
std::optional<char32_t> numeric_reference(std::string_view ref);

// `c` appended to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// An attribute value with its references resolved; fails on an unknown name, on a "&"
// without a closing ";" and on a bad number.
std::optional<std::string> unescape(std::string_view value);

}  // namespace avelin::html
