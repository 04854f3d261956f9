// Chats (first version: what the debug-logging app needs).
#pragma once

#include "base/error.hpp"
#include "events/events.hpp"

namespace avelin {
class Context;
// Whether the chat is the user's chat with themself (parameter "K" present).
Result<bool> chat_is_self_talk(const Context& ctx, ChatId chat_id);
}  // namespace avelin
