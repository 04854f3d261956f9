#include "webxdc/status_receive.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_types.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "webxdc/status_apply.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

namespace {

void announce_stored(const Context& ctx, const Message& instance,
                     const std::vector<std::optional<StatusUpdateSerial>>& serials) {
  if (instance.viewtype != Viewtype::Webxdc) return;
  for (const auto& s : serials)
    if (s) ctx.emit_event(event::WebxdcStatusUpdate{instance.id, *s});
}

}  // namespace

async::Task<void> receive_status_update(Context& ctx, ContactId from_id, bool from_own_device,
                                        const Message& instance, int64_t timestamp,
                                        bool can_info_msg, std::string_view json) {
  const ChatId chat = instance.chat_id;
  if (!(from_id == kSelfContactId && from_own_device)) {
    AV_CO_TRY(bool member, is_contact_in_chat(ctx, chat, from_id));
    if (!member) {
      AV_CO_TRY(auto type, ctx.sql.query_value<int64_t>("SELECT type FROM chats WHERE id=?", {chat}));
      if (!type) co_return fail("Chat type for chat " + chat_id_str(chat) + " not found");
      if (*type != static_cast<int64_t>(Chattype::Mailinglist))
        co_return fail("receive_status_update: status sender " + contact_id_str(from_id) +
                       " is not a member of chat " + chat_id_str(chat));
    }
  }
  AV_CO_TRY(auto items, parse_status_updates(json));
  // Records that do nothing but get stored and announced are stored together, a run in one
  // transaction; the others go through the whole application one by one, in file order.
  std::vector<StoredStatusUpdate> run;
  auto store_run = [&]() -> Result<void> {
    if (run.empty()) return ok();
    auto serials = insert_status_update_records(ctx, instance.id, run, timestamp);
    if (!serials) {
      // Nothing of the run is stored: store it record by record, so that the records before
      // the failing one stay stored, as when each is applied alone.
      serials.emplace();
      for (const auto& r : run) {
        auto one = insert_status_update_records(ctx, instance.id, {&r, 1}, timestamp);
        if (!one) {
          announce_stored(ctx, instance, *serials);
          run.clear();
          return std::unexpected(std::move(one).error());
        }
        serials->push_back(one->front());
      }
    }
    announce_stored(ctx, instance, *serials);
    run.clear();
    return ok();
  };
  for (auto& item : items) {
    // Measured as stored, which is what an app's own update is held to as well.
    std::string text = item.serialize();
    if (text.size() > kWebxdcSendUpdateMaxSize) {
      log_warn(ctx, "Skipping a status update of " + std::to_string(text.size()) + " bytes for " +
                        msg_id_str(instance.id) + ", more than an app may send.");
      continue;
    }
    if (status_update_only_stored(item, can_info_msg, from_id)) {
      run.push_back({std::move(text), std::move(item.uid)});
      continue;
    }
    AV_CO_CHECK(store_run());
    AV_CO_CHECK(co_await apply_status_update(ctx, instance, item, timestamp, can_info_msg, from_id));
  }
  AV_CO_CHECK(store_run());
  co_return ok();
}

}  // namespace avelin
