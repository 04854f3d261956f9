// The hidden message by which a member announces how its realtime endpoint is reached.
#pragma once

#include <optional>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"
#include "peer_channels/channels.hpp"

namespace avelin {

class Context;

// Joins the app's channel and sends the advertisement into its chat; returns the join
// notification (none when the channel was joined already, or realtime is off).
async::Task<std::optional<JoinNotification>> send_realtime_advertisement(Context& ctx, MsgId msg_id);

}  // namespace avelin
