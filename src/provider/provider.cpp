#include "provider/provider.hpp"

#include <utility>

#include "base/unicode.hpp"

namespace avelin {

namespace {

const std::vector<Provider>& providers() {
  static const std::vector<Provider> table = {
      {"example.net",
       {{Protocol::Imap, Socket::Ssl, "imap.example.net", 993},
        {Protocol::Smtp, Socket::Ssl, "smtp.example.net", 465}},
       std::nullopt},
      {"example.org", {}, 30},
  };
  return table;
}

const std::vector<std::pair<std::string, std::string>>& domains() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"example.net", "example.net"},
      {"mail.example.net", "example.net"},
      {"example.org", "example.org"},
      {"*.example.org", "example.org"},
  };
  return table;
}

bool wildcard_match(std::string_view pattern, std::string_view s) {
  // Iterative '*' matching with backtracking to the last star.
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pattern.size() && pattern[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

const Provider* get_provider_by_domain(std::string_view domain) {
  std::string d = unicode::to_lower(domain);
  for (const auto& [pattern, id] : domains()) {
    bool hit = pattern.find('*') != std::string::npos ? wildcard_match(pattern, d) : pattern == d;
    if (hit) return get_provider_by_id(id);
  }
  return nullptr;
}

const Provider* get_provider_by_id(std::string_view id) {
  for (const auto& p : providers())
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace avelin
