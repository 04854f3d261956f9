#include "webxdc/status_receive.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_types.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "webxdc/status_apply.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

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
  for (const auto& item : items) {
    // Measured as stored, which is what an app's own update is held to as well.
    const size_t size = item.serialize().size();
    if (size > kWebxdcSendUpdateMaxSize) {
      log_warn(ctx, "Skipping a status update of " + std::to_string(size) + " bytes for " +
                        msg_id_str(instance.id) + ", more than an app may send.");
      continue;
    }
    AV_CO_CHECK(co_await apply_status_update(ctx, instance, item, timestamp, can_info_msg, from_id));
  }
  co_return ok();
}

}  // namespace avelin
