/*
 * Peels a mail body from both ends in a fixed order: forwarded header, top quote, standard footer,
 * then for non-chat mail the nonstandard footer and the bottom quote. Each step sees only what the
 * earlier ones left, so a quote above a signature counts as the bottom quote only once the
 * signature is gone. Lines are views into one local copy of the text without carriage returns;
 * that copy must stay unchanged until render_lines and join_unquoted have built the result
 * strings.
 */
#include "mimeparser/text/simplify.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "base/unicode.hpp"

namespace avelin {
namespace {

// The views point into s, which must outlive them. There is always at least one line: "" gives one
// empty line and "a\n" gives "a" and "".
std::vector<std::string_view> split_at_newlines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(pos));
      return lines;
    }
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// One leading ">" removed, then one following space.
std::string_view unquote(std::string_view line) {
  if (line.starts_with('>')) line.remove_prefix(1);
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

std::string join_unquoted(std::span<const std::string_view> lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += unquote(lines[i]);
  }
  return out;
}

// Unicode word characters; RE2's own \w and \b know ASCII only.
#define AV_WORD "\\p{L}\\p{M}\\p{Nd}\\p{Pc}"

}  // namespace

bool is_blank_line(std::string_view line) {
  return unicode::trim(line).empty();
}

bool is_quote_line(std::string_view line) {
  return line.starts_with('>');
}

bool is_quote_headline(std::string_view line) {
  return line.size() <= 120 && line.ends_with(':');
}

std::pair<std::vector<std::string_view>, std::optional<std::vector<std::string_view>>>
detect_footer_line(std::span<const std::string_view> lines) {
  std::optional<size_t> sep;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    // Overrides a bare "--" found earlier: with "a", "", "--", "b", "-- ", "c" sep moves from 2 to
    // 4 and the "--" stays in the body.
    if (l == "-- " || l == "--  ") {
      sep = i;
      break;
    }
    // The index tests come first because they guard lines[i - 1] and lines[i + 1]. Empty means
    // zero length here; a line of spaces does not count.
    if (l == "--" && (i == 0 || lines[i - 1].empty()) && i + 1 < lines.size() &&
        !lines[i + 1].empty())
      sep = i;
  }
  if (!sep) return {std::vector<std::string_view>(lines.begin(), lines.end()), std::nullopt};
  return {std::vector<std::string_view>(lines.begin(), lines.begin() + *sep),
          std::vector<std::string_view>(lines.begin() + *sep + 1, lines.end())};
}

std::pair<std::vector<std::string_view>, bool> remove_nonstandard_footer(
    std::span<const std::string_view> lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l == "--" || l.starts_with("---") || l.starts_with("_____") || l.starts_with("=====") ||
        l.starts_with("*****") || l.starts_with("~~~~~"))
      return {std::vector<std::string_view>(lines.begin(), lines.begin() + i), true};
  }
  return {std::vector<std::string_view>(lines.begin(), lines.end()), false};
}

std::string render_lines(std::span<const std::string_view> lines, bool cut) {
  std::string out;
  // Newlines owed before the next non-blank line. It restarts at 1 after each written line, so
  // three blank lines make it 4 and the cap of 2 leaves one empty line. Trailing blank lines are
  // never written because nothing follows to claim them.
  size_t pending = 0;
  for (std::string_view line : lines) {
    if (is_blank_line(line)) {
      ++pending;
      continue;
    }
    if (!out.empty()) out.append(std::min<size_t>(pending, 2), '\n');
    out += line;
    pending = 1;
  }
  if (cut && !out.empty()) out += " [...]";
  static constexpr std::string_view kZeroWidthSpace = "\u200b";
  for (size_t p = out.find(kZeroWidthSpace); p != std::string::npos;
       p = out.find(kZeroWidthSpace, p))
    out.erase(p, kZeroWidthSpace.size());
  return out;
}

std::pair<std::string, bool> simplify_quote(std::string_view quote) {
  auto lines = split_at_newlines(quote);
  auto [before, footer] = detect_footer_line(lines);
  return {render_lines(before, false), footer.has_value()};
}

