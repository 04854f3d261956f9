/*
 * Reorders login candidates by the last successful connection recorded for their host, port and
 * protocol name.
 */
#include "net/candidates.hpp"

#include <algorithm>

namespace avelin::net {

Result<std::vector<ConfiguredServerLoginParam>> sort_candidates_by_history(
    const Context& context, std::vector<ConfiguredServerLoginParam> servers, std::string_view alpn) {
  std::vector<std::pair<int64_t, size_t>> keys;
  for (size_t i = 0; i < servers.size(); ++i) {
    const auto& c = servers[i].connection;
    AV_TRY(auto ts, load_last_connection_time(context, alpn, c.host, c.port, std::nullopt));
    // -1 puts servers without a record behind those with a timestamp of zero or more.
    keys.emplace_back(ts.value_or(-1), i);
  }
  // Sorting indices leaves servers in place until the end, where each entry is moved out exactly
  // once.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ConfiguredServerLoginParam> out;
  out.reserve(servers.size());
  for (const auto& [ts, i] : keys) out.push_back(std::move(servers[i]));
  return out;
}

}  // namespace avelin::net
