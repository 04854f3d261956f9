/*
 * Records which app message is the account's map and which chat that map is pointed at. Sending a
 * qualifying app stores its message id in the config; a later init call obtains the id, checks
 * that it still leads to an app message, and writes the wanted chat into that message's
 * parameters. The logging app has its own path and shares only the chat-with-oneself condition.
 */
#include "webxdc/maps_register.hpp"

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "context/debug_logging.hpp"
#include "message/message.hpp"
#include "webxdc/webxdc_archive.hpp"
#include "webxdc/webxdc_info.hpp"
#include "webxdc/webxdc_manifest.hpp"

namespace avelin {

Result<void> register_maps_integration(Context& ctx, Message& msg) {
  if (msg.viewtype != Viewtype::Webxdc) return ok();
  // A message already carrying the switch skips these checks; the archive is opened only in the
  // chat with oneself.
  if (!msg.param.get_int(Param::NoRecipientsSwitch)) {
    AV_TRY(bool self_talk, chat_is_self_talk(ctx, msg.chat_id));
    if (!self_talk) return ok();
    AV_TRY(auto archive, get_webxdc_archive(ctx, msg));
    if (read_webxdc_manifest(archive).request_integration != "map") return ok();
    AV_TRY(bool own, is_own_map_archive(ctx, msg));
    if (!own) return ok();
    msg.param.set_int(Param::NoRecipientsSwitch, 1);
    AV_CHECK(msg.update_param(ctx));
  }
  // Overwrites the id of an earlier map, so the last one sent wins.
  return ctx.set_config(Config::WebxdcIntegration, std::to_string(id_value(msg.id)));
}

Result<void> maybe_set_logging_xdc(Context& ctx, uint32_t viewtype, ChatId chat_id,
                                   std::optional<std::string_view> filename, MsgId msg_id) {
  if (viewtype != 80 || !filename || !filename->starts_with("debug_logging") ||
      !filename->ends_with(".xdc"))
    return ok();
  AV_TRY(bool self_talk, chat_is_self_talk(ctx, chat_id));
  if (!self_talk) return ok();
  return set_debug_logging_xdc(ctx, msg_id);
}

Result<std::optional<MsgId>> init_webxdc_integration(Context& ctx, std::optional<ChatId> chat) {
  AV_TRY(auto id, webxdc_integration_id(ctx));
  if (!id || msg_id_is_special(MsgId{*id})) return std::optional<MsgId>();
  AV_TRY(auto msg, Message::load_from_db_optional(ctx, MsgId{*id}));
  if (!msg || msg->viewtype != Viewtype::Webxdc) return std::optional<MsgId>();
  const int32_t wanted = static_cast<int32_t>(id_value(chat.value_or(ChatId{})));
  // Writes only on a change, so repeated calls for one chat leave the row alone.
  if (msg->param.get_int(Param::WebxdcSwitch) != wanted) {
    msg->param.set_int(Param::WebxdcSwitch, wanted);
    AV_CHECK(msg->update_param(ctx));
  }
  return std::optional<MsgId>(msg->id);
}

}  // namespace avelin
