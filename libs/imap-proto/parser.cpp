/*
 * Turns the server's byte stream into typed responses in two stages. Framer::frame measures how
 * many bytes the first response in a buffer takes, following literals across line breaks, and
 * reports 0 while more input is needed. Parser then reads one such response from left to right
 * with a single cursor, pos_, which its small readers for atoms, numbers, strings and lists
 * advance. response() picks the tagged, untagged or continuation form, and untagged() picks the
 * data type by keyword. A syntax error ends the parse with a Protocol error that carries the
 * offset.
 */
#include "imap-proto/parser.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/text.hpp"
#include "imap-proto/error.hpp"
#include "imap-proto/utf7.hpp"

namespace avelin::imap_proto {

// scan_ and line_bytes_ survive a call that returns 0, so the next call must pass the same bytes
// from the same start with new ones appended. For "* 1 FETCH (BODY[] {5}\r\nhello)\r\n" the first
// line takes 23 bytes, scan_ moves to 28 past the literal, and the last 3 bytes give a total of
// 31.
Result<size_t> Framer::frame(std::string_view buf) {
  oversize_.reset();
  while (true) {
    size_t lf = buf.find('\n', scan_);
    if (lf == std::string_view::npos) {
      // Counts the unfinished tail as well, so a line that never ends still hits the limit. The
      // tail is not added to line_bytes_, because the next call measures it again from scan_.
      if (line_bytes_ + (buf.size() - scan_) > limits_.max_line_bytes) {
        return fail(ImapError::Protocol, "response line too long");
      }
      return size_t{0};
    }
    // Adds up all lines of one response, line breaks included; literal bytes do not count towards
    // this limit.
    line_bytes_ += lf + 1 - scan_;
    if (line_bytes_ > limits_.max_line_bytes) {
      return fail(ImapError::Protocol, "response line too long");
    }
    // A line ending in {N} or {N+} announces a literal of N bytes after the line break.
    size_t end = lf;
    if (end > scan_ && buf[end - 1] == '\r') --end;
    std::string_view line = buf.substr(scan_, end - scan_);
    bool literal = false;
    uint64_t n = 0;
    if (!line.empty() && line.back() == '}') {
      size_t open = line.rfind('{');
      if (open != std::string_view::npos) {
        // Takes the text between the braces: in "a {12}" the line has 6 characters and the brace
        // is at 2, which leaves 6 - 2 - 2 = 2 digits.
        std::string_view digits = line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        // Nineteen digits always fit in 64 bits, so the conversion below cannot overflow.
        if (!digits.empty() && digits.size() <= 19 &&
            digits.find_first_not_of("0123456789") == std::string_view::npos) {
          std::from_chars(digits.data(), digits.data() + digits.size(), n);
          literal = true;
        }
      }
    }
    if (!literal) {
      size_t total = lf + 1;
      reset();
      return total;
    }
    // This test runs before n is added to a buffer offset, which keeps the sums below bounded by
    // max_literal.
    if (n > limits_.max_literal) {
      // scan_ stays at the start of this line, so its bytes are taken off again; a later call
      // would otherwise count them twice.
      line_bytes_ -= lf + 1 - scan_;
      // Records the offset of the brace, the offset of the first literal byte and the size: "a
      // {99}\r\n" scanned from 0 gives 2, 8 and 99.
      oversize_ = Oversize{scan_ + line.rfind('{'), lf + 1, n};
      return fail(ImapError::LiteralTooLarge,
                  fmt::format("literal of {} bytes is above the limit of {} bytes", n,
                              limits_.max_literal));
    }
    if (buf.size() < lf + 1 + n) {
      // Wait for the literal; the line before it has been counted already.
      line_bytes_ -= lf + 1 - scan_;
      return size_t{0};
    }
    // The response continues after the literal, so the loop looks for the next line break from
    // there. Line feeds inside the literal are never seen.
    scan_ = lf + 1 + n;
  }
}

namespace {

// Bounds the recursion in skip_value(), whose depth is set by the server's nesting.
constexpr int kMaxDepth = 32;

// Reads a single response. The views that atom(), rest() and bracketed() return point into s_, so
// the input must outlive them; what goes into the Response is copied into strings and vectors.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Response> response();

 private:
  std::string_view s_;
  size_t pos_ = 0;

