// Building command lines: atoms, quoted strings, literals and mailbox names, each checked
// before anything is sent (no CR or LF can slip into a command through a value).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::imap_proto {

// "abc" with \ and " escaped, or an error for CR, LF, NUL or 8-bit text (which needs a
// literal).
Result<std::string> quote(std::string_view s);
// True when s can be sent as an atom unchanged.
bool is_atom(std::string_view s);
// True for a UID or sequence set such as 1:3,5,7:*.
bool is_sequence_set(std::string_view s);

class Command {
 public:
  // The command name and any fixed words, sent as they are ("UID FETCH").
  explicit Command(std::string_view name);

  // Appends " text" unchanged; the text must not hold CR or LF.
  Command& atom(std::string_view text);
  // Appends " " and a quoted string; 8-bit text and values above 1024 bytes are sent as a
  // literal instead. CR and LF are refused.
  Command& string(std::string_view s);
  // Appends " " and a literal with these bytes (any bytes).
  Command& literal(std::span<const uint8_t> bytes);
  Command& literal(std::string_view bytes);
  // Appends a mailbox name: UTF-8 encoded to modified UTF-7 and quoted; CR and LF refused.
  Command& mailbox(std::string_view utf8_name);
  // Appends a UID or sequence set, checked.
  Command& set(std::string_view set);
  // " (" and ")": a parenthesised group; the first element after open() gets no space.
  Command& open();
  Command& close();
  // Marks the command as unsendable.
  Command& invalid(std::string why);

  // The first problem met while building, if any.
  const std::optional<Error>& error() const { return error_; }

  struct Part {
    std::string text;  // syntax text, or the bytes of a literal
    bool literal = false;
  };
  const std::vector<Part>& parts() const { return parts_; }
  // The command as one line, literals replaced by their size (for logs).
  std::string debug() const;
  // Hides the values of this command in debug() (LOGIN, AUTHENTICATE responses).
  Command& secret() {
    secret_ = true;
    return *this;
  }
  bool is_secret() const { return secret_; }

 private:
  void text(std::string_view t);
  void space();
  void refuse(std::string why);
  bool after_open_ = false;
  std::vector<Part> parts_;
  std::optional<Error> error_;
  bool secret_ = false;
  std::string name_;
};

// Search criteria for UID SEARCH, built from keys whose values are always quoted (or sent as
// literals), never pasted into the command text.
class SearchKey {
 public:
  // A key without value: ALL, SEEN, UNSEEN, DELETED ...
  static SearchKey word(std::string_view atom);
  // A key with one string value: FROM "x", TO "x", SUBJECT "x", BODY "x", TEXT "x" ...
  static SearchKey with_value(std::string_view key, std::string_view value);
  static SearchKey from(std::string_view address) { return with_value("FROM", address); }
  // HEADER name "value".
  static SearchKey header(std::string_view field, std::string_view value);
  // UID set.
  static SearchKey uid(std::string_view set);
  // OR (a) (b).
  static SearchKey any(SearchKey a, SearchKey b);
  // (a b c): all must match.
  static SearchKey all_of(std::vector<SearchKey> keys);

  // Appends the criteria to a command.
  void append_to(Command& c) const;
  // True when a value holds non-ASCII text (the search then names CHARSET UTF-8).
  bool needs_utf8() const;

 private:
  enum class Kind { Word, Value, Header, Uid, Or, And };
  Kind kind_ = Kind::Word;
  std::string key_;
  std::string value_;
  std::string value2_;
  std::vector<SearchKey> children_;
};

}  // namespace avelin::imap_proto
