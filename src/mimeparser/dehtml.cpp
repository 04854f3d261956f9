/*
 * Turns HTML mail into plain text by feeding the reader's events into DehtmlState, which appends
 * to two buffers, the main text and the quote. Tags change the text mode and the depth counters,
 * and these decide whether the text that follows is dropped, joined or kept by lines, and which
 * buffer gets it. The tag handlers may write more line breaks than needed, because tidy_lines
 * folds them at the end. If the main buffer stays blank, html_to_text falls back to strip_tags on
 * the original input.
 */
#include "mimeparser/dehtml.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "html/entities.hpp"
#include "html/reader.hpp"
#include "mimeparser/text/simplify.hpp"

namespace avelin {
namespace {

// How on_text treats text: drop it, turn a run of line breaks into one space, or turn a run into
// one "\n" as inside pre.
enum class TextMode : uint8_t {
  Skip = 0,
  JoinLines = 1,
  KeepLines = 2,
};

const RE2& line_breaks() {
  static const RE2 re("(\r?\n)+");
  return re;
}

std::string_view trim_start(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    // A negative c means malformed UTF-8; it counts as visible text and ends the trim.
    if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) return s.substr(at);
  }
  return {};
}

std::string_view trim_end(std::string_view s) {
  int32_t i = static_cast<int32_t>(s.size());
  while (i > 0) {
    int32_t at = i;
    UChar32 c;
    // U8_PREV moves i to the start of the character, so `at` still marks its end, which is where
    // the cut belongs.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) return s.substr(0, at);
  }
  return {};
}

