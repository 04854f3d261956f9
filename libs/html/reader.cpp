/*
 * Splits markup into events with a single forward cursor, and splits a tag's raw attribute text in
 * a second, separate step. Reader::next tries markup at '<', then a reference at '&', and falls
 * back to text, which takes at least one byte, so every call before the end of input makes
 * progress. Errors also move the cursor: an unterminated construct consumes the rest of the input,
 * a stray end tag only itself. Names, attributes and contents are views into the input, which must
 * outlive them.
 */
#include "html/reader.hpp"

namespace avelin::html {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bytes from 0x80 up count as name starts, so a tag name may begin with a non-ASCII UTF-8
// character.
bool is_name_start(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool is_ref_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Only `s` is folded, so `prefix` must be given in upper case. `pos` must not exceed s.size(), or
// the unsigned subtraction wraps.
bool iequals_prefix(std::string_view s, size_t pos, std::string_view prefix) {
  if (s.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[pos + i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Longest name of a reference worth looking for; longer runs are text.
constexpr size_t kMaxRefName = 40;

}  // namespace

Event Reader::error(ErrorKind kind, std::string_view content, std::string_view message) {
  Event e;
  e.kind = EventKind::Error;
  e.error = kind;
  e.content = content;
  e.message = message;
  return e;
}

Event Reader::next() {
  if (pos_ >= in_.size()) return Event{};
  if (in_[pos_] == '<') {
    Event e = markup();
    // A Text event from markup() is only a signal that this '<' opens nothing; the cursor has not
    // moved, and text() below takes the '<' as its first byte.
    if (e.kind != EventKind::Text) return e;
  }
  if (in_[pos_] == '&' && pos_ + 1 < in_.size()) {
    size_t end = pos_ + 1;
    while (end < in_.size() && end - pos_ - 1 <= kMaxRefName && is_ref_char(in_[end]))
      ++end;
    if (end < in_.size() && in_[end] == ';' && end > pos_ + 1) {
      Event e;
      e.kind = EventKind::GeneralRef;
      e.name = in_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return e;
    }
  }
  return text();
}

// Text up to the next '<' that opens markup or '&' that opens a reference; the byte at
// `pos_` belongs to the text whatever it is.
Event Reader::text() {
  size_t begin = pos_;
  size_t p = pos_ + 1;
  for (; p < in_.size(); ++p) {
    char c = in_[p];
    // Stopping at any '&' can split one run of text: "a & b" comes out as "a " and "& b", so
    // callers that want the whole run must join adjacent Text events.
    if (c == '&') break;  // a reference, or text that the next read takes
    if (c == '<' && opens_markup(p)) break;
  }
  pos_ = p;
  Event e;
  e.kind = EventKind::Text;
  e.content = in_.substr(begin, p - begin);
  return e;
}

// At '<': a tag, end tag, comment, section, declaration or instruction; a Text event (with
// nothing consumed) when the '<' opens none of them.
bool Reader::opens_markup(size_t p) const {
  char n = p + 1 < in_.size() ? in_[p + 1] : '\0';
  // "</>" and a "</" at the end of input stay text. Past this test at least one byte follows the
  // slash, which end_tag relies on when it searches from pos_ + 2.
  if (n == '/') return p + 2 < in_.size() && in_[p + 2] != '>';
  return is_name_start(n) || n == '!' || n == '?';
}

Event Reader::markup() {
  if (!opens_markup(pos_)) {
    Event e;
    e.kind = EventKind::Text;
    return e;
  }
  char n = in_[pos_ + 1];
  if (is_name_start(n)) return tag();
  if (n == '/') return end_tag();
  if (n == '?') return until(EventKind::ProcessingInstruction, pos_ + 2, "?>");
  if (n == '!') {
    // The specific openers are tried before the general "<!" form, which would otherwise end a
    // comment or CDATA section at its first '>'.
    if (in_.compare(pos_, 4, "<!--") == 0) return until(EventKind::Comment, pos_ + 4, "-->");
    if (in_.compare(pos_, 9, "<![CDATA[") == 0) return until(EventKind::CData, pos_ + 9, "]]>");
    if (iequals_prefix(in_, pos_ + 2, "DOCTYPE")) return until(EventKind::DocType, pos_ + 9, ">");
  }
  return until(EventKind::Declaration, pos_ + 2, ">");
}

// Searching from `body`, just after the opener, keeps the opener's own characters from serving as
// the close: in "<!-->" the two dashes are not reused, and a later "-->" is needed.
Event Reader::until(EventKind kind, size_t body, std::string_view close) {
  size_t begin = pos_;
  size_t end = in_.find(close, body);
  if (end == std::string_view::npos) {
    pos_ = in_.size();
    return error(ErrorKind::Syntax, in_.substr(begin), "unclosed markup");
  }
  pos_ = end + close.size();
  Event e;
  e.kind = kind;
  e.content = in_.substr(body, end - body);
  return e;
}

Event Reader::tag() {
  size_t begin = pos_;
  size_t name_begin = pos_ + 1;
  size_t p = name_begin;
  while (p < in_.size() && !is_space(in_[p]) && in_[p] != '>' && in_[p] != '/')
    ++p;
  size_t name_end = p;
  // The tag ends at the first '>' outside a quoted value; a quote opens a value only right
  // after '=' (so that an apostrophe in an unquoted value is just a character).
  bool after_eq = false;
  while (p < in_.size() && in_[p] != '>') {
    char c = in_[p];
    if ((c == '"' || c == '\'') && after_eq) {
      size_t close = in_.find(c, p + 1);
      if (close == std::string_view::npos) {
        pos_ = in_.size();
        return error(ErrorKind::Syntax, in_.substr(begin), "unclosed quote in tag");
      }
      p = close + 1;
      after_eq = false;
      continue;
    }
    // Spaces leave after_eq as it is, so in `a = "x>y"` the quote still opens a value and the '>'
    // inside it does not end the tag.
    if (c == '=')
      after_eq = true;
    else if (!is_space(c))
      after_eq = false;
    ++p;
  }
  if (p >= in_.size()) {
    pos_ = in_.size();
    return error(ErrorKind::Syntax, in_.substr(begin), "unclosed tag");
  }
  pos_ = p + 1;
  Event e;
  e.name = in_.substr(name_begin, name_end - name_begin);
  std::string_view attrs = in_.substr(name_end, p - name_end);
  // For "<br/>" the name stops at the slash and attrs is "/", which is cut to an empty string. An
  // empty tag leaves open_ alone, since no end tag is expected for it.
  if (!attrs.empty() && attrs.back() == '/') {
    e.kind = EventKind::EmptyTag;
    attrs.remove_suffix(1);
  } else {
    e.kind = EventKind::StartTag;
    ++open_;
  }
  e.attrs = attrs;
  return e;
}

Event Reader::end_tag() {
  size_t begin = pos_;
  size_t gt = in_.find('>', pos_ + 2);
  if (gt == std::string_view::npos) {
    pos_ = in_.size();
    return error(ErrorKind::Syntax, in_.substr(begin), "unclosed end tag");
  }
  pos_ = gt + 1;
  std::string_view inner = in_.substr(begin + 1, gt - begin - 1);  // "/name ..."
  // The cursor is already past '>', so reading resumes after the stray tag. Returning here also
  // keeps open_ from wrapping below zero.
  if (open_ == 0) return error(ErrorKind::IllFormed, inner, "end tag with no open element");
  --open_;
  std::string_view name = inner.substr(1);
  size_t end = 0;
  while (end < name.size() && !is_space(name[end]))
    ++end;
  Event e;
  e.kind = EventKind::EndTag;
  e.name = name.substr(0, end);
  return e;
}

// An empty optional means the end; a failed Result concerns one attribute only, and the next call
// carries on. Each path that returns a Result has advanced pos_, so a loop over next() ends.
std::optional<Result<Attribute>> Attributes::next() {
  while (pos_ < s_.size() && (is_space(s_[pos_]) || s_[pos_] == '/'))
    ++pos_;
  if (pos_ >= s_.size()) return std::nullopt;
  auto skip_word = [&] {
    while (pos_ < s_.size() && !is_space(s_[pos_]))
      ++pos_;
  };
  size_t kb = pos_;
  while (pos_ < s_.size() && !is_space(s_[pos_]) && s_[pos_] != '=')
    ++pos_;
  std::string_view key = s_.substr(kb, pos_ - kb);
  if (key.empty()) {
    skip_word();
    return fail("attribute without a name");
  }
  // The look ahead for '=' uses a copy of the position; when there is none, pos_ stays right after
  // the key and the next word is read as its own attribute.
  size_t p = pos_;
  while (p < s_.size() && is_space(s_[p]))
    ++p;
  if (p >= s_.size() || s_[p] != '=') {
    if (mode_ == AttrMode::Xml) return fail("attribute " + std::string(key) + " without a value");
    return Attribute{key, {}};
  }
  ++p;
  while (p < s_.size() && is_space(s_[p]))
    ++p;
  pos_ = p;
  if (p < s_.size() && (s_[p] == '"' || s_[p] == '\'')) {
    size_t close = s_.find(s_[p], p + 1);
    if (close == std::string_view::npos) {
      pos_ = s_.size();
      return fail("unclosed quote in attribute " + std::string(key));
    }
    pos_ = close + 1;
    return Attribute{key, s_.substr(p + 1, close - p - 1)};
  }
  // The word is consumed before the mode is checked, so in Xml mode the 3 of "c=3 d" is not taken
  // for another attribute name.
  skip_word();
  if (mode_ == AttrMode::Xml) return fail("unquoted value of attribute " + std::string(key));
  return Attribute{key, s_.substr(p, pos_ - p)};
}

}  // namespace avelin::html
