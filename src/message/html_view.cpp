#include "message/html_view.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/mimeheaders.hpp"
#include "mime/mime_type.hpp"
#include "mime/parser.hpp"
#include "mimeparser/text/known_headers.hpp"
#include "mimeparser/text/simplify.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

namespace {

// The code point starting at `i`, and its length; ill-formed bytes count as one non-word.
std::pair<UChar32, int> decode_at(std::string_view s, size_t i) {
  int32_t off = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  return {c, off - static_cast<int32_t>(i)};
}

bool is_word(UChar32 c) {
  if (c < 0) return false;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool is_word_at(std::string_view s, size_t i) {
  return i < s.size() && is_word(decode_at(s, i).first);
}

// Whether the code point ending just before `i` is a word character.
bool is_word_before(std::string_view s, size_t i) {
  if (i == 0) return false;
  int32_t off = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, off, c);
  return is_word(c);
}

// A word boundary in front of byte `i`, as \b has it with Unicode word characters.
bool is_boundary(std::string_view s, size_t i) {
  return is_word_before(s, i) != is_word_at(s, i);
}

struct Span {
  size_t begin, end;
};

// URL links: "scheme:" and a run of URL characters, starting at a word boundary.
std::vector<Span> find_urls(std::string_view line) {
  std::vector<Span> out;
  if (line.find(':') == std::string_view::npos) return out;  // no scheme, no link
  size_t pos = 0;
  re2::StringPiece m;
  while (pos < line.size()) {
    re2::StringPiece input(line.data() + pos, line.size() - pos);
    if (!RE2::PartialMatch(input, link_pattern(), &m)) break;
    size_t b = static_cast<size_t>(m.data() - line.data());
    size_t e = b + m.size();
    if (is_word_before(line, b)) {
      pos = b + 1;  // inside a word: try further on
      continue;
    }
    out.push_back({b, e});
    pos = e;
  }
  return out;
}

// Address links inside [from, to): a word boundary at both ends of the address.
void find_addresses(std::string_view line, size_t from, size_t to, std::vector<Span>& out) {
  std::string_view seg = line.substr(0, to);
  if (seg.find('@', from) == std::string_view::npos) return;
  size_t pos = from;
  re2::StringPiece m;
  while (pos < to) {
    re2::StringPiece input(seg.data() + pos, to - pos);
    if (!RE2::PartialMatch(input, address_pattern(), &m)) break;
    size_t b = static_cast<size_t>(m.data() - line.data());
    size_t e = b + m.size();
    size_t at = line.find('@', b);
    // The leftmost start at a word boundary, then the longest end at one.
    size_t start = b;
    while (start < at && !is_boundary(line, start))
      start += decode_at(line, start).second;
    size_t end = e;
    while (end > at + 1 && !is_boundary(line, end)) {
      int32_t off = static_cast<int32_t>(end);
      U8_BACK_1(reinterpret_cast<const uint8_t*>(line.data()), 0, off);
      end = static_cast<size_t>(off);
    }
    if (start < at && end > at + 1) {
      out.push_back({start, end});
      pos = end;
    } else {
      pos = at + 1;
    }
  }
}

// The line with links written as HTML and everything else escaped. URLs are found first,
// so that an "@" inside a URL is not taken for an address.
std::string linkify_and_escape(std::string_view line) {
  auto urls = find_urls(line);
  std::vector<std::pair<Span, bool>> links;  // (span, is_url)
  size_t prev = 0;
  for (const auto& u : urls) {
    std::vector<Span> addrs;
    find_addresses(line, prev, u.begin, addrs);
    for (auto a : addrs)
      links.push_back({a, false});
    links.push_back({u, true});
    prev = u.end;
  }
  std::vector<Span> addrs;
  find_addresses(line, prev, line.size(), addrs);
  for (auto a : addrs)
    links.push_back({a, false});

  std::string out;
  size_t pos = 0;
  for (const auto& [span, is_url] : links) {
    out += escape_html(line.substr(pos, span.begin - pos));
    std::string target = escape_html(line.substr(span.begin, span.end - span.begin));
    out += "<a href=\"";
    if (!is_url) out += "mailto:";
    out += target;
    out += "\">";
    out += target;
    out += "</a>";
    pos = span.end;
  }
  out += escape_html(line.substr(pos));
  return out;
}

// Lines ended by CR LF, LF or a bare CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=utf-8\" />\n<meta name=\"color-scheme\" content=\"light dark\" />\n</head><body>\n";

}  // namespace

