// The account's map app: the locations it reads as status updates, and the points it
// places, which become messages with a position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
class Message;

struct MapsActionPayload {
  std::string action;
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<std::string> label;
  // An object with a text "action" (or an array of the four values).
  static Result<MapsActionPayload> from_value(const boost::json::value& v);
};

// The served chat's locations (all chats' without one) of the last day and every point of
// interest, oldest first, after `last_known_serial`, as status-update elements whose
// serials are the location ids.
Result<std::string> get_maps_status_updates(const Context& ctx, const Message& instance,
                                            StatusUpdateSerial last_known_serial);

// An update the map sends: "pos" with a label becomes a text message with that position
// in the served chat (else the chat with oneself); anything else is logged and dropped.
async::Task<void> apply_maps_action(Context& ctx, const Message& instance,
                                    const boost::json::value& payload);

}  // namespace avelin
