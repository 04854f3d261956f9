#include "mime/builder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "base/base64.hpp"
#include "base/bytes8.hpp"
#include "base/text.hpp"

namespace avelin::mime {
namespace {

constexpr size_t kLine = 76;     // target line length
constexpr size_t kMaxWord = 75;  // RFC 2047 word limit
constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 2047 Q in its most restricted form (valid in phrases and inside quoted strings).
bool q_literal(unsigned char c) {
  return is_alnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}
size_t q_len(unsigned char c) {
  return (q_literal(c) || c == ' ') ? 1 : 3;
}
void q_append(std::string& out, unsigned char c) {
  if (q_literal(c)) {
    out += static_cast<char>(c);
  } else if (c == ' ') {
    out += '_';
  } else {
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

void b64_append(std::string& out, std::string_view in) { base64::encode_to(out, in); }

size_t b64_len(size_t n) {
  return (n + 2) / 3 * 4;
}

// Length of the UTF-8 sequence starting with `c` (1 for stray bytes).
size_t utf8_len(unsigned char c) {
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

bool needs_encoding(std::string_view v) {
  for (unsigned char c : v)
    if (c >= 127 || (c < 32 && c != '\t')) return true;
  return v.find("=?") != std::string_view::npos;
}

bool all_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c >= 127) return false;
  return true;
}

// RFC 2047 words for `text`, whole characters per word, the first at most `first_max`
// long and the others at most kMaxWord. Q or B, whichever is shorter overall; ASCII-only
// text uses us-ascii Q.
std::vector<std::string> encoded_words(std::string_view text, size_t first_max) {
  bool ascii = all_ascii(text);
  size_t qtotal = 0;
  for (unsigned char c : text)
    qtotal += q_len(c);
  bool use_q = ascii || qtotal <= b64_len(text.size());
  std::string prefix = ascii ? "=?us-ascii?Q?" : (use_q ? "=?utf-8?Q?" : "=?utf-8?B?");
  const size_t overhead = prefix.size() + 2;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size() || words.empty()) {
    size_t max = (words.empty() ? first_max : kMaxWord);
    size_t budget = max > overhead + 12 ? max - overhead : 12;
    size_t j = i, enc = 0;
    while (j < text.size()) {
      size_t n = std::min(utf8_len(static_cast<unsigned char>(text[j])), text.size() - j);
      size_t add = 0;
      if (use_q) {
        for (size_t k = 0; k < n; ++k)
          add += q_len(static_cast<unsigned char>(text[j + k]));
        if (enc + add > budget && j > i) break;
        enc += add;
      } else {
        if (b64_len(j + n - i) > budget && j > i) break;
      }
      j += n;
    }
    std::string w = prefix;
    if (use_q) {
      for (size_t k = i; k < j; ++k)
        q_append(w, static_cast<unsigned char>(text[k]));
    } else {
      b64_append(w, text.substr(i, j - i));
    }
    w += "?=";
    words.push_back(std::move(w));
    i = j;
    if (text.empty()) break;
  }
  return words;
}

// Joins tokens with single blanks, folding before a token that would pass the line length.
void fold_tokens(std::string& out, size_t& line_len, const std::vector<std::string>& tokens) {
  for (size_t k = 0; k < tokens.size(); ++k) {
    const auto& t = tokens[k];
    if (k > 0) {
      if (line_len + 1 + t.size() > kLine) {
        out += "\r\n\t";
        line_len = 1;
      } else {
        out += ' ';
        ++line_len;
      }
    }
    out += t;
    line_len += t.size();
  }
}

bool is_atext(unsigned char c) {
  if (is_alnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// A display name (or group name) as phrase tokens: atoms as they are, other ASCII as a
// quoted string, anything else as encoded words.
std::vector<std::string> phrase_tokens(std::string_view name) {
  if (!needs_encoding(name) && name.size() <= 900) {
    bool atoms = !name.empty() && name.front() != ' ' && name.back() != ' ';
    for (unsigned char c : name)
      if (!is_atext(c) && c != ' ') atoms = false;
    if (atoms && name.find("  ") == std::string_view::npos) return {std::string(name)};
    std::string q = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    q += '"';
    return {q};
  }
  // Room for the comma or angle bracket that may follow on the same line.
  return encoded_words(name, kMaxWord - 3);
}

std::string clean_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::vector<std::string> mailbox_tokens(const Mailbox& m) {
  std::vector<std::string> t;
  if (!m.name.empty()) t = phrase_tokens(m.name);
  t.push_back("<" + clean_line(m.addr) + ">");
  return t;
}

void append_list_tokens(std::vector<std::string>& tokens, const std::vector<Mailbox>& list) {
  for (size_t k = 0; k < list.size(); ++k) {
    auto t = mailbox_tokens(list[k]);
    if (k + 1 < list.size()) t.back() += ',';
    tokens.insert(tokens.end(), t.begin(), t.end());
  }
}

void write_raw_value(std::string& out, size_t& line_len, std::string_view value) {
  // Line breaks inside a raw value would end the field; they become single blanks.
  std::string joined;
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    joined.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      if (c == '\r' || c == '\n') {
        while (i + 1 < value.size() && (value[i + 1] == '\r' || value[i + 1] == '\n'))
          ++i;
        bool ws_follows = i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t');
        if (!ws_follows && i + 1 < value.size()) joined += ' ';
        continue;
      }
      joined += c;
    }
    value = joined;
  }
  // Folded at a blank once the line is past 75 columns, unless the blank ends the value. The
  // runs between blanks are copied whole: an Autocrypt header carries a key of a kilobyte.
  size_t i = 0;
  while (i < value.size()) {
    size_t blank = value.find_first_of(" \t", i);
    size_t end = blank == std::string_view::npos ? value.size() : blank;
    out.append(value, i, end - i);
    line_len += end - i;
    if (end == value.size()) break;
    if (line_len > 75 && end + 1 < value.size()) {
      out += "\r\n\t";
      line_len = 1;
    }
    out += value[end];
    ++line_len;
    i = end + 1;
  }
}

std::string param_value(std::string_view raw_value, size_t& width) {
  std::string out;
  std::string clean = clean_line(raw_value);
  std::string_view value = clean;
  if (!needs_encoding(value) && value.size() <= 77) {
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    width = out.size();
    return out;
  }
  std::string v(all_ascii(value) ? value : raw_value);
  // One word, unless that would pass the hard line limit of RFC 5322.
  auto words = encoded_words(v, 900);
  out += '"';
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out += "\r\n\t";
    out += words[k];
  }
  out += '"';
  width = words.size() == 1 ? out.size() : words.back().size() + 2;
  return out;
}

void write_params(std::string& out, size_t& line_len,
                  const std::vector<std::pair<std::string, std::string>>& params) {
  for (const auto& [name, value] : params) {
    size_t width = 0;
    std::string piece = clean_line(name) + "=";
    std::string v = param_value(value, width);
    bool multiline = v.find('\n') != std::string::npos;
    if (line_len + 2 + piece.size() + (multiline ? 0 : v.size()) > kLine) {
      out += ";\r\n\t";
      line_len = 1;
    } else {
      out += "; ";
      line_len += 2;
    }
    out += piece;
    out += v;
    line_len = multiline ? width : line_len + piece.size() + v.size();
  }
}

std::string fresh_boundary() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
  std::string b;
  for (int i = 0; i < 32; ++i)
    b += kChars[pick(rng)];
  return b;
}

