// The usual groups of change events around messages and chats (first version; the events
// module takes them over).
#pragma once

#include "context.hpp"

namespace avelin {

void emit_msgs_changed(const Context& ctx, ChatId chat_id, MsgId msg_id);
void emit_msgs_changed_without_msg_id(const Context& ctx, ChatId chat_id);
void emit_msgs_changed_without_ids(const Context& ctx);
void emit_chatlist_changed(const Context& ctx);
void emit_chatlist_item_changed(const Context& ctx, ChatId chat_id);

}  // namespace avelin
