/*
 * Looks first for the logging app, then for the map; a failure of the first ends the call before
 * the second.
 */
#include "send/sent_app.hpp"

#include "message/message.hpp"
#include "webxdc/maps_register.hpp"

namespace avelin {

Result<void> note_sent_app(Context& ctx, Message& msg) {
  AV_CHECK(maybe_set_logging_xdc(ctx, static_cast<uint32_t>(msg.viewtype), msg.chat_id,
                                 msg.param.get_view(Param::Filename), msg.id));
  return register_maps_integration(ctx, msg);
}

}  // namespace avelin
