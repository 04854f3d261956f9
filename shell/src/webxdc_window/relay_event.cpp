/*
 * Builds the text of a realtime packet by hand and gives up at the first unfit element, so no
 * partial packet gets out.
 */
#include "webxdc_window/relay_event.hpp"

namespace avelin::shell {

Result<std::string> webxdc_realtime_event_text(const boost::json::value& payload) {
  const auto* arr = payload.if_array();
  if (!arr) return fail("invalid type: expected a sequence");
  std::string out;
  out.reserve(128 + arr->size() * 4);
  out += R"({"event":"realtimePacket","data":[)";
  bool first = true;
  for (const auto& v : *arr) {
    // A double such as 1.0, a string or an unsigned value above 255 becomes -1, so one range check
    // refuses them all.
    int64_t n = v.is_int64() ? v.get_int64() : v.is_uint64() && v.get_uint64() <= 255 ? int64_t(v.get_uint64()) : -1;
    if (n < 0 || n > 255) return fail("invalid value: expected u8");
    if (!first) out += ',';
    first = false;
    out += std::to_string(n);
  }
  out += "]}";
  return out;
}

}  // namespace avelin::shell
