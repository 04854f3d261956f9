// Plain-text mail bodies reduced to what the sender typed: forwarded header, top and bottom
// quotes and signatures split off. Also the patterns that find links and addresses in text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace avelin {

struct SimplifiedBody {
  std::string text;
  // The body began with a forwarded-message header.
  bool forwarded = false;
  // Something below the kept text was removed.
  bool cut = false;
  // Quoted text without the quote markers.
  std::optional<std::string> top_quote;
  // The standard signature (after "-- "); only when one was found.
  std::optional<std::string> footer;
};

// `is_chat_message`: the mail carries a Chat-Version header; such mails only lose a
// forwarded header, a top quote and a standard signature.
SimplifiedBody simplify_text(std::string_view text, bool is_chat_message);

// The quote without a standard signature, rendered; true when a signature was removed.
std::pair<std::string, bool> simplify_quote(std::string_view quote);

// The lines before a standard signature delimiter and the lines after it (none without one).
// "-- " or "--  " ends the text at once; a bare "--" only at the start or after an empty line
// and before a non-empty line, the last such one counting.
std::pair<std::vector<std::string_view>, std::optional<std::vector<std::string_view>>>
detect_footer_line(std::span<const std::string_view> lines);

// The lines before the first line that is "--" or starts with "---", "_____", "=====",
// "*****" or "~~~~~", and whether there was one.
std::pair<std::vector<std::string_view>, bool> remove_nonstandard_footer(
    std::span<const std::string_view> lines);

// Lines joined with leading and trailing blank lines dropped and runs of blank lines made one
// empty line; " [...]" appended when `cut`; zero-width spaces removed.
std::string render_lines(std::span<const std::string_view> lines, bool cut);

bool is_blank_line(std::string_view line);
bool is_quote_line(std::string_view line);
// At most 120 bytes, ending with ":" ("On Monday, somebody wrote:").
bool is_quote_headline(std::string_view line);

// Web links (group 1, scheme included) and e-mail addresses (group 1) in plain text, with
// Unicode word characters; compiled once and shared by all threads. RE2's \b knows ASCII
// only, so the word boundaries at the ends of a match are for the caller to check.
const re2::RE2& link_pattern();
const re2::RE2& address_pattern();

}  // namespace avelin
