#include "util/file_names.hpp"

#include <vector>

namespace avelin::shell {

namespace {

// Splits at "/" and "\", without empty and "." pieces.
std::vector<std::string_view> pieces(std::string_view name) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      std::string_view c = name.substr(start, i - start);
      if (!c.empty() && c != ".") out.push_back(c);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::string quoted_path(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u{";
      if (c >= 16) out += hex[c >> 4];
      out += hex[c & 15];
      out += '}';
    } else {
      out += char(c);
    }
  }
  out += '"';
  return out;
}

bool has_parent_component(std::string_view name) {
  for (auto p : pieces(name))
    if (p == "..") return true;
  return false;
}

std::optional<std::string> final_file_name(std::string_view name) {
  auto ps = pieces(name);
  // A drive prefix ("C:") belongs to the first piece and is no name of its own.
  if (!ps.empty() && ps.front().size() >= 2 && ps.front()[1] == ':' &&
      ((ps.front()[0] | 0x20) >= 'a' && (ps.front()[0] | 0x20) <= 'z')) {
    ps.front().remove_prefix(2);
    if (ps.front().empty() || ps.front() == ".") ps.erase(ps.begin());
  }
  // A NUL ends the name for every system call, which would then name another file.
  if (ps.empty() || ps.back() == ".." || ps.back().find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(ps.back());
}

}  // namespace avelin::shell
