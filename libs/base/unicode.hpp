// Unicode operations through ICU, locale-independent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace avelin::unicode {

// Full lower-casing (root locale), as search columns and comparisons of names need.
std::string to_lower(std::string_view utf8);
// Full upper-casing (root locale).
std::string to_upper(std::string_view utf8);
// Whether the code point has the White_Space property.
bool is_white_space(char32_t c);
// `s` without leading and trailing White_Space characters.
std::string_view trim(std::string_view utf8);
// `utf8` without the characters that set a text direction: the embeddings and overrides
// (U+202A..U+202E), the isolates (U+2066..U+2069) and the marks (U+200E, U+200F, U+061C).
// What a person reads is then the order the characters are in.
std::string without_direction_controls(std::string_view utf8);
// Number of code points (ill-formed bytes count one each).
size_t char_count(std::string_view utf8);
// Number of extended grapheme clusters.
size_t grapheme_count(std::string_view utf8);
// The longest prefix of at most `max_chars` code points, never splitting a code point.
std::string_view truncate_chars(std::string_view utf8, size_t max_chars);

}  // namespace avelin::unicode
