// Saving messages into the chat with oneself ("saved messages"), on this device and, through
// sync items, on the user's other devices.
#pragma once

#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// Copies the message into the saved-messages chat as a new message with the Message-ID
// `dest_mid`, showing the time the original was sent; fails with "message already saved."
// for a message that is itself a saved copy. Emits the change events of both chats.
Result<MsgId> save_copy_in_self_talk(Context& ctx, MsgId src, std::string_view dest_mid);

// The user's action: saves each message and tells the other devices to save it too.
Result<void> save_msgs(Context& ctx, const std::vector<MsgId>& ids);

}  // namespace avelin