bool fits_7bit(std::string_view body) {
  const char* p = body.data();
  const size_t n = body.size();
  // Lines of at most 77 characters (the CR of a CR LF belongs to the break), checked first:
  // a long line, as a JSON attachment has, ends the scan at once.
  size_t start = 0;
  while (start <= n) {
    size_t nl = body.find('\n', start);
    const bool last = nl == std::string_view::npos;
    size_t len = (last ? n : nl) - start;
    if (!last && len > 0 && p[nl - 1] == '\r') --len;
    if (len > 77) return false;
    if (last) break;
    start = nl + 1;
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (bytes8::above(bytes8::load(p + i), 126)) return false;
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 127) return false;
  return true;
}

// The position of the next CR or LF from `i`, or the size; `cr` and `lf` carry the next
// of each from call to call, each found by memchr, so that the body is scanned once.
size_t next_break(std::string_view body, size_t i, size_t& cr, size_t& lf) {
  if (cr < i) cr = std::min(body.find('\r', i), body.size());
  if (lf < i) lf = std::min(body.find('\n', i), body.size());
  return std::min(cr, lf);
}

std::string crlf_lines(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32);
  size_t cr = std::min(body.find('\r'), body.size());
  size_t lf = std::min(body.find('\n'), body.size());
  size_t i = 0;
  while (i < body.size()) {
    size_t j = next_break(body, i, cr, lf);
    out.append(body.substr(i, j - i));
    if (j == body.size()) break;
    out += "\r\n";
    i = j + (body[j] == '\r' && j + 1 < body.size() && body[j + 1] == '\n' ? 2 : 1);
  }
  return out;
}

