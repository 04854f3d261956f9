/*
 * Takes an app's own update through a fixed chain: parse, load the message, check the chat, set a
 * uid, check the size, apply locally, then queue and wake the SMTP side. The map's message leaves
 * the chain right after loading and goes to apply_maps_action. A step that fails ends the task
 * with its error, and the checks come before applying, so an update they refuse is not stored.
 */
#include "webxdc/integration/send_update.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_types.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "scheduler/scheduler.hpp"
#include "tools/text_tools.hpp"
#include "webxdc/integration/maps.hpp"
#include "webxdc/status_apply.hpp"
#include "webxdc/status_queue.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

async::Task<void> send_webxdc_status_update_json(Context& ctx, MsgId instance,
                                                 std::string_view json) {
  auto item = StatusUpdateItem::deserialize(json);
  if (!item)
    co_return std::unexpected(std::move(item).error().context(
        "Failed to parse webxdc update item from " + std::string(json)));
  co_return co_await send_webxdc_status_update(ctx, instance, std::move(*item));
}

async::Task<void> send_webxdc_status_update(Context& ctx, MsgId instance, StatusUpdateItem item) {
  const std::string id = msg_id_str(instance);
  auto loaded = Message::load_from_db(ctx, instance);
  if (!loaded)
    co_return std::unexpected(
        std::move(loaded).error().context("Failed to load message " + id + " from the database"));
  const Message msg = std::move(*loaded);
  if (msg.viewtype != Viewtype::Webxdc)
    co_return fail("send_webxdc_status_update: message " + id + " is not a webxdc message, but a " +
                   std::string(viewtype_name(msg.viewtype)) + " message.");
  // Comes before the chat and size checks: the map's update is neither stored nor queued as a
  // status update, and apply_maps_action picks its own chat.
  if (msg.param.get_int(Param::NoRecipientsSwitch))
    co_return co_await apply_maps_action(ctx, msg, item.payload);
  auto chat = Chat::load_from_db(ctx, msg.chat_id);
  if (!chat)
    co_return std::unexpected(std::move(chat).error().context(
        "Failed to load chat " + chat_id_str(msg.chat_id) + " from the database"));
  // Two layers: the check itself may fail, or it succeeds and may hold a reason against sending.
  auto reason = chat->why_cant_send(ctx);
  if (!reason)
    co_return std::unexpected(std::move(reason).error().context(
        "Failed to check if webxdc update can be sent to chat " + chat_id_str(msg.chat_id)));
  if (*reason)
    co_return fail("Cannot send to " + chat_id_str(msg.chat_id) + ": " +
                   std::string(cant_send_reason_text(**reason)) + ".");
  // A uid given by the app is overwritten, and before the size is taken, since the uid is part of
  // the serialized record.
  item.uid = create_random_id();
  // The app is told the limit; an app that ignores it must not make mail nobody can take.
  const size_t size = item.serialize().size();
  if (size > kWebxdcSendUpdateMaxSize)
    co_return fail("Status update of " + std::to_string(size) + " bytes is larger than " +
                   std::to_string(kWebxdcSendUpdateMaxSize) + " bytes, the largest an app may send.");
  // In these three states the update is applied but not queued.
  const bool send_now = msg.state != MessageState::Undefined &&
                        msg.state != MessageState::OutPreparing &&
                        msg.state != MessageState::OutDraft;
  const int64_t timestamp = ctx.create_smeared_timestamp();
  auto applied = co_await apply_status_update(ctx, msg, item, timestamp, send_now, kSelfContactId);
  if (!applied)
    co_return std::unexpected(std::move(applied).error().context("Failed to create status update"));
  // An empty result means that no record was made, which for a fresh uid is treated as a clash.
  if (!*applied) co_return fail("Duplicate status update UID was generated");
  if (send_now) {
    auto queued = queue_own_status_update(ctx, instance, **applied);
    if (!queued)
      co_return std::unexpected(
          std::move(queued).error().context("Failed to insert webxdc update into SMTP queue"));
    ctx.scheduler().interrupt_smtp();
  }
  co_return ok();
}

}  // namespace avelin
