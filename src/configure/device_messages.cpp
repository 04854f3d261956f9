/*
 * Seeds an account's self chat and device chat in one pass, leaving at the first step that fails;
 * a config flag, not a look at the chat itself, tells whether the self chat was already handled.
 */
#include "configure/device_messages.hpp"

#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "chat/chat_info.hpp"
#include "configure/welcome_image.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "stock_str/stock_context.hpp"

namespace avelin {

Result<void> add_configure_device_messages(Context& ctx) {
  AV_TRY(bool bot, ctx.get_config_bool(Config::Bot));
  if (bot) return ok();
  AV_TRY(auto added, ctx.sql.get_raw_config_int("self-chat-added"));
  // An unset value counts as 0, so a fresh account enters the branch and one with a positive value
  // skips it.
  if (added.value_or(0) <= 0) {
    // Noted first: a user who deletes the self chat later does not get it back.
    AV_CHECK(ctx.sql.set_raw_config_bool("self-chat-added", true));
    AV_CHECK(create_chat_for_contact(ctx, kSelfContactId));
  }
  AV_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(ctx, welcome_image(),
                                                                  "welcome.jpg"));
  Message image = Message::create(Viewtype::Image);
  // File refers to the stored blob by the name as_name gives, while Filename is a fixed name of
  // its own, so the two need not match.
  image.param.set(Param::File, blob.as_name());
  image.param.set(Param::Filename, "welcome-image.jpg");
  AV_CHECK(add_device_msg(ctx, std::string("core-welcome-image"), &image));
  Message text = Message::new_text(stock_translated(ctx, StockMessage::WelcomeMessage));
  AV_CHECK(add_device_msg(ctx, std::string("core-welcome"), &text));
  return ok();
}

}  // namespace avelin
