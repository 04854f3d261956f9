/*
 * Builds IMAP commands as a list of parts, each either syntax text or raw literal bytes, and
 * checks values as they are added. The appending methods return the command, so calls chain. A
 * refused value does not stop the chain: the first error is kept and building goes on, so error()
 * has to be read before parts() is used. SearchKey holds a tree of criteria and writes itself
 * through the same Command methods, so its values pass the same checks.
 */
#include "imap-proto/command.hpp"

#include <fmt/format.h>

#include "imap-proto/error.hpp"
#include "imap-proto/utf7.hpp"

namespace avelin::imap_proto {

namespace {
bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}
// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// the 0x80 test.
bool is_ascii_quotable(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80 || c == '\r' || c == '\n') return false;
  }
  return true;
}
}  // namespace

Result<std::string> quote(std::string_view s) {
  if (!is_ascii_quotable(s)) {
    return fail(ImapError::InvalidArgument,
                has_line_break(s) ? "string holds a line break" : "string cannot be quoted");
  }
  // Two extra bytes cover the surrounding quotes; escapes can still make the string grow, as a"b
  // becomes "a\"b".
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool is_atom(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Shuts out controls, space, DEL and 8-bit bytes in one range test; the set below adds the
    // characters with a meaning in IMAP syntax.
    if (u <= 0x20 || u >= 0x7f) return false;
    if (std::string_view("(){%*\"\\]").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool is_sequence_set(std::string_view s) {
  if (s.empty()) return false;
  // seq-number (":" seq-number)? ("," ...)*; seq-number is a non-zero number or "*".
  size_t i = 0;
  auto number = [&] {
    if (i < s.size() && s[i] == '*') {
      ++i;
      return true;
    }
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    // Ten digits is the width of 4294967295, the largest 32-bit number.
    return i > start && i - start <= 10;
  };
  while (true) {
    if (!number()) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!number()) return false;
    }
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    // After a comma the loop demands another number, so "1:3,*" passes and "1," fails.
    ++i;
  }
}

Command::Command(std::string_view name) : name_(name) {
  if (has_line_break(name)) {
    refuse("command holds a line break");
  } else {
    text(name);
  }
}

// Neighbouring syntax merges into one part. After a literal a new part starts, or the text would
// join the literal's bytes: a name, a literal and an atom give three parts.
void Command::text(std::string_view t) {
  if (parts_.empty() || parts_.back().literal) parts_.push_back({});
  parts_.back().text += t;
}

void Command::space() {
  if (after_open_) {
    after_open_ = false;
  } else {
    text(" ");
  }
}

// The space comes before the flag is set, so two open() calls in a row write " ((" and the next
// element follows directly.
Command& Command::open() {
  space();
  text("(");
  after_open_ = true;
  return *this;
}

Command& Command::close() {
  // Clears the flag for an empty group, so that an element after "()" still gets its space.
  after_open_ = false;
  text(")");
  return *this;
}

Command& Command::invalid(std::string why) {
  refuse(std::move(why));
  return *this;
}

void Command::refuse(std::string why) {
  if (!error_) error_ = Error::coded(ImapError::InvalidArgument, std::move(why));
}

// Only line breaks are checked here; callers with outside text test it with is_atom or
// is_sequence_set first.
Command& Command::atom(std::string_view t) {
  if (has_line_break(t)) {
    refuse("command argument holds a line break");
    return *this;
  }
  space();
  text(t);
  return *this;
}

// Line breaks are refused up front, because quote() would fail on them and the value would then go
// out as a literal. The 1024 limit counts bytes before escaping.
Command& Command::string(std::string_view s) {
  if (has_line_break(s)) {
    refuse("string holds a line break");
    return *this;
  }
  // Long values go as literals too: some servers limit the length of a command line.
  auto q = s.size() <= 1024 ? quote(s) : Result<std::string>(fail("long"));
  if (q) {
    space();
    text(*q);
  } else {
    return literal(s);
  }
  return *this;
}

// The part holds the bare bytes; the {N} announcement is not stored with it.
Command& Command::literal(std::string_view bytes) {
  space();
  parts_.push_back({std::string(bytes), true});
  after_open_ = false;
  return *this;
}

Command& Command::literal(std::span<const uint8_t> bytes) {
  return literal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Command& Command::mailbox(std::string_view name) {
  if (has_line_break(name)) {
    refuse("mailbox name holds a line break");
    return *this;
  }
  auto encoded = encode_mailbox_name(name);
  if (!encoded) {
    refuse(encoded.error().to_string());
    return *this;
  }
  // Goes through string(), so an encoded name above 1024 bytes becomes a literal.
  return string(*encoded);
}

Command& Command::set(std::string_view s) {
  if (!is_sequence_set(s)) {
    refuse(fmt::format("not a message set: {}", s.substr(0, 64)));
    return *this;
  }
  return atom(s);
}

std::string Command::debug() const {
  if (secret_) return name_ + " <hidden>";
  std::string out;
  for (const auto& p : parts_) {
    // Doubled braces print as single ones, so a five-byte literal shows as {5}.
    out += p.literal ? fmt::format("{{{}}}", p.text.size()) : p.text;
  }
  return out;
}

SearchKey SearchKey::word(std::string_view atom) {
  SearchKey k;
  k.kind_ = Kind::Word;
  k.key_ = atom;
  return k;
}

SearchKey SearchKey::with_value(std::string_view key, std::string_view value) {
  SearchKey k;
  k.kind_ = Kind::Value;
  k.key_ = key;
  k.value_ = value;
  return k;
}

// The field name sits in value_, not key_, so it is written as a string and needs_utf8() looks at
// it too.
SearchKey SearchKey::header(std::string_view field, std::string_view value) {
  SearchKey k;
  k.kind_ = Kind::Header;
  k.value_ = field;
  k.value2_ = value;
  return k;
}

SearchKey SearchKey::uid(std::string_view set) {
  SearchKey k;
  k.kind_ = Kind::Uid;
  k.value_ = set;
  return k;
}

SearchKey SearchKey::any(SearchKey a, SearchKey b) {
  SearchKey k;
  k.kind_ = Kind::Or;
  k.children_.push_back(std::move(a));
  k.children_.push_back(std::move(b));
  return k;
}

SearchKey SearchKey::all_of(std::vector<SearchKey> keys) {
  SearchKey k;
  k.kind_ = Kind::And;
  k.children_ = std::move(keys);
  return k;
}

// Walks the whole tree. key_ is left out because append_to() accepts it only as an atom, which
// excludes 8-bit bytes.
bool SearchKey::needs_utf8() const {
  auto non_ascii = [](std::string_view s) {
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
  };
  if (non_ascii(value_) || non_ascii(value2_)) return true;
  for (const auto& c : children_) {
    if (c.needs_utf8()) return true;
  }
  return false;
}

void SearchKey::append_to(Command& c) const {
  auto check_word = [&](std::string_view w) {
    if (is_atom(w)) {
      c.atom(w);
    } else {
      c.invalid("search key is not an atom");
    }
  };
  switch (kind_) {
    case Kind::Word:
      check_word(key_);
      break;
    case Kind::Value:
      check_word(key_);
      c.string(value_);
      break;
    case Kind::Header:
      c.atom("HEADER");
      c.string(value_);
      c.string(value2_);
      break;
    case Kind::Uid:
      c.atom("UID");
      c.set(value_);
      break;
    case Kind::Or:
      c.atom("OR");
      for (const auto& k : children_) {
        // The parentheses keep each side one operand even when it writes several words:
        // any(from("a"), word("SEEN")) gives OR (FROM "a") (SEEN).
        c.open();
        k.append_to(c);
        c.close();
      }
      break;
    case Kind::And:
      c.open();
      for (const auto& k : children_)
        k.append_to(c);
      c.close();
      break;
  }
}

}  // namespace avelin::imap_proto
