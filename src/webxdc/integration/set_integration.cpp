/*
 * Fills in the map's message before send_msg takes it, and ends with the error of the first step
 * that fails.
 */
#include "webxdc/integration/set_integration.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"

namespace avelin {

async::Task<void> set_webxdc_integration(Context& ctx, const std::filesystem::path& file) {
  AV_CO_TRY(ChatId chat, create_chat_for_contact(ctx, kSelfContactId));
  Message msg = Message::create(Viewtype::Webxdc);
  AV_CO_CHECK(msg.set_file_from_path(ctx, file, std::nullopt));
  msg.param.remove(Param::MimeType);
  msg.hidden = true;
  // By this flag later reads and sends of the app take the map's path.
  msg.param.set_int(Param::NoRecipientsSwitch, 1);
  msg.param.set_int(Param::GuaranteeE2ee, 1);
  AV_CO_CHECK(co_await send_msg(ctx, chat, msg));
  co_return ok();
}

}  // namespace avelin
