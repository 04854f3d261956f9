/*
 * Turns a call and its state into the JSON record of the API and declares the schema of that
 * record. The two are written by hand, so a member or state kind added to one has to be added to
 * the other.
 */
#include "api/types/calls.hpp"

#include <boost/json/object.hpp>

#include "calls/sdp.hpp"

namespace avelin::api {

boost::json::value build_call_info_record(const CallInfo& call, const CallState& state) {
  boost::json::object st;
  st["kind"] = call_state_name(state.kind);
  // The schema gives Completed alone a duration; the other kinds go out as {"kind": ...} and
  // nothing more.
  if (state.kind == CallStateKind::Completed) st["duration"] = state.duration;
  // An offer that does not parse still describes a call, just not one known to have video.
  const auto video = parse_call_sdp(call.place_call_info);
  boost::json::object o;
  o["sdpOffer"] = call.place_call_info;
  o["hasVideo"] = video.value_or(false);
  o["state"] = std::move(st);
  return o;
}

std::vector<std::pair<std::string, schema::Type>> call_schemas() {
  namespace s = schema;
  // CallInfo refers to CallState by name, so the two strings "CallState" must stay equal.
  return {
      {"CallState", s::tagged({{"Alerting", {}},
                               {"Active", {}},
                               {"Completed", {{"duration", s::i64()}}},
                               {"Missed", {}},
                               {"Declined", {}},
                               {"Canceled", {}}},
                              "Where a call stands; a completed call with its length in seconds.")},
      {"CallInfo", s::record({{"sdpOffer", s::string()},
                              {"hasVideo", s::boolean()},
                              {"state", s::ref("CallState")}},
                             "A call: the caller's SDP offer, whether it asks for video, its state.")},
  };
}

}  // namespace avelin::api