// Whether every line break is already CR LF, so that crlf_lines would change nothing:
// every CR is followed by an LF and every LF follows a CR.
bool crlf_exact(std::string_view body) {
  for (size_t i = body.find('\r'); i != std::string_view::npos; i = body.find('\r', i + 1))
    if (i + 1 == body.size() || body[i + 1] != '\n') return false;
  for (size_t i = body.find('\n'); i != std::string_view::npos; i = body.find('\n', i + 1))
    if (i == 0 || body[i - 1] != '\r') return false;
  return true;
}

// Quoted-printable, appended to `out`. Gives up, returning false, as soon as the encoding
// would be longer than `max_len`: the caller then writes base64 instead, and a body that
// is quoted-printable (the rule for text) is encoded once, without a counting pass.
bool quoted_printable(std::string_view body, size_t max_len, std::string& out) {
  const size_t limit = out.size() + max_len;
  size_t line_len = 0;
  size_t i = 0;
  while (i <= body.size()) {
    if (out.size() > limit) return false;
    size_t eol = body.find('\n', i);
    bool last = eol == std::string_view::npos;
    std::string_view line = body.substr(i, last ? std::string_view::npos : eol - i);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto literal = [&](size_t k) {
      auto c = static_cast<unsigned char>(line[k]);
      return (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && k + 1 < line.size());
    };
    size_t k = 0;
    while (k < line.size()) {
      const bool lit = literal(k);
      // One column stays free for the '=' of a soft break.
      if (line_len + (lit ? 1 : 3) > kLine - 1) {
        out += "=\r\n";
        line_len = 0;
        if (out.size() > limit) return false;
      }
      if (lit) {
        // A run of literal characters goes out in one piece, up to the end of the line;
        // printable characters other than '=' (no space or tab) are checked eight at once.
        const size_t end = std::min(line.size(), k + (kLine - 1 - line_len));
        size_t run = k + 1;
        while (run + 8 <= end) {
          const uint64_t x = bytes8::load(line.data() + run);
          if (bytes8::below(x, 33) | bytes8::above(x, 126) | bytes8::equal(x, '=')) break;
          run += 8;
        }
        while (run < end && literal(run)) ++run;
        out.append(line.data() + k, run - k);
        line_len += run - k;
        k = run;
      } else {
        auto c = static_cast<unsigned char>(line[k]);
        const char tok[3] = {'=', kHex[c >> 4], kHex[c & 15]};
        out.append(tok, 3);
        line_len += 3;
        ++k;
      }
    }
    if (last) break;
    out += "\r\n";
    line_len = 0;
    i = eol + 1;
  }
  return out.size() <= limit;
}

// 57 bytes make one full line of 76 characters.
constexpr size_t kB64LineBytes = kLine / 4 * 3;

size_t base64_lines_len(size_t n) {
  size_t flat = b64_len(n);
  return flat == 0 ? 0 : flat + 2 * ((flat - 1) / kLine);
}

void append_base64_lines(std::string& out, std::string_view body) {
  out.reserve(out.size() + base64_lines_len(body.size()));
  for (size_t i = 0; i < body.size(); i += kB64LineBytes) {
    if (i) out += "\r\n";
    base64::encode_to(out, body.substr(i, kB64LineBytes));
  }
}

}  // namespace

