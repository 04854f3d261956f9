// Writing the row of an outgoing message: Message-ID, recipient of a one-to-one chat,
// promotion of an unannounced group, threading headers, an attached position, the timer,
// the stored text with the full text or HTML kept compressed beside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "chat/chat.hpp"
#include "message/message.hpp"

namespace avelin {

class Context;

// Writes the message into `chat`. With `update_msg_id` the row of that draft is rewritten
// when it still is a draft of this chat; otherwise (and when that row is gone or no longer
// a draft) a new row is inserted. Sets the message's id, chat, sender and Message-ID. True
// when a new row was inserted. It writes no setting: what a sent message makes of the
// account's settings (the map app) the sending paths do once the row exists.
Result<bool> prepare_msg_raw(Context& ctx, Chat& chat, Message& msg,
                             std::optional<MsgId> update_msg_id);

struct ParentHeaders {
  std::string rfc724_mid;
  std::string in_reply_to;
  std::string references;
};
// The newest message of the chat that a reply threads under: not hidden, fully downloaded,
// not an info line, incoming or outgoing in `min_out_state` or later.
Result<std::optional<ParentHeaders>> get_parent_mime_headers(const Context& ctx, ChatId chat_id,
                                                             MessageState min_out_state);

// The References value of a new message after `parent` (none: the message's own id): the
// parent's last two references and the parent itself. Empty pieces are dropped, so no
// empty id is ever written.
std::string new_references(const std::optional<ParentHeaders>& parent,
                           std::string_view own_rfc724_mid);

// The parameter text the row keeps. A sync message's items (the command's argument) travel
// only inside its queued mail, encrypted: they may hold passwords, and the row never has
// them in the clear.
std::string stored_params(const Message& msg);

// The text kept in `txt` and whether it was cut (a bot's texts stay whole).
Result<std::pair<std::string, bool>> stored_msg_text(const Context& ctx, std::string text);

}  // namespace avelin
