// Writing an outgoing message into a chat (interim: stores the outgoing row after the
// sending-permission check and queues no network job; the sending pipeline replaces it).
#pragma once

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

class Context;

// Fails with "Cannot send to <chat>: <reason>" when the chat refuses the message.
Result<MsgId> send_msg(const Context& ctx, ChatId chat_id, Message& msg);
// Moves the message's file ("f") into the blob folder when it lies elsewhere.
Result<void> prepare_msg_blob(const Context& ctx, Message& msg);

}  // namespace avelin
