#include "reaction/reaction.hpp"

#include <algorithm>
#include <map>

#include "context/context.hpp"

namespace avelin {

std::string Reactions::to_string() const {
  std::string out;
  for (const auto& [r, n] : counts) {
    if (!out.empty()) out += ' ';
    out += r + std::to_string(n);
  }
  return out;
}

Result<Reactions> get_msg_reactions(const Context& ctx, MsgId id) {
  AV_TRY(auto sid, msg_id_sql(id));
  AV_TRY(auto rows, ctx.sql.query_list("SELECT reaction FROM reactions WHERE msg_id=?", {sid},
                                       [](const Row& r) { return r.get<std::string>(0); }));
  std::map<std::string, size_t> counts;
  for (const auto& text : rows) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) ++counts[text.substr(pos, end - pos)];
      pos = end + 1;
    }
  }
  Reactions out;
  out.counts.assign(counts.begin(), counts.end());
  std::stable_sort(out.counts.begin(), out.counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace avelin
