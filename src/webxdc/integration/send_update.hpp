// An app instance's own status update: checked, applied here and queued for the chat.
#pragma once

#include <string_view>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
struct StatusUpdateItem;

// Refuses an update larger than an app may send (18 MiB as stored), a message that is no
// app and a chat the user cannot write to; the map's updates become location messages.
async::Task<void> send_webxdc_status_update(Context& ctx, MsgId instance, StatusUpdateItem item);
async::Task<void> send_webxdc_status_update_json(Context& ctx, MsgId instance,
                                                 std::string_view json);

}  // namespace avelin
