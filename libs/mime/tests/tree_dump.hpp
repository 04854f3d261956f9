// Test helper: a compact text form of a parsed tree, so that tests compare whole trees.
#pragma once

#include <string>

#include "base/text.hpp"
#include "mime/parser.hpp"

namespace avelin::mime::testing {

inline std::string show_params(const std::vector<Param>& ps) {
  std::string s;
  for (const auto& p : ps)
    s += " " + p.name + "=" + text::quoted(p.value);
  return s;
}

// One line per part; leaves show their text (text/* types) or their byte count.
inline void dump(const Part& p, int depth, std::string& out) {
  out += std::string(depth * 2, ' ') + p.content_type.mime + show_params(p.content_type.params);
  if (p.disposition) out += " [" + p.disposition->type + show_params(p.disposition->params) + "]";
  switch (p.kind) {
    case Part::Kind::Multipart:
      out += "\n";
      for (const auto& c : p.children)
        dump(c, depth + 1, out);
      break;
    case Part::Kind::Message:
      out += " (message)\n";
      dump(*p.message, depth + 1, out);
      break;
    case Part::Kind::Leaf: {
      if (p.content_type.mime.starts_with("text/")) {
        auto t = p.text();
        out += " text=" + (t ? text::quoted(*t) : "error");
      } else {
        auto b = p.bytes();
        out += " bytes=" + (b ? std::to_string(b->size()) : "error");
      }
      out += "\n";
      break;
    }
  }
}

inline std::string dump(const Part& p) {
  std::string out;
  dump(p, 0, out);
  return out;
}

}  // namespace avelin::mime::testing
