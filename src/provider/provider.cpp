#include "provider/provider.hpp"

#include <unordered_map>

#include "base/unicode.hpp"

namespace avelin {

namespace {

// Built once, on first use; read-only afterwards.
const std::unordered_map<std::string_view, const Provider*>& build_provider_id_map() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const Provider*> m;
    for (const auto& p : provider_records())
      m.emplace(p.id, &p);
    return m;
  }();
  return map;
}

}  // namespace

const Provider* get_provider_by_domain(std::string_view domain) {
  const std::string d = unicode::to_lower(domain);
  for (const auto& [pattern, provider] : provider_domains()) {
    if (pattern.starts_with('*')) {
      if (d.ends_with(pattern.substr(1))) return provider;
    } else if (pattern == d) {
      return provider;
    }
  }
  return nullptr;
}

const Provider* get_provider_by_id(std::string_view id) {
  const auto& map = build_provider_id_map();
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace avelin
