// The API record of a call: its offer, whether that asks for video, and its state.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <utility>
#include <vector>

#include "api/types/schema.hpp"
#include "base/error.hpp"
#include "calls/call.hpp"

namespace avelin::api {

// {"sdpOffer", "hasVideo", "state": {"kind", and "duration" for Completed}}.
boost::json::value build_call_info_record(const CallInfo& call, const CallState& state);

std::vector<std::pair<std::string, schema::Type>> call_schemas();

}  // namespace avelin::api
