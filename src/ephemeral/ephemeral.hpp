// Disappearing messages and locations (first version: what housekeeping runs).
#pragma once

#include "base/error.hpp"

namespace avelin {
class Context;
// Starts the timers of messages that have one but were never started.
Result<void> start_ephemeral_timers(const Context& ctx);
// Deletes independent locations that no message outside the trash refers to.
Result<void> delete_orphaned_poi_locations(const Context& ctx);
}  // namespace avelin

#include <cstdint>
#include <vector>

#include "message/message.hpp"

namespace avelin {
// Starts the timers of the given messages at `now`; true when some row changed.
Result<bool> start_msgs_ephemeral_timers(const Context& ctx, const std::vector<MsgId>& ids,
                                         int64_t now);
}  // namespace avelin
