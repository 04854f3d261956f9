#include "mime/parser.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/text.hpp"
#include "mime/internal.hpp"

namespace avelin::mime {
namespace {

using BoundaryList = std::vector<std::string>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// One line of `s` from `pos`: the content without its line break, and where the next line
// starts.
std::string_view line_at(std::string_view s, size_t pos, size_t& next) {
  size_t eol = s.find('\n', pos);
  next = eol == std::string_view::npos ? s.size() : eol + 1;
  std::string_view line = s.substr(pos, next - pos);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// Whether `line` opens (or closes) a part of `boundary`: "--" boundary, an optional "--",
// then only white space, as GMime matches them.
bool is_delimiter(std::string_view line, std::string_view boundary, bool* close = nullptr) {
  if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-') return false;
  if (line.substr(2, boundary.size()) != boundary) return false;
  std::string_view rest = line.substr(2 + boundary.size());
  bool is_close = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
  if (is_close) rest.remove_prefix(2);
  for (char c : rest)
    if (c != ' ' && c != '\t') return false;
  if (close) *close = is_close;
  return true;
}

// Where a part that starts at `begin` ends: before the line break of the first line from
// `first_line` on that opens one of `boundaries` (that line break belongs to the delimiter,
// whether it is CR LF or a bare LF); npos when no such line follows.
size_t end_before_delimiter(std::string_view s, size_t begin, size_t first_line,
                            const BoundaryList& boundaries) {
  size_t pos = first_line;
  while (pos < s.size()) {
    size_t next;
    std::string_view line = line_at(s, pos, next);
    if (line.size() > 2 && line[0] == '-' && line[1] == '-') {
      for (const auto& b : boundaries) {
        if (is_delimiter(line, b)) {
          size_t end = pos;
          if (end > begin && s[end - 1] == '\n') --end;
          if (end > begin && s[end - 1] == '\r') --end;
          return end;
        }
      }
    }
    pos = next;
  }
  return std::string_view::npos;
}

const std::string* find_param_in(const std::vector<Param>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return &p.value;
  return nullptr;
}

// What GMime makes of one Content-Type value: whether it opens a multipart (and with which
// boundary) or an embedded message.
struct GMimeType {
  bool multipart = false;
  bool message = false;
  std::string boundary;
};

bool contains_icase(std::string_view hay, std::string_view needle) {
  if (hay.size() < needle.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (text::ascii_iequals(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

GMimeType gmime_type(const std::string& value) {
  GMimeType t;
  // Only a value that names one of these types can open a container.
  if (!contains_icase(value, "multipart") && !contains_icase(value, "message")) return t;
  std::string v = detail::unfold(value);
  detail::gmime();
  GMimeContentType* ct = g_mime_content_type_parse(nullptr, v.c_str());
  if (!ct) return t;
  const char* type = g_mime_content_type_get_media_type(ct);
  const char* sub = g_mime_content_type_get_media_subtype(ct);
  if (type && text::ascii_iequals(type, "multipart")) {
    t.multipart = true;
    if (const char* b = g_mime_content_type_get_parameter(ct, "boundary")) t.boundary = b;
  } else if (type && text::ascii_iequals(type, "message") && sub) {
    // GMime parses these inline; counting more kinds than it does errs on the safe side.
    t.message = !text::ascii_iequals(sub, "partial") && !text::ascii_iequals(sub, "external-body");
  }
  g_object_unref(ct);
  return t;
}

// A cheap bound first: GMime nests one level per Content-Type field at most (two in a
// digest, whose parts default to embedded messages), and one part per delimiter line.
bool surely_within(std::string_view s, size_t max_depth, const Limits& limits) {
  size_t content_types = 0, dashes = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if ((c == 'c' || c == 'C') && s.size() - pos >= 12 &&
        text::ascii_iequals(s.substr(pos, 12), "content-type"))
      ++content_types;
    else if (c == '-' && pos + 1 < s.size() && s[pos + 1] == '-')
      ++dashes;
    const void* nl = std::memchr(s.data() + pos, '\n', s.size() - pos);
    if (!nl) break;
    pos = static_cast<size_t>(static_cast<const char*>(nl) - s.data()) + 1;
  }
  return 2 * content_types <= max_depth && dashes + 1 <= limits.max_parts;
}

// A linear look at the structure before GMime sees it, so that GMime's recursion never
// meets deeper nesting (or more parts) than allowed. It follows GMime's own reading where
// it matters (GMime's content type parser decides, the last Content-Type counts, lines
// without a colon are skipped, boundaries match strictly) and errs on the side of
// counting deeper.
Result<void> prescan(std::string_view s, size_t max_depth, const Limits& limits) {
  if (surely_within(s, max_depth, limits)) return ok();
  struct Frame {
    std::string boundary;  // empty for an embedded message
    bool digest = false;
  };
  std::vector<Frame> stack;
  size_t parts = 1;
  bool in_headers = true;
  bool default_message = false;
  bool in_content_type = false;
  bool have_content_type = false;
  std::string content_type;

  auto match = [&](std::string_view line, bool& close) -> int {
    if (line.size() < 3 || line[0] != '-' || line[1] != '-') return -1;
    for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i)
      if (!stack[i].boundary.empty() && is_delimiter(line, stack[i].boundary, &close)) return i;
    return -1;
  };

  size_t pos = 0;
  while (pos < s.size()) {
    size_t next;
    std::string_view line = line_at(s, pos, next);
    bool close = false;
    int idx = match(line, close);
    if (in_headers) {
      bool end_block = false;
      if (line.empty()) {
        end_block = true;
        pos = next;
      } else if (idx >= 0) {
        end_block = true;  // the boundary line is read again below
      } else {
        if (line[0] == ' ' || line[0] == '\t') {
          if (in_content_type) content_type += line;
        } else {
          size_t colon = line.find(':');
          in_content_type = false;
          if (colon != std::string_view::npos &&
              text::ascii_iequals(text::trim_ascii(line.substr(0, colon)), "content-type")) {
            in_content_type = true;
            have_content_type = true;
            content_type = std::string(line.substr(colon + 1));
          }
        }
        pos = next;
      }
      if (!end_block) continue;
      in_headers = false;
      in_content_type = false;
      GMimeType t;
      if (have_content_type)
        t = gmime_type(content_type);
      else
        t.message = default_message;
      if (t.multipart && !t.boundary.empty()) {
        std::string sub = detail::value_head(content_type);
        stack.push_back({t.boundary, sub == "multipart/digest"});
      } else if (t.message) {
        stack.push_back({});
        in_headers = true;
      }
      default_message = false;
      have_content_type = false;
      content_type.clear();
      if (stack.size() > max_depth)
        return fail(ParseError::TooDeep, "MIME structure nested too deeply");
      continue;
    }
    if (idx >= 0) {
      stack.resize(idx + 1);
      if (close) {
        stack.pop_back();
      } else {
        in_headers = true;
        default_message = stack.back().digest;
        if (++parts > limits.max_parts)
          return fail(ParseError::TooManyParts, "too many MIME parts");
      }
    }
    pos = next;
  }
  return ok();
}

// Where the header section that starts at `begin` ends (after its empty line).
size_t header_end(std::string_view s, size_t begin) {
  size_t pos = begin;
  while (pos < s.size()) {
    size_t next;
    if (line_at(s, pos, next).empty()) return next;
    pos = next;
  }
  return s.size();
}

struct Ctx {
  std::shared_ptr<const void> keep;
  std::string_view src;
  GByteArray* gbuf = nullptr;
  GMimeStream* stream = nullptr;
  const Limits* limits = nullptr;
  size_t parts = 0;
};

void add_headers(GMimeObject* o, std::vector<std::pair<int64_t, Header>>& out) {
  GMimeHeaderList* list = g_mime_object_get_header_list(o);
  if (!list) return;
  int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    Header hd;
    const char* name = g_mime_header_get_raw_name(h);
    if (!name) name = g_mime_header_get_name(h);
    hd.name = name ? std::string(text::trim_ascii(name)) : std::string();
    std::string_view v = g_mime_header_get_raw_value(h) ? g_mime_header_get_raw_value(h) : "";
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
      v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
      v.remove_suffix(1);
    hd.raw_value = std::string(v);
    out.emplace_back(g_mime_header_get_offset(h), std::move(hd));
  }
}

std::string read_stream(GMimeStream* st) {
  std::string out;
  g_mime_stream_reset(st);
  char buf[4096];
  while (true) {
    ssize_t n = g_mime_stream_read(st, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

struct TreeReader {
  static bool same_boundary(GMimeObject* content, const std::string& b) {
    if (!GMIME_IS_MULTIPART(content)) return false;
    GMimeContentType* gct = g_mime_object_get_content_type(content);
    const char* gb = gct ? g_mime_content_type_get_parameter(gct, "boundary") : nullptr;
    return gb && b == gb;
  }

  static Result<void> split_here(Ctx& c, unsigned depth, std::shared_ptr<const BoundaryList> outer,
                                 const std::string& boundary, Part& out) {
    out.kind = Part::Kind::Multipart;
    out.owned_body_.reset();
    if (!out.raw_begin_) return ok();
    std::string_view src = c.src;
    auto region = out.raw();
    if (!region) return ok();
    size_t region_end = static_cast<size_t>(region->data() - src.data()) + region->size();
    auto inner = std::make_shared<BoundaryList>();
    inner->push_back(boundary);
    inner->insert(inner->end(), outer->begin(), outer->end());
    // Child ranges between the delimiter lines of this boundary.
    std::vector<std::pair<size_t, size_t>> ranges;
    std::optional<size_t> child_begin;
    size_t pos = header_end(src, *out.raw_begin_);
    while (pos < region_end) {
      size_t next;
      std::string_view line = line_at(src.substr(0, region_end), pos, next);
      bool close = false;
      if (is_delimiter(line, boundary, &close)) {
        if (child_begin) {
          size_t end = pos;
          if (end > *child_begin && src[end - 1] == '\n') --end;
          if (end > *child_begin && src[end - 1] == '\r') --end;
          ranges.emplace_back(*child_begin, end);
        }
        child_begin.reset();
        if (close) break;
        child_begin = next;
      }
      pos = next;
    }
    if (child_begin) ranges.emplace_back(*child_begin, region_end);
    if (depth + 1 > c.limits->max_depth)
      return fail(ParseError::TooDeep, "MIME structure nested too deeply");
    for (const auto& [b, e] : ranges) {
      // GMime recurses into this part on its own: bound it first, as at the top.
      AV_CHECK(prescan(src.substr(b, e - b), c.limits->max_depth - depth - 1, *c.limits));
      GMimeStream* sub =
          g_mime_stream_substream(c.stream, static_cast<gint64>(b), static_cast<gint64>(e));
      GMimeParser* parser = g_mime_parser_new_with_stream(sub);
      g_mime_parser_set_persist_stream(parser, TRUE);
      GMimeObject* obj = g_mime_parser_construct_part(parser, nullptr);
      Result<void> r = ok();
      if (obj) {
        out.children.emplace_back();
        r = convert(obj, c, depth + 1, inner, out.children.back());
        g_object_unref(obj);
      }
      g_object_unref(parser);
      g_object_unref(sub);
      AV_CHECK(std::move(r));
    }
    return ok();
  }

  static Result<void> convert(GMimeObject* obj, Ctx& c, unsigned depth,
                              std::shared_ptr<const BoundaryList> outer, Part& out) {
    if (depth > c.limits->max_depth)
      return fail(ParseError::TooDeep, "MIME structure nested too deeply");
    if (++c.parts > c.limits->max_parts)
      return fail(ParseError::TooManyParts, "too many MIME parts");
    out.keep_ = c.keep;
    out.source_ = c.src;
    out.outer_boundaries_ = outer;

    std::vector<std::pair<int64_t, Header>> hs;
    GMimeObject* content = obj;
    if (GMIME_IS_MESSAGE(obj)) {
      add_headers(obj, hs);
      content = g_mime_message_get_mime_part(GMIME_MESSAGE(obj));
      if (content) add_headers(content, hs);
      // GMime keeps Content-* fields on the body part: restore the order of the source.
      if (!std::is_sorted(hs.begin(), hs.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; }))
        std::stable_sort(hs.begin(), hs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
      add_headers(obj, hs);
    }
    for (const auto& [off, h] : hs)
      if (off >= 0 && (!out.raw_begin_ || static_cast<size_t>(off) < *out.raw_begin_))
        out.raw_begin_ = static_cast<size_t>(off);
    out.headers.reserve(hs.size());
    for (auto& [off, h] : hs)
      out.headers.push_back(std::move(h));

    if (const Header* ct = find_last_header(out.headers, "content-type")) {
      out.content_type.mime = detail::value_head(ct->raw_value);
      out.content_type.params = detail::parse_params(ct->raw_value);
    } else if (content) {
      // No field: the default of the context (text/plain, or message/rfc822 in a digest).
      GMimeContentType* gct = g_mime_object_get_content_type(content);
      std::unique_ptr<char, GFree> m(gct ? g_mime_content_type_get_mime_type(gct) : nullptr);
      if (m) out.content_type.mime = text::ascii_lower(m.get());
    }
    if (const Header* cd = find_last_header(out.headers, "content-disposition")) {
      Disposition d;
      d.type = detail::value_head(cd->raw_value);
      d.params = detail::parse_params(cd->raw_value);
      out.disposition = std::move(d);
    }
    if (const Header* te = find_last_header(out.headers, "content-transfer-encoding"))
      out.transfer_encoding = text::ascii_lower(text::trim_ascii(detail::unfold(te->raw_value)));

    std::string_view src = c.src;
    if (!content) {
      out.owned_body_ = std::string();
    } else if (const std::string* b = out.content_type.param("boundary");
               b && !b->empty() && out.content_type.mime.starts_with("multipart") &&
               !same_boundary(content, *b)) {
      // GMime read the parameters differently (it stops at a parameter without a value,
      // such as the "protected" of signed mail) and did not split this multipart as the
      // field says: split it here and let GMime read each part.
      AV_CHECK(split_here(c, depth, outer, *b, out));
    } else if (GMIME_IS_MULTIPART(content)) {
      // GMime invents a boundary when asked for a missing one: read the field itself.
      if (out.content_type.mime.starts_with("multipart") && b && !b->empty()) {
        out.kind = Part::Kind::Multipart;
        auto inner = std::make_shared<BoundaryList>();
        inner->push_back(*b);
        inner->insert(inner->end(), outer->begin(), outer->end());
        int n = g_mime_multipart_get_count(GMIME_MULTIPART(content));
        out.children.resize(static_cast<size_t>(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
          AV_CHECK(convert(g_mime_multipart_get_part(GMIME_MULTIPART(content), i), c, depth + 1,
                           inner, out.children[static_cast<size_t>(i)]));
        }
      } else {
        // A multipart type without a boundary is a leaf: GMime read its body as prologue.
        const char* pro = g_mime_multipart_get_prologue(GMIME_MULTIPART(content));
        out.owned_body_ = pro ? std::string(pro) : std::string();
      }
    } else if (GMIME_IS_MESSAGE_PART(content)) {
      GMimeMessage* m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(content));
      if (m) {
        out.kind = Part::Kind::Message;
        auto inner = std::make_shared<Part>();
        AV_CHECK(convert(GMIME_OBJECT(m), c, depth + 1, outer, *inner));
        out.message = std::move(inner);
      } else {
        out.owned_body_ = std::string();
      }
    } else if (GMIME_IS_PART(content)) {
      GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(content));
      GMimeStream* st = w ? g_mime_data_wrapper_get_stream(w) : nullptr;
      if (!st) {
        out.owned_body_ = std::string();
      } else if (GMIME_IS_STREAM_MEM(st) && GMIME_STREAM_MEM(st)->buffer == c.gbuf &&
                 st->bound_start >= 0 && static_cast<size_t>(st->bound_start) <= src.size()) {
        size_t end = st->bound_end < 0 ? src.size() : static_cast<size_t>(st->bound_end);
        out.body_begin_ = static_cast<size_t>(st->bound_start);
        // GMime takes two bytes off before a boundary in a CR LF mail, also where the line
        // break there is a bare LF: find the end from the delimiter line itself.
        if (!outer->empty()) {
          size_t own = end_before_delimiter(src, out.body_begin_, out.body_begin_, *outer);
          if (own != std::string_view::npos) end = own;
        }
        out.body_end_ = std::clamp(end, out.body_begin_, src.size());
      } else {
        out.owned_body_ = read_stream(st);
      }
    } else {
      out.owned_body_ = std::string();
    }

    if (!out.raw_begin_ && !out.owned_body_ && out.kind == Part::Kind::Leaf) {
      // No header lines: the part starts with the empty line before its body.
      size_t b = out.body_begin_;
      if (b >= 2 && src[b - 1] == '\n' && src[b - 2] == '\r')
        b -= 2;
      else if (b >= 1 && src[b - 1] == '\n')
        b -= 1;
      out.raw_begin_ = b;
    }
    if (out.kind != Part::Kind::Leaf && out.raw_begin_) {
      out.body_begin_ = header_end(src, *out.raw_begin_);
      out.body_end_ = out.body_begin_;  // the end is found on request (see raw())
    }
    return ok();
  }
};

const std::string* ContentType::param(std::string_view name) const {
  return find_param_in(params, name);
}
const std::string* Disposition::param(std::string_view name) const {
  return find_param_in(params, name);
}

std::optional<std::string_view> Part::raw() const {
  if (!keep_ || !raw_begin_) return std::nullopt;
  std::string_view s = source_;
  size_t begin = std::min(*raw_begin_, s.size());
  if (outer_boundaries_ && !outer_boundaries_->empty() && begin < s.size()) {
    size_t first;
    line_at(s, begin, first);  // the part's own first line never closes it
    size_t end = end_before_delimiter(s, begin, first, *outer_boundaries_);
    if (end != std::string_view::npos) return s.substr(begin, end - begin);
  }
  return s.substr(begin);
}

std::string_view Part::encoded_body() const {
  if (owned_body_) return *owned_body_;
  if (!keep_) return {};
  if (kind != Kind::Leaf) {
    auto r = raw();
    if (!r || !raw_begin_) return {};
    size_t skip = std::min(body_begin_ - *raw_begin_, r->size());
    return r->substr(skip);
  }
  return source_.substr(body_begin_, body_end_ - body_begin_);
}

namespace {

GMimeContentEncoding encoding_of(const Part& p) {
  if (p.kind != Part::Kind::Leaf || p.transfer_encoding.empty())
    return GMIME_CONTENT_ENCODING_DEFAULT;
  detail::gmime();
  switch (GMimeContentEncoding e =
              g_mime_content_encoding_from_string(p.transfer_encoding.c_str())) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return e;
    default:
      return GMIME_CONTENT_ENCODING_DEFAULT;
  }
}

// The data lines of a uuencoded body: after its "begin" line and before its "end" line
// (the decoder reads every line it gets as data).
std::string_view uu_data(std::string_view enc) {
  size_t pos = 0;
  while (pos < enc.size()) {
    size_t next;
    std::string_view line = line_at(enc, pos, next);
    pos = next;
    if (line.starts_with("begin ")) {
      size_t start = pos;
      while (pos < enc.size()) {
        size_t end = pos;
        if (text::trim_ascii(line_at(enc, pos, next)) == "end")
          return enc.substr(start, end - start);
        pos = next;
      }
      return enc.substr(start);
    }
  }
  return enc;
}

template <class Out>
Out decode_body(std::string_view enc, GMimeContentEncoding e) {
  if (e == GMIME_CONTENT_ENCODING_UUENCODE) enc = uu_data(enc);
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, e);
  Out out(g_mime_encoding_outlen(&state, enc.size()) + 16, 0);
  size_t n =
      g_mime_encoding_flush(&state, enc.data(), enc.size(), reinterpret_cast<char*>(out.data()));
  out.resize(n);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> Part::bytes() const {
  std::string_view enc = encoded_body();
  GMimeContentEncoding e = encoding_of(*this);
  if (e == GMIME_CONTENT_ENCODING_DEFAULT) return std::vector<uint8_t>(enc.begin(), enc.end());
  return decode_body<std::vector<uint8_t>>(enc, e);
}

Result<std::string> Part::text() const {
  const std::string* cs = content_type.param("charset");
  std::string_view charset = cs ? std::string_view(*cs) : std::string_view();
  GMimeContentEncoding e = encoding_of(*this);
  if (e == GMIME_CONTENT_ENCODING_DEFAULT) return detail::to_utf8(encoded_body(), charset);
  return detail::to_utf8(decode_body<std::string>(encoded_body(), e), charset);
}

Result<Part> parse(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.max_bytes || bytes.size() > std::numeric_limits<guint>::max())
    return fail(ParseError::TooLarge,
                "mail of " + std::to_string(bytes.size()) + " bytes is larger than the limit");
  AV_CHECK(prescan(bytes, limits.max_depth, limits));
  detail::gmime();
  // One copy of the bytes, shared by GMime's stream and the parts.
  GByteArray* gbuf = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
  g_byte_array_append(gbuf, reinterpret_cast<const guint8*>(bytes.data()),
                      static_cast<guint>(bytes.size()));
  std::shared_ptr<const void> keep(gbuf, [](const void* a) {
    g_byte_array_unref(static_cast<GByteArray*>(const_cast<void*>(a)));
  });
  std::string_view src(reinterpret_cast<const char*>(gbuf->data), gbuf->len);
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(gbuf);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_persist_stream(parser, TRUE);
  // Default options for the structure; the layer's own options serve decoding.
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  Result<Part> result = fail(ParseError::Unparsable, "could not parse mail: no header section");
  if (msg) {
    Ctx c{keep, src, gbuf, stream, &limits, 0};
    Part top;
    auto r = TreeReader::convert(GMIME_OBJECT(msg), c, 0, std::make_shared<BoundaryList>(), top);
    if (r)
      result = std::move(top);
    else
      result = std::unexpected(std::move(r).error());
    g_object_unref(msg);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return result;
}

}  // namespace avelin::mime
