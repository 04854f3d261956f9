// The events the shell pushes to an app page: {"event":"status"} and one realtime packet.
#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "base/error.hpp"

namespace avelin::shell {

// {"event":"realtimePacket","data":[...]} from a JSON array of numbers 0 to 255; anything
// else is refused.
Result<std::string> webxdc_realtime_event_text(const boost::json::value& payload);

}  // namespace avelin::shell
