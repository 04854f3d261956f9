/*
 * Reads a MIME type with its parameters into a MimeType and writes the part without parameters
 * back out. Parsing cuts the text at the first ';', checks and lower-cases the names before it,
 * then walks the parameters from left to right. The first breach of the grammar ends it with an
 * error that quotes the whole input, so no partly filled result gets out.
 */
#include "mime/mime_type.hpp"

#include "base/text.hpp"

namespace avelin::mime {
namespace {

// Compares ranges instead of asking the C library, so the locale has no say and bytes beyond ASCII
// are refused.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 6838 restricted-name-chars.
bool is_restricted_char(char c) {
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '-':
    case '^':
    case '_':
    case '.':
    case '+':
      return true;
    default:
      return is_alnum(c);
  }
}

// '+' passes here, so a subtype is checked together with its suffix, and the 127 characters cover
// both.
bool is_restricted_name(std::string_view s) {
  if (s.empty() || s.size() > 127 || !is_alnum(s.front())) return false;
  for (char c : s)
    if (!is_restricted_char(c)) return false;
  return true;
}

// RFC 2045 token: printable US-ASCII without space and tspecials.
bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return false;
    default:
      return true;
  }
}

// CR and LF do not count, so a folded value must be unfolded before it is parsed.
bool is_ws(char c) {
  return c == ' ' || c == '\t';
}

std::unexpected<Error> invalid(std::string_view text, std::string_view why) {
  return fail(MimeTypeError::Invalid,
              "invalid MIME type " + text::quoted(text) + ": " + std::string(why));
}

}  // namespace

std::string MimeType::essence() const {
  std::string out = type + "/" + subtype;
  if (suffix) out += "+" + *suffix;
  return out;
}

// With duplicate names the first one wins. The pointer leads into params and holds only while that
// list is unchanged.
const std::string* MimeType::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (text::ascii_iequals(n, name)) return &v;
  return nullptr;
}

Result<MimeType> parse_mime_type(std::string_view text) {
  std::string_view s = text::trim_ascii(text);
  size_t semi = s.find(';');
  std::string_view essence = s.substr(0, semi);
  size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return invalid(text, "no subtype");
  std::string_view type = essence.substr(0, slash);
  std::string_view sub = essence.substr(slash + 1);
  // White space is allowed only before the first parameter.
  while (!sub.empty() && is_ws(sub.back()) && semi != std::string_view::npos)
    sub.remove_suffix(1);
  if (!is_restricted_name(type)) return invalid(text, "bad type");
  if (!is_restricted_name(sub)) return invalid(text, "bad subtype");
  MimeType mt;
  mt.type = text::ascii_lower(type);
  std::string lower_sub = text::ascii_lower(sub);
  // The last '+' splits: "a+b+json" gives subtype "a+b" and suffix "json". A '+' at the very end
  // stays in the subtype, so a suffix is never empty.
  size_t plus = lower_sub.rfind('+');
  if (plus != std::string::npos && plus > 0 && plus + 1 < lower_sub.size()) {
    mt.subtype = lower_sub.substr(0, plus);
    mt.suffix = lower_sub.substr(plus + 1);
  } else {
    mt.subtype = std::move(lower_sub);
  }
  if (semi == std::string_view::npos) return mt;

  // The rest starts at the ';' itself, so each round of the loop begins by consuming one.
  std::string_view rest = s.substr(semi);
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] != ';') return invalid(text, "expected ';'");
    ++i;
    while (i < rest.size() && is_ws(rest[i]))
      ++i;
    if (i == rest.size()) break;  // a trailing ';' is harmless
    size_t name_start = i;
    while (i < rest.size() && is_token_char(rest[i]))
      ++i;
    // Two semicolons in a row end up here, since only a final one may lack a parameter.
    if (i == name_start) return invalid(text, "bad parameter name");
    std::string name = text::ascii_lower(rest.substr(name_start, i - name_start));
    // No white space may stand before the '=': "charset =utf-8" is refused.
    if (i == rest.size() || rest[i] != '=') return invalid(text, "parameter without value");
    ++i;
    std::string value;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      bool closed = false;
      while (i < rest.size()) {
        char c = rest[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally, so \" does not close the value. As the
        // last character of the input it leaves the value unterminated.
        if (c == '\\') {
          if (i == rest.size()) break;
          c = rest[i++];
        }
        // Tested after the escape is resolved, so an escaped line break is refused too.
        if (c == '\r' || c == '\n') return invalid(text, "line break in quoted value");
        value += c;
      }
      if (!closed) return invalid(text, "unterminated quoted value");
    } else {
      size_t vstart = i;
      while (i < rest.size() && is_token_char(rest[i]))
        ++i;
      // Only the quoted form can give an empty value.
      if (i == vstart) return invalid(text, "empty parameter value");
      value = std::string(rest.substr(vstart, i - vstart));
    }
    while (i < rest.size() && is_ws(rest[i]))
      ++i;
    // Duplicates are kept in their order; the value keeps its case, unlike the name.
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  return mt;
}

}  // namespace avelin::mime
