// SMTP replies (RFC 5321 section 4.2) with their enhanced status codes (RFC 3463), and a
// parser that takes one reply line at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::smtp_proto {

// "5.1.1": class (2, 4 or 5), subject and detail.
struct EnhancedCode {
  int klass = 0;
  int subject = 0;
  int detail = 0;
  std::string to_string() const;
  friend bool operator==(const EnhancedCode&, const EnhancedCode&) = default;
};

enum class Severity {
  PositiveCompletion = 2,
  PositiveIntermediate = 3,
  TransientNegative = 4,
  PermanentNegative = 5
};

struct Reply {
  uint16_t code = 0;               // 250
  std::vector<std::string> lines;  // the text of each line, without the code and separator

  Severity severity() const { return static_cast<Severity>(code / 100); }
  int category() const { return code / 10 % 10; }  // second digit
  int detail() const { return code % 10; }         // third digit
  bool positive() const { return code >= 200 && code < 400; }
  bool transient() const { return code / 100 == 4; }
  bool permanent() const { return code / 100 == 5; }
  // The enhanced status code at the start of the first line, when it has one whose class
  // agrees with the reply code.
  std::optional<EnhancedCode> enhanced() const;
  // The text lines joined by "; ".
  std::string message() const;
  // "550 5.1.1 No such user" (lines joined by "; "), for logs.
  std::string to_string() const;
};

// The error of a 4xx or 5xx reply: "permanent: " or "transient: " followed by the text
// lines joined by "; " (or "undetailed error during SMTP transaction" without text), coded
// SmtpErrc::Permanent or SmtpErrc::Transient. Other replies give a Protocol error.
Error reply_error(const Reply& reply);

struct ReplyLimits {
  size_t max_line_length = 4096;  // bytes without CR LF
  size_t max_lines = 512;
};

// Collects the lines of one reply. Feed it lines without their CR LF; it returns the
// reply with its last line ("250 ok" after "250-..." lines), nothing while the reply goes
// on, or a Protocol error for a malformed line. After a reply or an error it starts anew.
class ReplyParser {
 public:
  explicit ReplyParser(ReplyLimits limits = {}) : limits_(limits) {}
  Result<std::optional<Reply>> feed(std::string_view line);
  bool in_reply() const { return !current_.lines.empty(); }

 private:
  ReplyLimits limits_;
  Reply current_;
};

}  // namespace avelin::smtp_proto