  // A CR or LF counts as the end too, which is how loops over lists notice a response that breaks
  // off. It means nothing inside a literal, where such bytes are data.
  bool at_end() const { return pos_ >= s_.size() || s_[pos_] == '\r' || s_[pos_] == '\n'; }
  // Gives NUL past the end, so callers can compare without a bounds check of their own.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  std::unexpected<Error> bad(std::string_view what) const {
    return fail(ImapError::Protocol,
                fmt::format("cannot parse response: {} at offset {}", what, pos_));
  }
  // At least one space is required here, while skip_spaces() accepts none.
  Result<void> sp() {
    if (!eat(' ')) return bad("expected a space");
    while (peek() == ' ')
      ++pos_;  // some servers double spaces
    return ok();
  }
  void skip_spaces() {
    while (peek() == ' ')
      ++pos_;
  }
  // Everything up to the line break.
  std::string_view rest() {
    size_t start = pos_;
    while (!at_end())
      ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // Brackets end an atom, so "BODY[TEXT]" is read as the word BODY followed by a bracketed part.
  static bool atom_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != ']' &&
           c != '[';
  }
  // An atom, flag (\Seen, \*) or other bare word.
  Result<std::string_view> atom() {
    size_t start = pos_;
    while (pos_ < s_.size() && atom_char(s_[pos_]))
      ++pos_;
    if (pos_ == start) return bad("expected an atom");
    return s_.substr(start, pos_ - start);
  }
  Result<uint64_t> number64() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
      ++pos_;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, v);
    if (start == pos_ || ec != std::errc()) {
      // Puts the cursor back so that the error offset points at the first digit; this also covers
      // a number too large for 64 bits.
      pos_ = start;
      return bad("expected a number");
    }
    return v;
  }
  Result<uint32_t> number32() {
    AV_TRY(uint64_t v, number64());
    if (v > UINT32_MAX) return bad("number above 32 bits");
    return static_cast<uint32_t>(v);
  }
  Result<std::string> quoted() {
    if (!eat('"')) return bad("expected a quoted string");
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) return bad("unterminated quoted string");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') return bad("line break in a quoted string");
      if (c == '\\') {
        if (pos_ >= s_.size()) return bad("unterminated quoted string");
        c = s_[pos_++];
      }
      out += c;
    }
  }
  // "{N}" or "{N+}" and the line break; leaves pos_ at the literal's first byte.
  Result<size_t> literal_size() {
    if (!eat('{')) return bad("expected a literal");
    AV_TRY(uint64_t n, number64());
    eat('+');
    if (!eat('}')) return bad("bad literal announcement");
    // The CR is optional, as in Framer, so both accept a bare LF after the announcement.
    eat('\r');
    if (!eat('\n')) return bad("no line break after a literal announcement");
    // Compares with the bytes left instead of adding n to pos_, which could wrap for a huge n.
    if (n > s_.size() - pos_) return bad("literal longer than the response");
    return static_cast<size_t>(n);
  }
  Result<std::string> literal() {
    AV_TRY(size_t n, literal_size());
    std::string out(s_.substr(pos_, n));
    pos_ += n;
    return out;
  }
  Result<std::string> string() {
    if (peek() == '"') return quoted();
    if (peek() == '{') return literal();
    return bad("expected a string");
  }
  // Looks ahead without moving the cursor. The character after the three letters must not belong
  // to an atom, so "NILS" is no NIL; a quoted "NIL" begins with a quote and stays a string.
  bool nil_next() const {
    return s_.size() - pos_ >= 3 && ascii_iequals_(s_.substr(pos_, 3), "NIL") &&
           (pos_ + 3 == s_.size() || !atom_char(s_[pos_ + 3]));
  }
  static bool ascii_iequals_(std::string_view a, std::string_view b) {
    return text::ascii_iequals(a, b);
  }
  // NIL gives an empty optional, which callers can tell from "", an empty string that is present.
  Result<std::optional<std::string>> nstring() {
    if (nil_next()) {
      pos_ += 3;
      return std::optional<std::string>{};
    }
    AV_TRY(auto v, string());
    return std::optional<std::string>(std::move(v));
  }
  // An nstring as bytes; a literal (the usual form of message data) is copied once.
  Result<std::optional<std::vector<uint8_t>>> nbytes() {
    if (peek() == '{') {
      AV_TRY(auto n, literal_size());
      auto begin = reinterpret_cast<const uint8_t*>(s_.data() + pos_);
      pos_ += n;
      return std::optional<std::vector<uint8_t>>(std::in_place, begin, begin + n);
    }
    AV_TRY(auto v, nstring());
    if (!v) return std::optional<std::vector<uint8_t>>{};
    return std::optional<std::vector<uint8_t>>(std::in_place, v->begin(), v->end());
  }
  Result<std::string> astring() {
    if (peek() == '"' || peek() == '{') return string();
    AV_TRY(auto a, atom());
    return std::string(a);
  }
  Result<std::string> mailbox() {
    AV_TRY(auto raw, astring());
    // INBOX is case-insensitive in IMAP, so any spelling is stored in one form and can be compared
    // directly.
    if (text::ascii_iequals(raw, "INBOX")) return std::string("INBOX");
    // A name that does not decode is kept as the server sent it, so one odd mailbox does not make
    // the whole response fail.
    if (auto decoded = decode_mailbox_name(raw)) return std::move(*decoded);
    return raw;
  }
  // A parenthesised list of atoms (flags, attributes).
  Result<std::vector<std::string>> atom_list() {
    if (!eat('(')) return bad("expected a list");
    std::vector<std::string> out;
    // Skipping spaces here and after each atom lets "()" and "( a )" pass.
    skip_spaces();
    while (!eat(')')) {
      if (at_end()) return bad("unterminated list");
      AV_TRY(auto a, atom());
      out.emplace_back(a);
      skip_spaces();
    }
    return out;
  }
  // Skips any value: atom, number, string, NIL or nested list.
  Result<void> skip_value(int depth = 0) {
    // The outermost value has depth 0, so depth 32 is the last one accepted.
    if (depth > kMaxDepth) return bad("nesting too deep");
    if (peek() == '(') {
      ++pos_;
      skip_spaces();
      while (!eat(')')) {
        if (at_end()) return bad("unterminated list");
        AV_CHECK(skip_value(depth + 1));
        skip_spaces();
      }
      return ok();
    }
    if (peek() == '"' || peek() == '{') {
      AV_CHECK(string());
      return ok();
    }
    AV_TRY(auto a, atom());
    // BODY[...]<...> style words carry a bracketed part.
    if (peek() == '[') {
      AV_CHECK(bracketed());
      if (peek() == '<') {
        while (!at_end() && peek() != '>')
          ++pos_;
        eat('>');
      }
    }
    (void)a;
    return ok();
  }
  // [ ... ] with parentheses inside; returns the text between the brackets.
  Result<std::string_view> bracketed() {
    if (!eat('[')) return bad("expected [");
    size_t start = pos_;
    int depth = 0;
    while (true) {
      if (at_end()) return bad("unterminated [");
      char c = s_[pos_];
      // quoted() moves the cursor past the closing quote itself, hence no increment here.
      if (c == '"') {
        AV_CHECK(quoted());
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ']' && depth <= 0) break;
      ++pos_;
    }
    std::string_view inner = s_.substr(start, pos_ - start);
    ++pos_;
    return inner;
  }

  Result<ResponseCode> response_code();
  Result<StatusResponse> status_rest(Status st);
  Result<FetchData> fetch(uint32_t seq);
  Result<void> untagged(Response& r);
};

