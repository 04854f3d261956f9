/*
 * Turns SMTP reply lines into Reply values, and finished replies into text or errors. feed()
 * checks one line at a time and gathers its text in current_ until a line without '-' after the
 * code ends the reply and hands it over. A finished reply and a failed line both put current_ back
 * to an empty Reply, so the next call starts a new one. enhanced() and reply_error() then read the
 * finished reply and leave it unchanged.
 */
#include "smtp-proto/reply.hpp"

#include "base/text.hpp"
#include "smtp-proto/errors.hpp"

namespace avelin::smtp_proto {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// A number of 1 to 3 digits at the front of `s`; advances `s`.
std::optional<int> small_number(std::string_view& s) {
  size_t n = 0;
  // The scan goes on to a fourth digit so that a long run is refused, not cut: "1234" gives n == 4
  // and no value, where stopping at three would return 123 and leave "4" behind.
  while (n < s.size() && n < 4 && digit(s[n]))
    ++n;
  if (n == 0 || n > 3) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i)
    v = v * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return v;
}

}  // namespace

std::string EnhancedCode::to_string() const {
  return std::to_string(klass) + "." + std::to_string(subject) + "." + std::to_string(detail);
}

std::optional<EnhancedCode> Reply::enhanced() const {
  if (lines.empty()) return std::nullopt;
  std::string_view s = lines.front();
  std::string_view word = s.substr(0, s.find_first_of(" \t"));
  EnhancedCode e;
  // Each small_number call eats its digits, so `word` must then begin with the dot: "5.1.1"
  // becomes ".1.1", then "1.1" once the dot is dropped. Text left after the third number, as in
  // "5.1.1x", refuses the whole code.
  auto k = small_number(word);
  if (!k || word.empty() || word.front() != '.') return std::nullopt;
  word.remove_prefix(1);
  auto sub = small_number(word);
  if (!sub || word.empty() || word.front() != '.') return std::nullopt;
  word.remove_prefix(1);
  auto det = small_number(word);
  if (!det || !word.empty()) return std::nullopt;
  e.klass = *k;
  e.subject = *sub;
  e.detail = *det;
  if (e.klass != code / 100 || (e.klass != 2 && e.klass != 4 && e.klass != 5)) return std::nullopt;
  return e;
}

std::string Reply::message() const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "; ";
    out += lines[i];
  }
  return out;
}

std::string Reply::to_string() const {
  std::string out = std::to_string(code);
  if (!lines.empty()) out += " " + message();
  return out;
}

Error reply_error(const Reply& reply) {
  std::string text = reply.lines.empty() || (reply.lines.size() == 1 && reply.lines[0].empty())
                         ? std::string("undetailed error during SMTP transaction")
                         : reply.message();
  if (reply.permanent()) return Error::coded(SmtpErrc::Permanent, "permanent: " + text);
  if (reply.transient()) return Error::coded(SmtpErrc::Transient, "transient: " + text);
  return Error::coded(SmtpErrc::Protocol, "unexpected reply: " + reply.to_string());
}

Result<std::optional<Reply>> ReplyParser::feed(std::string_view line) {
  auto bad = [&](std::string why) {
    current_ = Reply{};
    return fail(SmtpErrc::Protocol, why + ": " + text::quoted(line.substr(0, 200)));
  };
  if (line.size() > limits_.max_line_length) return bad("reply line too long");
  // Three digits: 2 to 5, then 0 to 5, then 0 to 9 (RFC 5321 section 4.2).
  if (line.size() < 3 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '5' ||
      !digit(line[2]))
    return bad("malformed reply line");
  uint16_t code =
      static_cast<uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
  bool last;
  std::string_view text;
  if (line.size() == 3) {
    last = true;
  } else if (line[3] == ' ') {
    last = true;
    text = line.substr(4);
  } else if (line[3] == '-') {
    last = false;
    text = line.substr(4);
  } else {
    return bad("malformed reply line");
  }
  // Every accepted line adds an entry, even one with empty text, so a non-empty `lines` means that
  // a reply is under way and its code is fixed.
  if (!current_.lines.empty() && code != current_.code)
    return bad("reply code changed within a reply");
  if (current_.lines.size() >= limits_.max_lines) return bad("reply has too many lines");
  current_.code = code;
  current_.lines.emplace_back(text);
  if (!last) return std::optional<Reply>{};
  Reply done = std::move(current_);
  current_ = Reply{};
  // A bare "250" has no text: keep `lines` empty rather than one empty line.
  if (done.lines.size() == 1 && done.lines[0].empty() && line.size() == 3) done.lines.clear();
  return std::optional<Reply>(std::move(done));
}

}  // namespace avelin::smtp_proto