SimplifiedBody simplify_text(std::string_view input, bool is_chat_message) {
  SimplifiedBody out;
  std::string text;
  text.reserve(input.size());
  // Drops each carriage return, not just those before a newline; otherwise "-- \r" would not equal
  // "-- " in the footer test. Without one left, cr is the size and at ends up past it, which stops
  // the loop.
  for (size_t at = 0; at < input.size();) {
    size_t cr = std::min(input.find('\r', at), input.size());
    text.append(input.substr(at, cr - at));
    at = cr + 1;
  }
  std::vector<std::string_view> lines = split_at_newlines(text);
  std::span<const std::string_view> rest(lines);

  if (rest.size() >= 3 && rest[0] == "---------- Forwarded message ----------" &&
      rest[1].starts_with("From: ") && rest[2].empty()) {
    rest = rest.subspan(3);
    out.forwarded = true;
  }

  // Top quote: quote lines from the first line, or from the second after a headline.
  size_t first_quote = 0, end_quote = 0;
  // end_quote stays 0 until a quote line is seen. With "wrote:", "> old", "new" the loop ends with
  // first_quote 1 and end_quote 2, so the headline goes too. A headline with no quote right after
  // it leaves end_quote 0 and stays in the text.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (is_quote_line(rest[i])) {
      if (end_quote == 0) first_quote = i;
      end_quote = i + 1;
      continue;
    }
    if (end_quote == 0 && !is_chat_message && i == 0 && is_quote_headline(rest[i])) continue;
    break;
  }
  if (end_quote > 0) {
    out.top_quote = join_unquoted(rest.subspan(first_quote, end_quote - first_quote));
    rest = rest.subspan(end_quote);
  }
  // Fallback for the case that the later steps leave nothing: the top quote is already gone, both
  // kinds of footer are still in.
  const std::span<const std::string_view> unsimplified = rest;

  auto [body, footer] = detect_footer_line(rest);
  if (footer) out.footer = render_lines(*footer, false);

  // Chat messages leave here, so their top quote keeps a signature inside it and cut stays false.
  if (is_chat_message) {
    out.text = render_lines(body, false);
    return out;
  }

  auto [kept, nonstandard] = remove_nonstandard_footer(body);

  // Bottom quote: quote lines at the end, blank lines around and between them passed over.
  std::optional<std::string> bottom_quote;
  std::optional<size_t> top, bottom;
  // Walks up from the end; bottom is set once, top moves with each quote line. For "new", "", ">
  // old", "", "> older" that gives top 2 and bottom 4, and the blank line between them becomes
  // part of the quote.
  for (size_t i = kept.size(); i-- > 0;) {
    if (is_blank_line(kept[i])) continue;
    if (!is_quote_line(kept[i])) break;
    top = i;
    if (!bottom) bottom = i;
  }
  if (top) {
    bottom_quote = join_unquoted(std::span(kept).subspan(*top, *bottom - *top + 1));
    kept.resize(*top);
    // The blank line has to go first, or it would hide a headline above it. The size tests keep
    // the last remaining line.
    if (kept.size() >= 2 && is_blank_line(kept.back())) kept.pop_back();
    if (kept.size() >= 2 && is_quote_headline(kept.back())) kept.pop_back();
  }
  if (!out.top_quote && bottom_quote) {
    out.top_quote = std::move(bottom_quote);
    // Moving from an optional leaves it engaged, so without the reset the has_value() test below
    // would report a cut for a quote that was kept.
    bottom_quote.reset();
  }

  // Also true when kept is empty. A body of just "____________" is cut to nothing as a nonstandard
  // footer and comes back whole here, with cut still false.
  if (std::all_of(kept.begin(), kept.end(), is_blank_line)) {
    out.text = render_lines(unsimplified, false);
  } else {
    out.cut = nonstandard || bottom_quote.has_value();
    out.text = render_lines(kept, out.cut);
  }
  if (out.top_quote) {
    // Works on the unquoted text, so "> -- " has become "-- " and is recognised as a delimiter.
    auto [quote, signature_removed] = simplify_quote(*out.top_quote);
    out.top_quote = std::move(quote);
    if (signature_removed) out.cut = true;
  }
  return out;
}

const re2::RE2& link_pattern() {
  // The colon after the scheme group forces "https" over the shorter "http". Commas and dots are
  // in the class, so punctuation that ends a sentence is matched with the link.
  static const re2::RE2 re("((http|https|ftp|ftps):[" AV_WORD ".,:;$/@!?&%\\-~=#+]+)");
  return re;
}

const re2::RE2& address_pattern() {
  static const re2::RE2 re("([" AV_WORD ".\\-+]+@[" AV_WORD ".\\-]+)");
  return re;
}

}  // namespace avelin
