/*
 * Reads chat list rows, whose columns must come in the order the queries in chatlist.cpp select
 * them, and single values from a message's or chat's params.
 */
#include "chatlist/rows.hpp"

namespace avelin {

// A missing value and a stored 0 give the same empty result.
std::optional<uint32_t> params_key2_nonzero(const Params& params) {
  auto v = params.get_int(Param::WebxdcSwitch);
  if (!v || *v == 0) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<std::string> params_get_key_e(const Params& params) {
  return params.get(Param::Arg);
}

Result<std::pair<ChatId, std::optional<MsgId>>> read_chatlist_entry_row(const Row& row) {
  AV_TRY(ChatId chat, row.get<ChatId>(0));
  AV_TRY(auto msg, row.get<std::optional<MsgId>>(1));
  return std::pair{chat, msg};
}

// An empty optional is not an error: it tells the caller to leave this chat out.
Result<std::optional<std::pair<ChatId, std::optional<MsgId>>>> read_writable_chatlist_entry_row(
    const Row& row) {
  AV_TRY(ChatId chat, row.get<ChatId>(0));
  AV_TRY(int64_t type, row.get<int64_t>(1));
  AV_TRY(std::string param, row.get<std::string>(2));
  AV_TRY(auto msg, row.get<std::optional<MsgId>>(3));
  if (type == 140) {
    auto p = Params::from_str(param);
    auto list_post = p ? p->get(Param::ListPost) : std::nullopt;
    if (!list_post || list_post->empty()) return std::nullopt;
  }
  return std::optional(std::pair{chat, msg});
}

}  // namespace avelin
