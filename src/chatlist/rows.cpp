#include "chatlist/rows.hpp"

namespace avelin {

std::optional<uint32_t> params_key2_nonzero(const Params& params) {
  auto v = params.get_int(Param::WebxdcSwitch);
  if (!v || *v == 0) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<std::string> params_get_key_e(const Params& params) {
  return params.get(Param::Arg);
}

Result<std::pair<uint32_t, std::optional<uint32_t>>> read_chatlist_entry_row(const Row& row) {
  AV_TRY(uint32_t chat, row.get<uint32_t>(0));
  AV_TRY(auto msg, row.get<std::optional<uint32_t>>(1));
  return std::pair{chat, msg};
}

Result<std::optional<std::pair<uint32_t, std::optional<uint32_t>>>>
read_writable_chatlist_entry_row(const Row& row) {
  AV_TRY(uint32_t chat, row.get<uint32_t>(0));
  AV_TRY(int64_t type, row.get<int64_t>(1));
  AV_TRY(std::string param, row.get<std::string>(2));
  AV_TRY(auto msg, row.get<std::optional<uint32_t>>(3));
  if (type == 140) {
    auto p = Params::from_str(param);
    auto list_post = p ? p->get(Param::ListPost) : std::nullopt;
    if (!list_post || list_post->empty()) return std::nullopt;
  }
  return std::optional(std::pair{chat, msg});
}

Result<uint32_t> read_msg_id_row(const Row& row) {
  return row.get<uint32_t>(0);
}

}  // namespace avelin