// Fills both views of the arguments where they fit: "UIDNEXT 4392" gives the number 4392 and a
// list with the one entry "4392", while "PERMANENTFLAGS (\Seen \*)" gives a list of two flags. raw
// keeps the parentheses.
Result<ResponseCode> Parser::response_code() {
  AV_TRY(auto inner, bracketed());
  ResponseCode code;
  size_t space = inner.find(' ');
  // With no space in the text, substr takes all of it, so a bare code such as READ-ONLY is the
  // whole name.
  code.name = text::ascii_upper(inner.substr(0, space));
  if (space == std::string_view::npos) return code;
  code.raw = std::string(text::trim_ascii(inner.substr(space + 1)));
  // Arguments: a number, or a list of atoms with or without parentheses.
  std::string_view args = code.raw;
  if (!args.empty() && args.front() == '(') {
    args.remove_prefix(1);
    if (!args.empty() && args.back() == ')') args.remove_suffix(1);
  }
  if (auto n = text::parse_int<uint64_t>(args)) code.number = *n;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] == ' ')
      ++i;
    size_t j = args.find(' ', i);
    if (j == std::string_view::npos) j = args.size();
    if (j > i) code.list.emplace_back(args.substr(i, j - i));
    i = j;
  }
  return code;
}

// Shared by tagged and untagged status lines. The bracketed code is optional; whatever follows it
// up to the line break is the human-readable text.
Result<StatusResponse> Parser::status_rest(Status st) {
  StatusResponse out;
  out.status = st;
  skip_spaces();
  if (peek() == '[') {
    AV_TRY(auto code, response_code());
    out.code = std::move(code);
    skip_spaces();
  }
  out.text = std::string(rest());
  return out;
}

