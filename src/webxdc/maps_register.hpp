// Which app instance is the account's map: recorded when it is sent, pointed at a chat by
// the user interface; and which is the logging app (see "context/debug_logging.hpp").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
class Message;

// Run by the sending pipeline for each outgoing app once its row is written: an app
// marked as the map (installed as such) becomes `webxdc_integration`; so does the
// program's own map app (known by its archive's digest) sent to the chat with oneself.
// Any other app asking to be the map stays an ordinary app: a stranger's app must not get
// the map's internet access and every chat's locations.
Result<void> register_maps_integration(Context& ctx, Message& msg);

// Registers the logging app when the message qualifies (view type 80, file name
// "debug_logging*.xdc", chat with oneself).
Result<void> maybe_set_logging_xdc(Context& ctx, uint32_t viewtype, ChatId chat_id,
                                   std::optional<std::string_view> filename, MsgId msg_id);

// Points the map at the chat (none: all chats) and gives its message id; none when no
// app is the map.
Result<std::optional<MsgId>> init_webxdc_integration(Context& ctx, std::optional<ChatId> chat);

}  // namespace avelin
