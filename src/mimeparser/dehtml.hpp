// HTML mail bodies as chat text: tags reduced to line breaks and light markup, quoted blocks
// split off as the top quote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avelin {

struct DehtmlResult {
  // Tidied plain text; never blank.
  std::string text;
  // Text of blockquotes and quoted-content blocks with a trailing signature removed; absent
  // when the quote is blank, empty when it held only a signature.
  std::optional<std::string> top_quote;
};

// Never fails; nothing when the HTML holds no visible text (the caller keeps the raw HTML).
std::optional<DehtmlResult> html_to_text(std::string_view html);

// Text outside "<...>", copied as is (no entities decoded).
std::string strip_tags(std::string_view html);

// "\r" removed, trimmed, trailing white space of lines removed, runs of blank lines made one
// empty line.
std::string tidy_lines(std::string_view s);

}  // namespace avelin