HeaderValue HeaderValue::raw(std::string value) {
  HeaderValue v;
  v.kind_ = Kind::Raw;
  v.value_ = std::move(value);
  return v;
}
HeaderValue HeaderValue::text(std::string value) {
  HeaderValue v;
  v.kind_ = Kind::Text;
  v.value_ = std::move(value);
  return v;
}
HeaderValue HeaderValue::address(Mailbox mailbox) {
  HeaderValue v;
  v.kind_ = Kind::Address;
  v.mailboxes_.push_back(std::move(mailbox));
  return v;
}
HeaderValue HeaderValue::address_list(std::vector<Mailbox> mailboxes) {
  HeaderValue v;
  v.kind_ = Kind::AddressList;
  v.mailboxes_ = std::move(mailboxes);
  return v;
}
HeaderValue HeaderValue::group(std::string name, std::vector<Mailbox> members) {
  HeaderValue v;
  v.kind_ = Kind::Group;
  v.value_ = std::move(name);
  v.mailboxes_ = std::move(members);
  return v;
}
HeaderValue HeaderValue::message_ids(std::vector<std::string> ids) {
  HeaderValue v;
  v.kind_ = Kind::MessageIds;
  v.ids_ = std::move(ids);
  return v;
}

void write_header(std::string& out, std::string_view name, const HeaderValue& value) {
  std::string n = clean_line(name);
  out += n;
  out += ':';
  size_t line_len = n.size() + 1;
  switch (value.kind()) {
    case HeaderValue::Kind::Raw:
      out += ' ';
      ++line_len;
      write_raw_value(out, line_len, value.value());
      break;
    case HeaderValue::Kind::Text: {
      const std::string& v = value.value();
      out += ' ';
      ++line_len;
      if (v.size() <= 77 && !needs_encoding(v)) {
        out += v;
        break;
      }
      size_t first = kLine > line_len + 16 ? kLine - line_len : kMaxWord;
      auto words = encoded_words(v, std::min(first, kMaxWord));
      if (kLine <= line_len + 16) words.insert(words.begin(), std::string());
      for (size_t k = 0; k < words.size(); ++k) {
        if (k > 0) out += "\r\n\t";
        out += words[k];
      }
      break;
    }
    case HeaderValue::Kind::Address:
    case HeaderValue::Kind::AddressList: {
      std::vector<std::string> tokens;
      append_list_tokens(tokens, value.mailboxes());
      out += ' ';
      ++line_len;
      fold_tokens(out, line_len, tokens);
      break;
    }
    case HeaderValue::Kind::Group: {
      std::vector<std::string> tokens = phrase_tokens(value.value());
      tokens.back() += ':';
      std::vector<std::string> members;
      append_list_tokens(members, value.mailboxes());
      if (members.empty()) {
        tokens.back() += ';';
      } else {
        members.back() += ';';
        tokens.insert(tokens.end(), members.begin(), members.end());
      }
      out += ' ';
      ++line_len;
      fold_tokens(out, line_len, tokens);
      break;
    }
    case HeaderValue::Kind::MessageIds: {
      std::vector<std::string> tokens;
      for (const auto& id : value.ids()) {
        std::string clean;
        for (char c : id)
          if (c != '\r' && c != '\n' && c != ' ' && c != '\t') clean += c;
        if (clean.size() >= 2 && clean.front() == '<' && clean.back() == '>')
          clean = clean.substr(1, clean.size() - 2);
        tokens.push_back("<" + clean + ">");
      }
      out += ' ';
      ++line_len;
      fold_tokens(out, line_len, tokens);
      break;
    }
  }
  out += "\r\n";
}

OutPart OutPart::text(std::string content_type, std::string body) {
  OutPart p;
  p.content_type_ = std::move(content_type);
  p.is_text_ = true;
  p.body_ = std::move(body);
  std::string lower = text::ascii_lower(p.content_type_);
  if (lower.find("charset=") == std::string::npos) p.params_.emplace_back("charset", "utf-8");
  return p;
}

OutPart OutPart::bytes(std::string content_type, std::vector<uint8_t> body) {
  OutPart p;
  p.content_type_ = std::move(content_type);
  p.body_.assign(body.begin(), body.end());
  return p;
}

