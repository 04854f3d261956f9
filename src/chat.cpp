/*
 * Tells whether a chat's stored parameters hold the key K; parameters that do not parse are an
 * error.
 */
#include "chat.hpp"

#include "context.hpp"
#include "param.hpp"

namespace avelin {

Result<bool> chat_is_self_talk(const Context& ctx, ChatId chat_id) {
  AV_TRY(auto param,
         ctx.sql.query_value<std::string>("SELECT param FROM chats WHERE id=?", {chat_id}));
  if (!param) return false;
  AV_TRY(auto params, Params::from_str(*param));
  return params.get('K').has_value();
}

}  // namespace avelin