// Reads the pairs of name and value in any order. Each branch must consume its value completely,
// because the loop expects the next name or the closing parenthesis.
Result<FetchData> Parser::fetch(uint32_t seq) {
  FetchData f;
  f.seq = seq;
  if (!eat('(')) return bad("expected ( after FETCH");
  skip_spaces();
  while (!eat(')')) {
    if (at_end()) return bad("unterminated FETCH");
    size_t start = pos_;
    while (pos_ < s_.size() && atom_char(s_[pos_]))
      ++pos_;
    std::string name = text::ascii_upper(s_.substr(start, pos_ - start));
    if (name.empty()) return bad("expected a FETCH item");
    // Needs the bracket as well: a plain BODY carries a structure, not data, and is skipped in the
    // last branch.
    if ((name == "BODY" || name == "BINARY") && peek() == '[') {
      AV_TRY(auto section, bracketed());
      BodySection b;
      // Upper case lets callers compare sections directly: "header.fields (subject)" becomes
      // "HEADER.FIELDS (SUBJECT)".
      b.section = text::ascii_upper(section);
      // A partial fetch names its first byte, as in BODY[]<1024>, which sets origin to 1024.
      if (eat('<')) {
        AV_TRY(b.origin, number32());
        if (!eat('>')) return bad("expected >");
      }
      AV_CHECK(sp());
      AV_TRY(b.data, nbytes());
      f.sections.push_back(std::move(b));
    } else {
      AV_CHECK(sp());
      if (name == "UID") {
        AV_TRY(f.uid, number32());
      } else if (name == "FLAGS") {
        AV_TRY(f.flags, atom_list());
      } else if (name == "RFC822.SIZE") {
        AV_TRY(f.rfc822_size, number64());
      } else if (name == "INTERNALDATE") {
        AV_TRY(auto d, nstring());
        f.internal_date = std::move(d);
      } else if (name == "MODSEQ") {
        // The value is a number in parentheses of its own, as in MODSEQ (917).
        if (!eat('(')) return bad("expected ( after MODSEQ");
        skip_spaces();
        AV_TRY(f.modseq, number64());
        skip_spaces();
        if (!eat(')')) return bad("expected ) after MODSEQ");
      } else if (name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
        BodySection b;
        // Maps the older item names to the section names of the BODY form, so RFC822 is stored
        // with the same empty section as BODY[].
        b.section = name == "RFC822" ? "" : name == "RFC822.HEADER" ? "HEADER" : "TEXT";
        AV_TRY(b.data, nbytes());
        f.sections.push_back(std::move(b));
      } else {
        AV_CHECK(skip_value());  // ENVELOPE, BODYSTRUCTURE, vendor items
      }
    }
    skip_spaces();
  }
  return f;
}

