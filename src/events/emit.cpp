#include "events/emit.hpp"

#include "context/context.hpp"
#include "log/log.hpp"

namespace avelin {

void emit_msgs_changed(const Context& ctx, ChatId chat_id, MsgId msg_id) {
  if (chat_id == ChatId{}) log_warn(ctx, "emit_msgs_changed: chat_id is unset.");
  if (msg_id == MsgId{}) log_warn(ctx, "emit_msgs_changed: msg_id is unset.");
  ctx.emit_event(event::MsgsChanged{chat_id, msg_id});
  ctx.emit_event(event::ChatlistChanged{});
  ctx.emit_event(event::ChatlistItemChanged{chat_id});
}

void emit_msgs_changed_without_msg_id(const Context& ctx, ChatId chat_id) {
  if (chat_id == ChatId{}) log_warn(ctx, "emit_msgs_changed_without_msg_id: chat_id is unset.");
  ctx.emit_event(event::MsgsChanged{chat_id, {}});
  ctx.emit_event(event::ChatlistChanged{});
  ctx.emit_event(event::ChatlistItemChanged{chat_id});
}

void emit_chatlist_changed(const Context& ctx) {
  ctx.emit_event(event::ChatlistChanged{});
}

void emit_chatlist_item_changed(const Context& ctx, ChatId chat_id) {
  ctx.emit_event(event::ChatlistItemChanged{chat_id});
}

}  // namespace avelin
