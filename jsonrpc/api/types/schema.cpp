/*
 * Builds JSON Schema fragments as plain boost::json values and joins them into one document. The
 * small functions each return a fresh value, which callers move into larger ones, so no state is
 * shared between fragments. Named types are not nested but pointed to through ref(), and
 * document() supplies the definitions behind those names from the id types, the events and the
 * record declarations.
 */
#include "api/types/schema.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/events.hpp"
#include "api/types/account.hpp"
#include "api/types/calls.hpp"
#include "api/types/chat.hpp"
#include "api/types/chat_list.hpp"
#include "api/types/contact.hpp"
#include "api/types/message.hpp"
#include "api/types/method_records.hpp"

namespace avelin::api::schema {

namespace {
Type integer(int64_t lo, uint64_t hi) {
  return boost::json::object{{"type", "integer"}, {"minimum", lo}, {"maximum", hi}};
}
}  // namespace

Type u8() { return integer(0, 255); }
Type u16() { return integer(0, 65535); }
Type u32() { return integer(0, 4294967295u); }
// Only the lower bound is written, so the schema itself does not state the 64-bit limit.
Type u64() { return boost::json::object{{"type", "integer"}, {"minimum", 0}}; }
Type i32() {
  return boost::json::object{{"type", "integer"}, {"minimum", -2147483648LL}, {"maximum", 2147483647}};
}
Type i64() { return boost::json::object{{"type", "integer"}}; }
Type f64() { return boost::json::object{{"type", "number"}}; }
Type boolean() { return boost::json::object{{"type", "boolean"}}; }
Type string() { return boost::json::object{{"type", "string"}}; }
Type color() { return boost::json::object{{"type", "string"}, {"pattern", "^#[0-9a-f]{6}$"}}; }
// A nullable member of a record() is still required: it is written as null, not left out.
Type nullable(Type t) {
  return boost::json::object{{"anyOf", boost::json::array{std::move(t), {{"type", "null"}}}}};
}
Type array(Type element) {
  return boost::json::object{{"type", "array"}, {"items", std::move(element)}};
}
// JSON keys are strings, so the ids are checked by pattern: "0" and "42" match, "007" and "-1" do
// not.
Type id_map(Type value) {
  return boost::json::object{{"type", "object"},
                             {"propertyNames", {{"pattern", "^(0|[1-9][0-9]*)$"}}},
                             {"additionalProperties", std::move(value)}};
}
// The name is not checked here; it must be one that document() puts under "$defs", or the
// reference leads nowhere.
Type ref(std::string_view name) {
  return boost::json::object{{"$ref", "#/$defs/" + std::string(name)}};
}
Type one_of_names(std::vector<std::string_view> names) {
  boost::json::array a;
  for (auto n : names) a.emplace_back(n);
  return boost::json::object{{"type", "string"}, {"enum", std::move(a)}};
}
// "prefixItems" alone would also accept shorter or longer arrays, hence both length limits.
Type pair(Type a, Type b) {
  return boost::json::object{{"type", "array"},
                             {"prefixItems", boost::json::array{std::move(a), std::move(b)}},
                             {"minItems", 2},
                             {"maxItems", 2}};
}

// Member names must differ: emplace keeps the first type of a repeated name, while "required"
// would list the name twice.
Type record(const Members& members, std::string_view description) {
  boost::json::object props;
  boost::json::array required;
  for (const auto& m : members) {
    props.emplace(m.name, m.type);
    required.emplace_back(m.name);
  }
  boost::json::object o{{"type", "object"},
                        {"properties", std::move(props)},
                        {"required", std::move(required)},
                        {"additionalProperties", false}};
  if (!description.empty()) o.emplace("description", description);
  return o;
}

Type open_record(const Members& members, std::string_view description) {
  boost::json::object props;
  for (const auto& m : members) props.emplace(m.name, m.type);
  boost::json::object o{{"type", "object"}, {"properties", std::move(props)}};
  if (!description.empty()) o.emplace("description", description);
  return o;
}

Type chat_id() { return ref("ChatId"); }
Type msg_id() { return ref("MsgId"); }
Type contact_id() { return ref("ContactId"); }
Type account_id() { return ref("AccountId"); }

Type tagged(const std::vector<std::pair<std::string_view, Members>>& variants,
            std::string_view description) {
  boost::json::array alts;
  for (const auto& [kind, members] : variants) {
    // "kind" goes in first and record() closes the variant: kind "A" with a member x accepts
    // exactly {"kind": "A", "x": ...}. Kinds must differ between variants, since "oneOf" rejects
    // an object that matches two.
    Members with_kind;
    with_kind.push_back({"kind", boost::json::object{{"const", kind}}});
    for (const auto& m : members) with_kind.push_back(m);
    alts.push_back(record(with_kind));
  }
  boost::json::object o{{"oneOf", std::move(alts)}};
  if (!description.empty()) o.emplace("description", description);
  return o;
}

boost::json::value document() {
  boost::json::object defs;
  // The first entry spells out std::pair so that the element type can be deduced for the others.
  for (auto [id, what] : {std::pair{"ChatId", "A chat's id."}, {"MsgId", "A message's id."},
                          {"ContactId", "A contact's id."}, {"AccountId", "An account's id."}}) {
    Type t = u32();
    t.as_object().emplace("description", what);
    defs.emplace(id, std::move(t));
  }
  for (auto& [name, type] : event_schemas()) defs.emplace(name, std::move(type));
  // A new group of declarations must be added to this list to reach the document. The order does
  // not matter to references, which go by name, but emplace never overwrites: of two definitions
  // with one name the earlier stays, and the ids and events come before these.
  for (auto* decls : {&contact_schemas, &message_schemas, &chat_schemas, &chat_list_schemas,
                      &account_schemas, &call_schemas, &method_record_schemas})
    for (auto& [name, type] : (*decls)()) defs.emplace(name, std::move(type));
  return boost::json::object{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                             {"$defs", std::move(defs)}};
}

}  // namespace avelin::api::schema
