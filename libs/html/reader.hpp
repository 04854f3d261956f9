// A lenient pull reader for HTML and XML-like markup: one event at a time, never a tree.
//
// It keeps no stack (end tags are not matched against names, any end tag closes the
// innermost open element, only the count of open elements is kept), reads each byte a
// bounded number of times, and never fails as a whole: what it cannot read becomes an
// error event, and reading goes on after it. Events point into the input.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace avelin::html {

enum class EventKind {
  StartTag,               // "<name attrs>": `name`, `attrs`
  EndTag,                 // "</name>": `name`
  EmptyTag,               // "<name attrs/>": `name`, `attrs`
  Text,                   // `content`, raw bytes, references not resolved, not trimmed
  CData,                  // "<![CDATA[content]]>"
  Comment,                // "<!--content-->"
  Declaration,            // "<!content>" other than a comment, CDATA or document type
  ProcessingInstruction,  // "<?content?>"
  DocType,                // "<!DOCTYPE content>" (any case)
  GeneralRef,             // "&name;": `name` between "&" and ";"
  Eof,
  Error,  // `error`, `message`; `content`: the bytes read for the item
};

enum class ErrorKind {
  IllFormed,  // markup that is well delimited but wrong, as an end tag with no open element
  Syntax,     // markup that does not end (an unclosed tag, quote, comment or section)
};

struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;
  std::string_view attrs;
  std::string_view content;
  ErrorKind error = ErrorKind::Syntax;
  std::string_view message;
};

class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}
  Event next();
  // Offset just after what the last event read.
  size_t position() const { return pos_; }

 private:
  bool opens_markup(size_t p) const;
  Event markup();
  Event text();
  Event tag();
  Event end_tag();
  Event until(EventKind kind, size_t body, std::string_view close);
  Event error(ErrorKind kind, std::string_view content, std::string_view message);

  std::string_view in_;
  size_t pos_ = 0;
  size_t open_ = 0;  // elements open
};

enum class AttrMode {
  Xml,   // every value in single or double quotes
  Html,  // unquoted values and attributes without a value accepted
};

struct Attribute {
  std::string_view key;
  std::string_view value;  // as written, quotes removed, references not resolved
};

// The attributes of a start tag, in order; each one either parses or is an error (the
// caller may skip it and go on).
class Attributes {
 public:
  Attributes(std::string_view raw, AttrMode mode) : s_(raw), mode_(mode) {}
  std::optional<Result<Attribute>> next();

 private:
  std::string_view s_;
  AttrMode mode_;
  size_t pos_ = 0;
};

}  // namespace avelin::html
