// The API form of core events: an "event" object tagged by "kind" with the kind's fields,
// and the account id as "contextId". The 51 kinds are one table (name, fields, description)
// over the core's event kinds, matched by name.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types/schema.hpp"
#include "events/events.hpp"

namespace avelin::api {

struct EventKindDecl {
  std::string_view kind;
  schema::Members fields;  // in declaration order
  std::string_view description;
  // Fills the fields of a core event of this kind.
  void (*fill)(const EventType& e, boost::json::object& out);
};

// The kinds in the API's order.
std::span<const EventKindDecl> event_kinds();
// The API kind of a core event.
const EventKindDecl& event_kind_of(const EventType& e);

// {"event": {...}, "contextId": id}; never fails.
boost::json::value api_event_from_core(uint32_t account_id, const EventType& e);
// The "event" member alone.
boost::json::value event_type_to_json(const EventType& e);

// API chat type name of a core chat type; values outside the four named are "InBroadcast".
std::string_view api_chat_type_from_core(Chattype t);

std::vector<std::pair<std::string, schema::Type>> event_schemas();

}  // namespace avelin::api