// A leading digit marks the forms that put a number before the keyword, such as "* 12 EXPUNGE"; in
// the others the keyword comes first. Unknown keywords are kept as OtherData instead of failing.
Result<void> Parser::untagged(Response& r) {
  if (peek() >= '0' && peek() <= '9') {
    AV_TRY(uint32_t n, number32());
    AV_CHECK(sp());
    AV_TRY(auto word, atom());
    std::string name = text::ascii_upper(word);
    if (name == "EXISTS") {
      r.data = ExistsData{n};
    } else if (name == "RECENT") {
      r.data = RecentData{n};
    } else if (name == "EXPUNGE") {
      r.data = ExpungeData{n};
    } else if (name == "FETCH") {
      AV_CHECK(sp());
      AV_TRY(auto f, fetch(n));
      r.data = std::move(f);
    } else {
      skip_spaces();
      // Puts the number back in front of the text: "* 5 FOO bar" gives the name FOO and the text
      // "5 bar".
      r.data = OtherData{name, fmt::format("{} {}", n, rest())};
    }
    return ok();
  }
  AV_TRY(auto word, atom());
  std::string name = text::ascii_upper(word);
  // PREAUTH and BYE are accepted here only; response() refuses them after a tag.
  if (name == "OK" || name == "NO" || name == "BAD" || name == "PREAUTH" || name == "BYE") {
    Status st = name == "OK"        ? Status::Ok
                : name == "NO"      ? Status::No
                : name == "BAD"     ? Status::Bad
                : name == "PREAUTH" ? Status::Preauth
                                    : Status::Bye;
    AV_TRY(auto s, status_rest(st));
    r.data = std::move(s);
  } else if (name == "CAPABILITY" || name == "ENABLED") {
    std::vector<std::string> names;
    while (peek() == ' ') {
      skip_spaces();
      // Allows a trailing space, which would otherwise make atom() fail at the line break.
      if (at_end()) break;
      AV_TRY(auto a, atom());
      names.emplace_back(a);
    }
    if (name == "CAPABILITY") {
      r.data = CapabilityData{std::move(names)};
    } else {
      r.data = EnabledData{std::move(names)};
    }
  } else if (name == "FLAGS") {
    AV_CHECK(sp());
    AV_TRY(auto flags, atom_list());
    r.data = FlagsData{std::move(flags)};
  } else if (name == "LIST" || name == "LSUB") {
    ListData l;
    l.lsub = name == "LSUB";
    AV_CHECK(sp());
    AV_TRY(l.attributes, atom_list());
    AV_CHECK(sp());
    // NIL means the server has no hierarchy, so the delimiter is left as it was built.
    if (nil_next()) {
      pos_ += 3;
    } else {
      AV_TRY(auto d, quoted());
      l.delimiter = std::move(d);
    }
    AV_CHECK(sp());
    AV_TRY(l.name, mailbox());
    while (peek() == ' ') {  // LIST-EXTENDED data after the name is not needed
      skip_spaces();
      if (at_end()) break;
      AV_CHECK(skip_value());
    }
    r.data = std::move(l);
  } else if (name == "STATUS") {
    StatusData st;
    AV_CHECK(sp());
    AV_TRY(st.mailbox, mailbox());
    AV_CHECK(sp());
    if (!eat('(')) return bad("expected ( in STATUS");
    skip_spaces();
    while (!eat(')')) {
      if (at_end()) return bad("unterminated STATUS");
      AV_TRY(auto item, atom());
      AV_CHECK(sp());
      AV_TRY(uint64_t v, number64());
      // Names are upper-cased and all values are read as 64 bits, so unknown items with a numeric
      // value are kept too.
      st.items.emplace_back(text::ascii_upper(item), v);
      skip_spaces();
    }
    r.data = std::move(st);
  } else if (name == "SEARCH") {
    // A search without hits has no numbers and gives an empty list, not an error. "* SEARCH 2 5
    // (MODSEQ 917)" gives the numbers 2 and 5 and modseq 917.
    SearchData sd;
    while (peek() == ' ') {
      skip_spaces();
      if (at_end()) break;
      if (peek() == '(') {
        ++pos_;
        AV_TRY(auto w, atom());
        if (!text::ascii_iequals(w, "MODSEQ")) return bad("unknown SEARCH modifier");
        AV_CHECK(sp());
        AV_TRY(sd.modseq, number64());
        if (!eat(')')) return bad("expected ) in SEARCH");
        continue;
      }
      AV_TRY(uint32_t n, number32());
      sd.numbers.push_back(n);
    }
    r.data = std::move(sd);
  } else if (name == "QUOTA") {
    QuotaData q;
    AV_CHECK(sp());
    AV_TRY(q.root, astring());
    AV_CHECK(sp());
    if (!eat('(')) return bad("expected ( in QUOTA");
    skip_spaces();
    while (!eat(')')) {
      if (at_end()) return bad("unterminated QUOTA");
      // Each resource is a triple of name, usage and limit: "STORAGE 10 512" means 10 used of 512.
      QuotaResource res;
      AV_TRY(auto rn, atom());
      res.name = text::ascii_upper(rn);
      AV_CHECK(sp());
      AV_TRY(res.usage, number64());
      AV_CHECK(sp());
      AV_TRY(res.limit, number64());
      q.resources.push_back(std::move(res));
      skip_spaces();
    }
    r.data = std::move(q);
  } else if (name == "QUOTAROOT") {
    QuotaRootData q;
    AV_CHECK(sp());
    AV_TRY(q.mailbox, mailbox());
    // The loop may run zero times: a mailbox without quota roots is valid.
    while (peek() == ' ') {
      skip_spaces();
      if (at_end()) break;
      AV_TRY(auto root, astring());
      q.roots.push_back(std::move(root));
    }
    r.data = std::move(q);
  } else if (name == "METADATA") {
    MetadataData m;
    AV_CHECK(sp());
    AV_TRY(m.mailbox, mailbox());
    AV_CHECK(sp());
    // Two forms exist: a parenthesised list pairs each entry with a value, while a bare list only
    // names entries, so value is left unset there.
    if (eat('(')) {
      skip_spaces();
      while (!eat(')')) {
        if (at_end()) return bad("unterminated METADATA");
        MetadataEntry e;
        AV_TRY(e.name, astring());
        AV_CHECK(sp());
        AV_TRY(e.value, nstring());
        m.entries.push_back(std::move(e));
        skip_spaces();
      }
    } else {
      while (!at_end()) {
        MetadataEntry e;
        AV_TRY(e.name, astring());
        m.entries.push_back(std::move(e));
        skip_spaces();
      }
    }
    r.data = std::move(m);
  } else if (name == "ID") {
    IdData id;
    AV_CHECK(sp());
    // NIL leaves id.fields unassigned, whereas "()" assigns an empty map.
    if (nil_next()) {
      pos_ += 3;
    } else {
      if (!eat('(')) return bad("expected ( in ID");
      std::map<std::string, std::string> fields;
      skip_spaces();
      while (!eat(')')) {
        if (at_end()) return bad("unterminated ID");
        AV_TRY(auto key, string());
        AV_CHECK(sp());
        AV_TRY(auto value, nstring());
        // Fields with a NIL value are dropped. When a key comes twice, the later string replaces
        // the earlier one.
        if (value) fields[std::move(key)] = std::move(*value);
        skip_spaces();
      }
      id.fields = std::move(fields);
    }
    r.data = std::move(id);
  } else {
    skip_spaces();
    r.data = OtherData{name, std::string(rest())};
  }
  return ok();
}