std::string tag_name(std::string_view raw) {
  std::string name = text::repair_utf8(raw);
  std::string_view t = unicode::trim(name);
  for (unsigned char c : t)
    if (c >= 0x80) return unicode::to_lower(t);
  return text::ascii_lower(t);
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

struct DehtmlState {
  std::string text_buffer;
  std::string quote_buffer;
  TextMode text_mode = TextMode::JoinLines;
  // Set together with writing "[", so that the end tag knows there is a bracket to complete.
  std::optional<std::string> pending_link;
  // These three count the divs open since a marked one, that one included; 0 means outside. A
  // marked div with one div inside reaches 2, and the two end tags bring it back to 0.
  uint32_t quote_div_depth = 0;
  uint32_t quoted_content_depth = 0;
  uint32_t legacy_display_depth = 0;
  uint32_t blockquote_depth = 0;

  // A legacy display block hides its whole content. A quote div hides its text too, except within
  // quoted-content, whose text goes to the quote buffer.
  TextMode effective_text_mode() const {
    if (legacy_display_depth > 0) return TextMode::Skip;
    if (quoted_content_depth == 0 && quote_div_depth > 0) return TextMode::Skip;
    return text_mode;
  }

  std::string& current_buffer() {
    return blockquote_depth > 0 || quoted_content_depth > 0 ? quote_buffer : text_buffer;
  }

  void on_text(std::string_view t) {
    TextMode mode = effective_text_mode();
    if (mode == TextMode::Skip) return;
    std::string replaced(t);
    RE2::GlobalReplace(&replaced, line_breaks(), mode == TextMode::JoinLines ? " " : "\n");
    std::string& buf = current_buffer();
    if (mode == TextMode::KeepLines) {
      buf += replaced;
      return;
    }
    // Text arrives in pieces between tags, so one leading space is kept as the separator unless
    // the buffer already ends with one: "<b>a</b> b" gives "*a* b".
    if (!buf.ends_with(' ') && !buf.ends_with('\n') && replaced.starts_with(' ')) buf += ' ';
    buf += trim_start(replaced);
  }

  // What a character reference names is text as written: a no-break space between words
  // stays (joined lines would trim it away, and "Price:&nbsp;10" read "Price:10"), while one
  // alone at the start of a line (an empty paragraph) goes as the markup's own white space
  // there does.
  void on_reference_text(std::string_view t) {
    // Only white space outside ASCII takes the special path; an ordinary space written as &#32;
    // goes through on_text.
    const bool wide_space = !t.empty() && static_cast<unsigned char>(t[0]) >= 0x80 && trim_start(t).empty();
    if (!wide_space || effective_text_mode() != TextMode::JoinLines) return on_text(t);
    std::string& buf = current_buffer();
    if (!buf.empty() && !buf.ends_with('\n')) buf += t;
  }

  void mark(std::string_view marker) {
    if (effective_text_mode() != TextMode::Skip) current_buffer() += marker;
  }

  static void dec(uint32_t& counter) {
    if (counter > 0) --counter;
  }

  void enter_marked_div(std::string_view attrs, std::string_view marker, uint32_t& counter) {
    // End tags carry no attributes, so inside a marked div every further div must be counted to
    // find the end tag that closes the marked one.
    if (counter > 0) {
      ++counter;
      return;
    }
    // The attribute's name is not looked at, so id='quote' marks a div as well. The value must
    // equal the marker as a whole: class="quote x" does not count. Items the reader reports as
    // errors are skipped and the search goes on.
    html::Attributes it(attrs, html::AttrMode::Xml);
    while (auto a = it.next()) {
      if (!*a) continue;
      auto value = html::unescape((*a)->value);
      if (value && *value == marker) {
        counter = 1;
        return;
      }
    }
  }

  // Ends the current line, and for a block leaves an empty line after it, unless the text
  // does so already; nothing before the first text.
  void break_line(bool block) {
    if (text_buffer.empty()) return;
    std::string& buf = current_buffer();
    const size_t want = block ? 2 : 1;
    // Breaks already at the end are counted first: "a\n" gets one more for a block and none for a
    // line.
    size_t have = 0;
    while (have < want && have < buf.size() && buf[buf.size() - 1 - have] == '\n') ++have;
    buf.append(want - have, '\n');
  }

  void on_start_tag(std::string_view raw_name, std::string_view attrs) {
    std::string name = tag_name(raw_name);
    if (name == "li") {
      break_line(false);
      text_mode = TextMode::JoinLines;
    } else if (is_heading(name) || name == "tr") {
      break_line(true);
      text_mode = TextMode::JoinLines;
    } else if (name == "p" || name == "table" || name == "td" || name == "th") {
      // A header cell is a cell: "Item" and "Price" of one row must not run together.
      if (!text_buffer.empty()) current_buffer() += "\n\n";
      text_mode = TextMode::JoinLines;
    } else if (name == "div") {
      enter_marked_div(attrs, "quote", quote_div_depth);
      enter_marked_div(attrs, "quoted-content", quoted_content_depth);
      enter_marked_div(attrs, "header-protection-legacy-display", legacy_display_depth);
      // Written after the counters are raised, so the break lands in the buffer that the text of
      // this div will use.
      current_buffer() += "\n\n";
      text_mode = TextMode::JoinLines;
    } else if (name == "br") {
      current_buffer() += "\n";
      text_mode = TextMode::JoinLines;
    } else if (name == "style" || name == "script" || name == "title") {
      text_mode = TextMode::Skip;
    } else if (name == "pre") {
      current_buffer() += "\n\n";
      text_mode = TextMode::KeepLines;
    } else if (name == "a") {
      html::Attributes it(attrs, html::AttrMode::Html);
      while (auto a = it.next()) {
        // The first href decides, even an empty one.
        if (!*a || tag_name((*a)->key) != "href") continue;
        // A target that cannot be decoded, such as "a&b", counts as empty, and the link text then
        // stays without brackets.
        std::string target = html::unescape((*a)->value).value_or(std::string());
        if (!target.empty()) {
          pending_link = std::move(target);
          // Written even where text is skipped; if nothing follows it, on_end_tag takes it away
          // again.
          current_buffer() += "[";
        }
        break;
      }
    } else if (name == "b" || name == "strong") {
      mark("*");
    } else if (name == "i" || name == "em") {
      mark("_");
    } else if (name == "blockquote") {
      ++blockquote_depth;
    }
  }

  void on_end_tag(std::string_view raw_name) {
    std::string name = tag_name(raw_name);
    if (name == "style" || name == "script" || name == "title" || name == "pre") {
      current_buffer() += "\n\n";
      text_mode = TextMode::JoinLines;
    } else if (name == "li") {
      break_line(false);
    } else if (is_heading(name)) {
      break_line(true);
    } else if (name == "div") {
      // The counters drop before the break is written, so it goes to the buffer of the surrounding
      // text.
      dec(quote_div_depth);
      dec(quoted_content_depth);
      dec(legacy_display_depth);
      current_buffer() += "\n\n";
      text_mode = TextMode::JoinLines;
    } else if (name == "a") {
      // Taking the target out clears it, so a second </a> adds nothing.
      std::optional<std::string> link = std::exchange(pending_link, std::nullopt);
      if (!link) return;
      std::string& buf = current_buffer();
      if (buf.ends_with('[')) {
        buf.pop_back();  // a link without text leaves nothing
      } else {
        buf += "](";
        buf += *link;
        buf += ")";
      }
    } else if (name == "b" || name == "strong") {
      mark("*");
    } else if (name == "i" || name == "em") {
      mark("_");
    } else if (name == "blockquote") {
      dec(blockquote_depth);
    }
  }

  // A numeric reference that names no valid character, such as &#0;, is reported and dropped. An
  // unknown name is put back as it was written, with "&" and ";".
  void on_reference(std::string_view name, size_t position) {
    if (!text::is_valid_utf8(name)) {
      fmt::print(stderr, "resolve_char_ref() error at position {}: reference name is not UTF-8\n",
                 position);
      return;
    }
    if (name.starts_with('#')) {
      auto c = html::numeric_reference(name);
      if (!c) {
        fmt::print(stderr,
                   "resolve_char_ref() error at position {}: invalid character reference "
                   "&{};\n",
                   position, name);
        return;
      }
      std::string s;
      html::append_utf8(s, *c);
      on_reference_text(s);
    } else if (auto t = html::named_reference(name)) {
      on_reference_text(*t);
    } else {
      on_text("&" + std::string(name) + ";");
    }
  }
};

}  // namespace

