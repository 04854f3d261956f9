// The usual groups of change events.
#pragma once

#include "events/events.hpp"

namespace avelin {
class Context;
// MsgsChanged, ChatlistChanged, ChatlistItemChanged; warns first about an unset id.
void emit_msgs_changed(const Context& ctx, ChatId chat_id, MsgId msg_id);
void emit_msgs_changed_without_msg_id(const Context& ctx, ChatId chat_id);
void emit_chatlist_changed(const Context& ctx);
void emit_chatlist_item_changed(const Context& ctx, ChatId chat_id);
}  // namespace avelin
