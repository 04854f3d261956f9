/*
 * Gives the map app its data in the shape of status updates and takes its points back. Reading
 * turns locations into JSON elements with the location id as serial, so the app can ask for news
 * by serial without stored records. Writing parses the payload and sends a text message with a
 * position, which a later read returns as a location. Both directions take the served chat from
 * the message's WebxdcSwitch parameter; 0 or less means none.
 */
#include "webxdc/integration/maps.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <map>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "location/locations.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// An absent field and a JSON null both give an empty optional; integers are widened, so 47 and
// 47.0 read alike. Text is an error, not 0.
Result<std::optional<double>> opt_number(const json::value* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<double>();
  if (v->is_double()) return std::optional<double>(v->as_double());
  if (v->is_int64()) return std::optional<double>(static_cast<double>(v->as_int64()));
  if (v->is_uint64()) return std::optional<double>(static_cast<double>(v->as_uint64()));
  return fail("invalid type for field `" + std::string(field) + "`, expected a number");
}

}  // namespace

Result<MapsActionPayload> MapsActionPayload::from_value(const json::value& v) {
  // Both accepted shapes are first brought to the same four slots: action, lat, lng, label. A slot
  // left null is a missing object key; an array must have exactly four elements and gives them in
  // this order.
  const json::value* slot[4] = {};
  if (v.is_object()) {
    const auto& o = v.as_object();
    const char* keys[] = {"action", "lat", "lng", "label"};
    for (int i = 0; i < 4; ++i)
      if (auto it = o.find(keys[i]); it != o.end()) slot[i] = &it->value();
  } else if (v.is_array() && v.as_array().size() == 4) {
    for (int i = 0; i < 4; ++i) slot[i] = &v.as_array()[i];
  } else {
    return fail("invalid type, expected a maps action");
  }
  if (!slot[0] || slot[0]->is_null()) return fail("missing field `action`");
  if (!slot[0]->is_string()) return fail("invalid type for field `action`, expected a string");
  MapsActionPayload p;
  p.action = std::string(slot[0]->as_string());
  AV_TRY(p.lat, opt_number(slot[1], "lat"));
  AV_TRY(p.lng, opt_number(slot[2], "lng"));
  if (slot[3] && !slot[3]->is_null()) {
    if (!slot[3]->is_string()) return fail("invalid type for field `label`, expected a string");
    p.label = std::string(slot[3]->as_string());
  }
  return p;
}

Result<std::string> get_maps_status_updates(const Context& ctx, const Message& instance,
                                            StatusUpdateSerial last_known_serial) {
  const int32_t served = instance.param.get_int(Param::WebxdcSwitch).value_or(0);
  std::optional<ChatId> chat;
  if (served > 0) chat = ChatId{static_cast<uint32_t>(served)};
  const int64_t now = unix_time_now();
  AV_TRY(auto locations, get_locations(ctx, chat, std::nullopt, now - 86400, now + 10));
  struct Who {
    std::string name;
    std::string color;
  };
  // One lookup for each contact in this answer, however many points it has.
  std::map<uint32_t, Who> contacts;
  std::string out = "[";
  bool first = true;
  // The list comes with the newest first, so walking it backwards yields the oldest first.
  for (auto it = locations.rbegin(); it != locations.rend(); ++it) {
    const auto& loc = *it;
    if (loc.location_id <= id_value(last_known_serial)) continue;
    auto who = contacts.find(loc.contact_id);
    if (who == contacts.end()) {
      AV_TRY(auto c, Contact::get_by_id(ctx, ContactId{loc.contact_id}));
      who = contacts.emplace(loc.contact_id, Who{c.get_display_name(),
                                                 color_int_to_hex_string(c.get_color())}).first;
    }
    std::string label;
    if (loc.independent != 0) {
      if (loc.marker) {
        label = *loc.marker;
      } else if (loc.msg_id != 0) {
        // The point's message may be gone; then the label stays empty.
        AV_TRY(auto m, Message::load_from_db_optional(ctx, MsgId{loc.msg_id}));
        if (m) label = m->text;
      }
    }
    json::object item;
    item["action"] = "pos";
    item["contactId"] = loc.contact_id;
    item["lat"] = loc.latitude;
    item["lng"] = loc.longitude;
    item["independent"] = loc.independent != 0;
    item["timestamp"] = loc.timestamp;
    item["label"] = label;
    item["name"] = who->second.name;
    item["color"] = who->second.color;
    if (!first) out += ",\n";
    first = false;
    // max_serial repeats the element's own serial here, unlike the stored updates, where it is the
    // highest of the answer.
    const std::string serial = std::to_string(loc.location_id);
    out += "{\"payload\":" + json::serialize(item) + ",\"serial\":" + serial +
           ",\"max_serial\":" + serial + "}";
  }
  out += "]";
  return out;
}

async::Task<void> apply_maps_action(Context& ctx, const Message& instance,
                                    const json::value& payload) {
  AV_CO_TRY(auto action, MapsActionPayload::from_value(payload));
  const std::string label = action.label.value_or("");
  // An unknown action ends well after a warning; a payload that cannot be parsed has already
  // failed above.
  if (action.action != "pos" || label.empty()) {
    log_warn(ctx, "unknown maps integration action");
    co_return ok();
  }
  const int32_t served = instance.param.get_int(Param::WebxdcSwitch).value_or(0);
  // A negative value is raised to 0 before the cast, as it would wrap to a huge unsigned id.
  ChatId chat{static_cast<uint32_t>(std::max(served, 0))};
  if (served <= 0) {
    AV_CO_TRY(chat, create_chat_for_contact(ctx, kSelfContactId));
  }
  Message msg = Message::new_text(label);
  msg.set_location(action.lat.value_or(0.0), action.lng.value_or(0.0));
  AV_CO_CHECK(co_await send_msg(ctx, chat, msg));
  co_return ok();
}

}  // namespace avelin