std::string strip_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool copying = true;
  for (char c : html) {
    if (c == '<')
      copying = false;
    else if (c == '>')
      copying = true;
    else if (copying)
      out += c;
  }
  return out;
}

std::string tidy_lines(std::string_view s) {
  std::string no_cr;
  no_cr.reserve(s.size());
  for (char c : s)
    if (c != '\r') no_cr += c;
  std::string_view t = unicode::trim(no_cr);
  std::string out;
  out.reserve(t.size());
  bool blank_since = false;
  size_t pos = 0;
  // At the last line nl becomes t.size() and pos one more than that, which ends the loop; an empty
  // text makes one round and yields nothing.
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    if (nl == std::string_view::npos) nl = t.size();
    std::string_view line = t.substr(pos, nl - pos);
    pos = nl + 1;
    if (unicode::trim(line).empty()) {
      blank_since = true;
      continue;
    }
    if (!out.empty()) out += blank_since ? "\n\n" : "\n";
    // Leading white space stays, so indentation inside pre survives.
    out += trim_end(line);
    blank_since = false;
  }
  return out;
}

std::optional<DehtmlResult> html_to_text(std::string_view html) {
  std::string_view input = unicode::trim(html);
  // The prefix is 15 bytes long and may be repeated. Other spellings reach the reader and are
  // ignored there as document types.
  while (input.starts_with("<!doctype html>"))
    input.remove_prefix(15);

  DehtmlState st;
  st.text_buffer.reserve(input.size());
  html::Reader reader(input);
  for (html::Event e = reader.next(); e.kind != html::EventKind::Eof; e = reader.next()) {
    switch (e.kind) {
      case html::EventKind::StartTag:
        st.on_start_tag(e.name, e.attrs);
        break;
      case html::EventKind::EndTag:
        st.on_end_tag(e.name);
        break;
      case html::EventKind::EmptyTag:
        st.on_start_tag(e.name, e.attrs);
        st.on_end_tag(e.name);
        break;
      case html::EventKind::Text:
        if (st.effective_text_mode() != TextMode::Skip)
          st.on_text(text::is_valid_utf8(e.content) ? e.content : std::string_view());
        break;
      case html::EventKind::CData:
        st.on_text(text::repair_utf8(e.content));
        break;
      case html::EventKind::GeneralRef:
        st.on_reference(e.name, reader.position());
        break;
      case html::EventKind::Error:
        // Markup the reader calls ill-formed is shown as text: in "a</div>b" the end tag closes
        // nothing, and the result is "a/divb".
        if (e.error == html::ErrorKind::IllFormed)
          st.on_text(text::repair_utf8(e.content));
        else
          fmt::print(stderr, "Parse html error: Error at position {}: {}\n", reader.position(),
                     e.message);
        break;
      default:  // comments, declarations, instructions, document types
        break;
    }
  }

  // The quote is returned only beside a main text. For mail that is all blockquote the quote
  // buffer is discarded, and strip_tags below delivers its words as the main text.
  if (!unicode::trim(st.text_buffer).empty()) {
    DehtmlResult r;
    r.text = tidy_lines(st.text_buffer);
    if (!unicode::trim(st.quote_buffer).empty())
      r.top_quote = tidy_lines(simplify_quote(st.quote_buffer).first);
    return r;
  }
  std::string stripped = strip_tags(html);
  if (unicode::trim(stripped).empty()) return std::nullopt;
  return DehtmlResult{tidy_lines(stripped), std::nullopt};
}

}  // namespace avelin