Result<Response> Parser::response() {
  Response r;
  if (eat('+')) {
    r.kind = ResponseKind::Continuation;
    // Eats one space at most, so further spaces stay part of the continuation text.
    eat(' ');
    r.continuation = std::string(rest());
    return r;
  }
  if (eat('*')) {
    AV_CHECK(sp());
    r.kind = ResponseKind::Untagged;
    AV_CHECK(untagged(r));
  } else {
    r.kind = ResponseKind::Tagged;
    size_t start = pos_;
    // A tag cannot contain +, the character that marks a continuation.
    while (pos_ < s_.size() && atom_char(s_[pos_]) && s_[pos_] != '+')
      ++pos_;
    if (pos_ == start) return bad("expected a tag");
    r.tag = std::string(s_.substr(start, pos_ - start));
    AV_CHECK(sp());
    AV_TRY(auto word, atom());
    std::string name = text::ascii_upper(word);
    Status st;
    if (name == "OK") {
      st = Status::Ok;
    } else if (name == "NO") {
      st = Status::No;
    } else if (name == "BAD") {
      st = Status::Bad;
    } else {
      return bad("tagged response without OK, NO or BAD");
    }
    AV_TRY(auto s, status_rest(st));
    r.data = std::move(s);
  }
  skip_spaces();
  // The final line break counts as the end. Anything before it means that a reader above stopped
  // too early, so the response is refused instead of being half used.
  if (!at_end()) return bad("unexpected data at the end of the response");
  return r;
}

}  // namespace

// Expects one complete response, of the length Framer::frame returned. A new Parser is made for
// each call, so nothing carries over between responses.
Result<Response> parse_response(std::string_view response) {
  return Parser(response).response();
}

}  // namespace avelin::imap_proto
