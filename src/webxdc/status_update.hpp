// Status updates of webxdc apps (first version: storing one update for an app message).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "events/events.hpp"

namespace avelin {
class Context;
// A status update; only the payload (a JSON text) is used so far.
struct StatusUpdateItem {
  std::string payload;
};
// Stores the update for the app message and gives its serial (none when nothing was stored).
Result<std::optional<StatusUpdateSerial>> insert_status_update_record(Context& ctx,
                                                                      MsgId instance,
                                                                      int64_t timestamp,
                                                                      const StatusUpdateItem& item);
}  // namespace avelin
