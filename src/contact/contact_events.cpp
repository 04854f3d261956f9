/*
 * Reports contact changes as events, reading configuration or the contact's chat first where the
 * event depends on it.
 */
#include "contact/contact_events.hpp"

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "log/log.hpp"

namespace avelin {

Result<void> emit_location_changed(const Context& ctx, std::optional<ContactId> contact_id) {
  ctx.emit_event(event::LocationChanged{contact_id});
  AV_TRY(auto app, ctx.get_config_parsed<uint32_t>(Config::WebxdcIntegration));
  if (app) ctx.emit_event(event::WebxdcStatusUpdate{MsgId{*app}, {}});
  return ok();
}

void emit_chatlist_item_changed_for_contact(const Context& ctx, ContactId contact_id) {
  auto chat = ChatIdBlocked::lookup_by_contact(ctx, contact_id);
  if (!chat) {
    log_error(ctx,
              "failed to find chat id for contact for chatlist event: " + chat.error().to_string());
    return;
  }
  // The outer test covers a contact without a one-to-one chat. Contact requests are not
  // Blocked::Yes, so their entry is still refreshed.
  if (*chat && (*chat)->blocked != Blocked::Yes) ctx.emit_event(event::ChatlistItemChanged{(*chat)->id});
}

}  // namespace avelin
