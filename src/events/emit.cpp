/*
 * Bundles the events that belong to one change, so that callers do not have to send each of them.
 * Changes to messages also refresh the chat list and the chat's entry in it.
 */
#include "events/emit.hpp"

#include "events/account_events.hpp"
#include "log/log.hpp"

namespace avelin {

void emit_msgs_changed(const Context& ctx, ChatId chat_id, MsgId msg_id) {
  // Unset ids are only logged; the events still go out.
  if (chat_id == ChatId{}) log_warn(ctx, "emit_msgs_changed: chat_id is unset.");
  if (msg_id == MsgId{}) log_warn(ctx, "emit_msgs_changed: msg_id is unset.");
  emit_account_event(ctx, event::MsgsChanged{chat_id, msg_id});
  emit_account_event(ctx, event::ChatlistChanged{});
  emit_account_event(ctx, event::ChatlistItemChanged{chat_id});
}

void emit_msgs_changed_without_msg_id(const Context& ctx, ChatId chat_id) {
  if (chat_id == ChatId{}) log_warn(ctx, "emit_msgs_changed_without_msg_id: chat_id is unset.");
  // The unset message id is intended here and stands for the chat as a whole, hence no warning
  // about it.
  emit_account_event(ctx, event::MsgsChanged{chat_id, {}});
  emit_account_event(ctx, event::ChatlistChanged{});
  emit_account_event(ctx, event::ChatlistItemChanged{chat_id});
}

void emit_chatlist_changed(const Context& ctx) {
  emit_account_event(ctx, event::ChatlistChanged{});
}

void emit_chatlist_item_changed(const Context& ctx, ChatId chat_id) {
  emit_account_event(ctx, event::ChatlistItemChanged{chat_id});
}

}  // namespace avelin
