/*
 * Joins an app message's realtime channel, then sends a hidden message into the app's chat. The
 * join comes first and stands even when the chat is not encrypted and nothing is sent.
 */
#include "peer_channels/advertise/advertise.hpp"

#include <boost/asio/awaitable.hpp>

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"

namespace avelin {

async::Task<std::optional<JoinNotification>> send_realtime_advertisement(Context& ctx, MsgId msg_id) {
  AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::WebxdcRealtimeEnabled));
  // Realtime being off is a success without a notification; get_or_init_peer_channels would return
  // an error instead.
  if (!enabled) co_return std::optional<JoinNotification>();
  AV_CO_TRY(auto pc, co_await get_or_init_peer_channels(ctx));
  AV_CO_TRY(auto joined, co_await join_realtime_channel(pc.channels(), ctx, msg_id));
  AV_CO_TRY(auto app, Message::load_from_db(ctx, msg_id));
  // The advertisement carries the user's IP addresses: only into chats that encrypt.
  AV_CO_TRY(auto chat, Chat::load_from_db(ctx, app.chat_id));
  AV_CO_TRY(bool encrypted, chat.is_encrypted(ctx));
  if (!encrypted) {
    log_warn(ctx, "Not advertising the realtime channel of " + msg_id_str(msg_id) +
                      ": its chat is not encrypted.");
    co_return joined;
  }
  Message ad = Message::create(Viewtype::Text);
  ad.hidden = true;
  ad.param.set_cmd(SystemMessage::IrohNodeAddr);
  ad.in_reply_to = app.rfc724_mid;
  // The message goes out even when joined is empty because the channel was joined before. If
  // sending fails, the caller gets the error but the channel stays joined.
  AV_CO_CHECK(co_await send_msg(ctx, app.chat_id, ad));
  log_info(ctx, std::string(kRealtimeLog) + "sent the advertisement of " + msg_id_str(msg_id));
  co_return joined;
}

}  // namespace avelin
