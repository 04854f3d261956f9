// A relayed payload, as the main window's JSON: the event text is JSON of two keys in order,
// "event" then "data", and "data" holds the payload's numbers unchanged.
#include <boost/json.hpp>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "webxdc_window/relay_event.hpp"

using avelin::fuzz::check;
namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::system::error_code ec;
  json::value payload = json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) return 0;
  auto text = avelin::shell::webxdc_realtime_event_text(payload);
  if (!text) {
    check(!text.error().to_string().empty());
    return 0;
  }
  check(text->starts_with(R"({"event":"realtimePacket","data":[)"));
  json::value event = json::parse(*text, ec);
  check(!ec && event.is_object() && event.as_object().size() == 2);
  const auto& got = event.at("data").as_array();
  const auto& sent = payload.as_array();
  check(got.size() == sent.size());
  for (size_t i = 0; i < got.size(); ++i) {
    check(got[i].is_int64() && got[i].get_int64() >= 0 && got[i].get_int64() <= 255);
    check(sent[i].to_number<int64_t>() == got[i].get_int64());
  }
  return 0;
}
