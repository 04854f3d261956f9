// A strict MIME type grammar: type and subtype are RFC 6838 restricted names, parameters
// RFC 2045 tokens with token or quoted-string values. Mail parsers are lenient about
// content types; callers that must refuse bad ones use this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin::mime {

enum class MimeTypeError { Invalid = 1 };

struct MimeType {
  std::string type;                   // lower case, "image"
  std::string subtype;                // lower case, without the suffix: "svg" in "image/svg+xml"
  std::optional<std::string> suffix;  // "xml" in "image/svg+xml"
  // Parameters in order; names lower case, values unquoted.
  std::vector<std::pair<std::string, std::string>> params;

  // "type/subtype" or "type/subtype+suffix".
  std::string essence() const;
  const std::string* param(std::string_view name) const;
  friend bool operator==(const MimeType&, const MimeType&) = default;
};

// Parses "type/subtype[+suffix] *(; name=value)". Leading and trailing white space is
// allowed; anything else outside the grammar fails with MimeTypeError::Invalid.
Result<MimeType> parse_mime_type(std::string_view text);

}  // namespace avelin::mime
