// JSON Schema fragments for the declarations of the API records. Every record declares its
// members once, with these types; the schema document that the web interface's TypeScript
// types are generated from is assembled from those declarations.
#pragma once

#include <boost/json/value.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace avelin::api::schema {

using Type = boost::json::value;

Type u8();
Type u16();
Type u32();
Type u64();
Type i32();
Type i64();
Type f64();
Type boolean();
Type string();
// "#" and six lower-case hexadecimal digits.
Type color();
Type nullable(Type t);
Type array(Type element);
// A map keyed by ids in decimal.
Type id_map(Type value);
Type ref(std::string_view name);
Type one_of_names(std::vector<std::string_view> names);
// A pair written as an array of two.
Type pair(Type a, Type b);

struct Member {
  std::string_view name;
  Type type;
};
using Members = std::vector<Member>;

// A closed object: exactly these members, all present.
Type record(const Members& members, std::string_view description = {});
// An object whose members may each be left out; members of other names are ignored.
Type open_record(const Members& members, std::string_view description = {});
// Objects tagged by "kind": one variant per name, each with its members besides "kind".
Type tagged(const std::vector<std::pair<std::string_view, Members>>& variants,
            std::string_view description = {});

// The ids the API hands out, each a u32 of its own name, so that a chat id is not taken
// for a message id: "ChatId", "MsgId", "ContactId", "AccountId".
Type chat_id();
Type msg_id();
Type contact_id();
Type account_id();

// The schema document: every record and event kind under "$defs".
boost::json::value document();

}  // namespace avelin::api::schema
