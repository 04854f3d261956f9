// Helpers shared by the parser's sources; not part of the layer's interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mime/parser.hpp"

typedef struct _GMimeParserOptions GMimeParserOptions;

namespace avelin::mime::detail {

// Initialises GMime once per process (thread-safe) and returns the shared, read-only
// parser options (fallback charsets for undeclared 8-bit text).
GMimeParserOptions* gmime();

// Text in `charset` to UTF-8; see Part::text for the fallbacks.
std::string to_utf8(std::string_view bytes, std::string_view charset);
// The same, reusing the buffer when the bytes are already valid UTF-8.
std::string to_utf8(std::string&& bytes, std::string_view charset);
// Undeclared text: UTF-8 when valid, else Windows-1252.
std::string guess_to_utf8(std::string_view bytes);

// The type text of a Content-Type or Content-Disposition value (before the first ';',
// trimmed, lower case) and its parameters.
std::string value_head(std::string_view value);
std::vector<Param> parse_params(std::string_view value);

// RFC 2047 words decoded, text outside them read as undeclared text; always UTF-8.
std::string decode_words(std::string_view s);
// Each run of two or more adjacent words rewritten as one UTF-8 word, text in angle
// brackets untouched: what GMime's address reader decodes correctly.
std::string merge_words(std::string_view s);

// Removes CR and LF (the value's folding).
std::string unfold(std::string_view raw);

}  // namespace avelin::mime::detail
