// Content-Type and Content-Disposition parameters (RFC 2045, RFC 2231, and RFC 2047
// words inside quoted values as many writers put them).
#include <gmime/gmime.h>

#include <algorithm>
#include <map>

#include "base/text.hpp"
#include "mime/internal.hpp"

namespace avelin::mime::detail {
namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct RawParam {
  std::string name;  // lower case, as written (with any '*' parts)
  std::string value;
  size_t order;
};

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2231 percent-decoding; false when an escape is broken.
bool percent_decode(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      int h = hex_val(s[i + 1]), l = hex_val(s[i + 2]);
      if (h < 0 || l < 0) return false;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

// Past a comment "(...)" at `i` (nested comments and backslash escapes allowed; an
// unclosed one runs to the end).
size_t skip_comment(std::string_view v, size_t i) {
  int depth = 0;
  for (; i < v.size(); ++i) {
    if (v[i] == '\\') {
      ++i;
    } else if (v[i] == '(') {
      ++depth;
    } else if (v[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return v.size();
}

// Past white space and comments.
size_t skip_cfws(std::string_view v, size_t i) {
  while (i < v.size()) {
    if (is_ws(v[i]))
      ++i;
    else if (v[i] == '(')
      i = skip_comment(v, i);
    else
      break;
  }
  return i;
}

std::string decode_plain_value(std::string_view v) {
  if (v.find("=?") != std::string_view::npos) return decode_header_text(v);
  return guess_to_utf8(v);
}

}  // namespace

std::string value_head(std::string_view value) {
  std::string_view head = value.substr(0, value.find_first_of(";("));
  return text::ascii_lower(text::trim_ascii(unfold(head)));
}

std::vector<Param> parse_params(std::string_view value) {
  std::vector<RawParam> raw;
  size_t i = value.find(';');
  if (i == std::string_view::npos) return {};
  while (i < value.size()) {
    // At a ';' (or at junk that we skip up to the next one).
    if (value[i] != ';') {
      size_t next = value.find(';', i);
      if (next == std::string_view::npos) break;
      i = next;
    }
    i = skip_cfws(value, i + 1);
    size_t ns = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';' && value[i] != '(' &&
           !is_ws(value[i]))
      ++i;
    std::string name = text::ascii_lower(value.substr(ns, i - ns));
    i = skip_cfws(value, i);
    if (name.empty() || i >= value.size() || value[i] != '=') continue;
    i = skip_cfws(value, i + 1);
    std::string v;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        char c = value[i++];
        if (c == '\\' && i < value.size()) c = value[i++];
        if (c == '\r' || c == '\n') continue;  // folding inside the quotes
        v += c;
      }
      if (i < value.size()) ++i;  // closing quote
      i = skip_cfws(value, i);
    } else {
      // Up to the next ';'; a comment after white space is dropped, while a '(' inside a
      // word stays (unquoted file names such as "report(1).pdf" are common).
      std::string raw_value;
      while (i < value.size() && value[i] != ';') {
        if (value[i] == '(' && !raw_value.empty() && is_ws(raw_value.back())) {
          i = skip_comment(value, i);
          continue;
        }
        raw_value += value[i++];
      }
      v = std::string(text::trim_ascii(unfold(raw_value)));
    }
    raw.push_back({std::move(name), std::move(v), raw.size()});
  }

  // Collect RFC 2231 forms by base name: "name*" (encoded), "name*N" and "name*N*"
  // (continuations).
  struct Segment {
    int index;
    bool encoded;
    std::string value;
  };
  struct Extended {
    size_t order;
    std::vector<Segment> segments;
    std::string raw_name;  // the name as written of the first segment
  };
  std::map<std::string, Extended> extended;
  std::vector<Param> out;
  std::vector<std::pair<size_t, Param>> plain;
  for (auto& p : raw) {
    size_t star = p.name.find('*');
    if (star == std::string::npos) {
      plain.push_back({p.order, Param{p.name, decode_plain_value(p.value)}});
      continue;
    }
    std::string base = p.name.substr(0, star);
    std::string_view rest = std::string_view(p.name).substr(star + 1);
    Segment seg{0, false, p.value};
    if (rest.empty()) {
      seg.encoded = true;
    } else {
      bool enc = rest.back() == '*';
      if (enc) rest.remove_suffix(1);
      auto n = text::parse_int<int>(rest);
      if (!n || *n < 0 || *n > 999) {
        plain.push_back({p.order, Param{p.name, p.value}});
        continue;
      }
      seg.index = *n;
      seg.encoded = enc;
    }
    auto [it, fresh] = extended.try_emplace(base, Extended{p.order, {}, p.name});
    it->second.segments.push_back(std::move(seg));
  }

  std::vector<std::pair<size_t, Param>> decoded;
  for (auto& [base, ext] : extended) {
    auto& segs = ext.segments;
    std::stable_sort(segs.begin(), segs.end(),
                     [](const Segment& a, const Segment& b) { return a.index < b.index; });
    std::string charset;
    std::string bytes;
    bool ok = true;
    bool any_encoded = false;
    for (size_t k = 0; k < segs.size() && ok; ++k) {
      std::string_view v = segs[k].value;
      if (segs[k].encoded) {
        any_encoded = true;
        if (k == 0) {
          size_t a1 = v.find('\'');
          size_t a2 = a1 == std::string_view::npos ? a1 : v.find('\'', a1 + 1);
          if (a2 == std::string_view::npos) {
            ok = false;
            break;
          }
          charset = std::string(v.substr(0, a1));
          v = v.substr(a2 + 1);
        }
        ok = percent_decode(v, bytes);
      } else {
        bytes += v;
      }
    }
    std::string raw_joined;
    for (auto& s : segs)
      raw_joined += s.value;
    if (!ok) {
      // Keep what was sent, under the starred name, for the caller to judge.
      decoded.push_back({ext.order, Param{base + "*", raw_joined}});
      continue;
    }
    std::string value = any_encoded ? to_utf8(bytes, charset) : decode_plain_value(bytes);
    decoded.push_back({ext.order, Param{base, std::move(value)}});
  }

  // An RFC 2231 value replaces a plain one of the same name; otherwise the first of a
  // name wins. Order of first appearance is kept.
  std::vector<std::pair<size_t, Param>> all;
  for (auto& d : decoded)
    all.push_back(std::move(d));
  for (auto& p : plain) {
    bool shadowed = std::any_of(all.begin(), all.end(),
                                [&](const auto& e) { return e.second.name == p.second.name; });
    if (!shadowed) all.push_back(std::move(p));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(all.size());
  for (auto& [order, p] : all)
    out.push_back(std::move(p));
  return out;
}

}  // namespace avelin::mime::detail