OutPart OutPart::multipart(std::string content_type, std::vector<OutPart> children) {
  OutPart p;
  p.content_type_ = std::move(content_type);
  p.multipart_ = true;
  p.boundary_ = fresh_boundary();
  p.children_ = std::move(children);
  return p;
}

OutPart& OutPart::attachment(std::string filename) {
  filename_ = std::move(filename);
  return *this;
}
OutPart& OutPart::header(std::string name, HeaderValue value) {
  headers_.push_back({std::move(name), std::move(value)});
  return *this;
}
OutPart& OutPart::param(std::string name, std::string value) {
  params_.emplace_back(std::move(name), std::move(value));
  return *this;
}
OutPart& OutPart::add_child(OutPart child) {
  children_.push_back(std::move(child));
  return *this;
}

size_t OutPart::size_hint() const {
  size_t n = 256 + content_type_.size() + boundary_.size();
  for (const auto& h : headers_) n += h.name.size() + h.value.value().size() + 80;
  for (const auto& c : children_) n += c.size_hint() + boundary_.size() + 8;
  // The longest encoding of the body; quoted-printable gives way to base64 beyond it.
  return n + base64_lines_len(body_.size());
}

std::string OutPart::write() const {
  std::string out;
  // A large mail grown step by step would be copied and its fresh pages faulted in again
  // at every step.
  out.reserve(size_hint());
  write_to(out);
  return out;
}

void OutPart::write_to(std::string& out) const {
  std::string ct = clean_line(content_type_);
  out += "Content-Type: ";
  out += ct;
  size_t line_len = 14 + ct.size();
  write_params(out, line_len, params_);
  if (multipart_) write_params(out, line_len, {{"boundary", boundary_}});
  out += "\r\n";
  if (filename_) {
    out += "Content-Disposition: attachment";
    size_t len = 31;
    write_params(out, len, {{"filename", *filename_}});
    out += "\r\n";
  }
  for (const auto& h : headers_)
    write_header(out, h.name, h.value);
  if (multipart_) {
    out += "\r\n";
    for (const auto& c : children_) {
      out += "--" + boundary_ + "\r\n";
      c.write_to(out);
      out += "\r\n";
    }
    out += "--" + boundary_ + "--\r\n";
    return;
  }
  bool text_type = text::ascii_lower(content_type_).starts_with("text/");
  // Text travels in its canonical form, with CR LF line breaks, whatever the encoding.
  const bool exact = (is_text_ || text_type) && crlf_exact(body_);
  std::string canonical;
  if (is_text_ && !exact) canonical = crlf_lines(body_);
  const std::string_view body = is_text_ && !exact ? std::string_view(canonical) : body_;
  // A file must arrive byte for byte: a byte body whose line breaks are not all CR LF (the
  // only ones 7bit and quoted-printable can carry) goes base64 whatever its type.
  const bool base64 = !is_text_ && (!text_type || !exact);
  if (!base64 && fits_7bit(body)) {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    out += body;
    return;
  }
  const size_t b64_len = base64_lines_len(body.size());
  const size_t mark = out.size();
  if (!base64) {
    // Quoted-printable unless it comes out longer than base64.
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    out.reserve(out.size() + body.size() + body.size() / 24 + 3);
    if (quoted_printable(body, b64_len, out)) return;
    out.resize(mark);
  }
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  append_base64_lines(out, body);
}

Result<std::string> format_date(int64_t unix_seconds) {
  using namespace std::chrono;
  if (unix_seconds < -62135596800LL || unix_seconds > 253402300799LL)
    return fail("date out of range: " + std::to_string(unix_seconds));
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_seconds t{seconds{unix_seconds}};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  weekday wd{day};
  auto two = [](long v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  std::string out = kDays[wd.c_encoding()];
  out += ", " + two(static_cast<unsigned>(ymd.day())) + " " +
         kMonths[static_cast<unsigned>(ymd.month()) - 1] + " " +
         std::to_string(static_cast<int>(ymd.year())) + " " + two(hms.hours().count()) + ":" +
         two(hms.minutes().count()) + ":" + two(hms.seconds().count()) + " +0000";
  return out;
}

}  // namespace avelin::mime