std::string PlainTextPart::to_html() const {
  auto all = split_lines(text);
  auto lines = detect_footer_line(all).first;
  std::string out(kHead);
  for (std::string_view raw : lines) {
    bool is_quote = raw.starts_with('>');
    // Escaping and links in one step (same result as marking links, escaping, unmarking).
    std::string line = linkify_and_escape(raw);
    if (flowed) {
      if (line.starts_with(' ')) line.erase(0, 1);
      if (is_quote) line = "<em>" + line + "</em>";
      if (is_quote || !line.ends_with(' ')) {
        line += "<br/>\n";
      } else if (delsp) {
        line.pop_back();
      }
    } else {
      if (is_quote) line = "<em>" + line + "</em>";
      line += "<br/>\n";
    }
    size_t blanks = 0;
    while (blanks < line.size() && line[blanks] == ' ')
      ++blanks;
    for (size_t i = 0; i < blanks; ++i)
      out += "&nbsp;";
    out.append(line, blanks);
  }
  out += "</body></html>\n";
  return out;
}

namespace {

enum class PartKind { Multipart, AttachedMessage, Single };

PartKind classify_part(const mime::Part& part) {
  if (part.kind == mime::Part::Kind::Multipart) return PartKind::Multipart;
  if (text::ascii_lower(part.content_type.mime) == "message/rfc822")
    return PartKind::AttachedMessage;
  return PartKind::Single;
}

Result<std::string> part_to_data_url(const mime::Part& part) {
  AV_TRY(auto bytes, part.bytes());
  return "data:" + part.content_type.mime + ";base64," +
         base64::encode(
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

constexpr unsigned kMaxNesting = 50;

// The parts of one mail level that its view is made of; attached mails are walked later.
struct LevelParts {
  std::vector<const mime::Part*> html;
  std::optional<PlainTextPart> plain;
  std::vector<const mime::Part*> attached;
};

Result<void> collect_text_parts(const mime::Part& part, LevelParts& level) {
  switch (classify_part(part)) {
    case PartKind::Multipart:
      for (const auto& child : part.children)
        AV_CHECK(collect_text_parts(child, level));
      return ok();
    case PartKind::Single: {
      AV_TRY(auto mt, mime::parse_mime_type(part.content_type.mime));
      std::string essence = mt.essence();
      if (essence == "text/html") {
        level.html.push_back(&part);
      } else if (essence == "text/plain" ||
                 (mt.type == "multipart" && part.kind == mime::Part::Kind::Leaf)) {
        // A multipart without a boundary is one body of text.
        if (!level.plain) {
          if (auto t = part.text()) {
            PlainTextPart plain;
            plain.text = std::move(*t);
            auto format = part.content_type.param("format");
            plain.flowed = format && text::ascii_iequals(*format, "flowed");
            auto delsp = part.content_type.param("delsp");
            plain.delsp = delsp && text::ascii_iequals(*delsp, "yes");
            level.plain = std::move(plain);
          }
        }
      }
      return ok();
    }
    case PartKind::AttachedMessage:
      level.attached.push_back(&part);
      return ok();
  }
  return ok();
}

std::string escape_for_pattern(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (std::string_view("#$&()*+-.?[\\]^{|}~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Result<void> inline_cid_images(const Context& ctx, std::string& html, const mime::Part& part) {
  switch (classify_part(part)) {
    case PartKind::Multipart:
      for (const auto& child : part.children)
        AV_CHECK(inline_cid_images(ctx, html, child));
      return ok();
    case PartKind::AttachedMessage:
      return ok();
    case PartKind::Single:
      break;
  }
  AV_TRY(auto mt, mime::parse_mime_type(part.content_type.mime));
  if (mt.type != "image") return ok();
  const mime::Header* h = part.header("content-id");
  if (!h) return ok();
  auto id = first_message_id(h->value());
  if (!id) return ok();
  auto url = part_to_data_url(part);
  if (!url) return ok();
  std::string pattern = "(<img[^>]*src[^>]*=[^>]*)(cid:" + escape_for_pattern(*id) + ")([^>]*>)";
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  if (!re.ok()) {
    log_warn(ctx, "Cannot create regex for cid: " + pattern + " throws " + re.error());
    return ok();
  }
  std::string rewrite = "\\1";
  for (char c : *url) {
    if (c == '\\') rewrite += '\\';
    rewrite += c;
  }
  rewrite += "\\3";
  RE2::GlobalReplace(&html, re, rewrite);
  return ok();
}

std::string attached_header_block(const mime::Part& message) {
  std::string block = "\r\n\r\n";
  static constexpr std::string_view kShown[] = {"date", "from", "sender", "reply-to",
                                                "to",   "cc",   "bcc",    "subject"};
  for (const auto& h : message.headers) {
    std::string lower = text::ascii_lower(h.name);
    for (auto s : kShown) {
      if (lower == s) {
        block += h.name + ": " + h.value() + "\r\n";
        break;
      }
    }
  }
  block += "\r\n";
  return PlainTextPart{block, false, false}.to_html();
}

// Appends the view of the mail `root` to `out`: its own HTML (or its text as HTML), then
// each attached mail with a header block. Attached mails are the parts the one parse of the
// whole mail made, so nothing is copied or parsed again per level.
Result<void> append_view(const Context& ctx, const mime::Part& root, unsigned depth,
                         std::string& out, std::optional<PlainTextPart>* top_plain = nullptr) {
  if (depth > kMaxNesting) return fail("attached mails nested too deeply");
  LevelParts level;
  AV_CHECK(collect_text_parts(root, level));
  {
    std::string html;
    for (const mime::Part* part : level.html) {
      if (auto t = part->text(); t && !t->empty()) {
        html = std::move(*t);
        break;
      }
    }
    if (!html.empty()) {
      AV_CHECK(inline_cid_images(ctx, html, root));
      out += html;
    } else if (level.plain) {
      out += level.plain->to_html();
    }
  }
  if (top_plain) *top_plain = std::move(level.plain);
  for (const mime::Part* part : level.attached) {
    const mime::Part* message = part->message.get();
    std::optional<mime::Part> reparsed;
    if (!message) {
      // Not read as a mail in place (a transfer-encoded one, say): parse its decoded bytes.
      AV_TRY(auto raw, part->bytes());
      if (raw.empty()) continue;
      std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
      AV_TRY_CTX(auto m, mime::parse(bytes), "Failed to parse mail");
      reparsed = std::move(m);
      message = &*reparsed;
    }
    size_t mark = out.size();
    out += attached_header_block(*message);
    size_t body = out.size();
    AV_CHECK(append_view(ctx, *message, depth + 1, out));
    if (out.size() == body) out.resize(mark);  // a mail without a view adds nothing
  }
  return ok();
}

}  // namespace

Result<HtmlViewParser> HtmlViewParser::parse(const Context& ctx, std::span<const uint8_t> mime) {
  HtmlViewParser p;
  std::string_view bytes(reinterpret_cast<const char*>(mime.data()), mime.size());
  AV_TRY_CTX(auto root, mime::parse(bytes), "Failed to parse mail");
  AV_CHECK(append_view(ctx, root, 0, p.html, &p.plain));
  return p;
}

Result<std::optional<std::string>> get_html(Context& ctx, MsgId id) {
  AV_TRY(auto mime, get_mime_headers(ctx, id));
  if (mime.empty()) {
    log_warn(ctx, "get_html: no mime for " + msg_id_str(id));
    return std::nullopt;
  }
  auto p = HtmlViewParser::parse(ctx, mime);
  if (!p) {
    log_warn(ctx, "get_html: parser error: " + p.error().to_string());
    return std::nullopt;
  }
  return std::move(p->html);
}

}  // namespace avelin
