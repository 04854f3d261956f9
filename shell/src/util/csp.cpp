#include "util/csp.hpp"

namespace avelin::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

Csp parse_csp(std::string_view text) {
  Csp out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';') {
      auto w = words(text.substr(start, i - start));
      if (!w.empty()) out.emplace_back(w.front(), std::vector<std::string>(w.begin() + 1, w.end()));
      start = i + 1;
    }
  }
  return out;
}

std::string csp_text(const Csp& csp) {
  std::string out;
  for (const auto& [name, sources] : csp) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

Result<Csp> add_localhost_sources_to_csp(Csp csp) {
  for (auto& [name, sources] : csp) {
    std::vector<std::string> schemes;
    for (const auto& s : sources) {
      if (ends_with(s, ":") && s != "blob:" && s != "data:") schemes.push_back(s);
      if (ends_with(s, ".localhost"))
        return fail("invalid source found in key " + name + ": " + s +
                    " - localhost sources for windows are added automatically and only on window");
    }
    for (const auto& s : schemes) sources.push_back("http://" + s.substr(0, s.size() - 1) + ".localhost");
  }
  return csp;
}

}  // namespace avelin::shell
