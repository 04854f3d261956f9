// The method bodies, one file per area; each appends its entries to the table in the API's
// order.
#pragma once

#include <chrono>
#include <vector>

#include <boost/json/value.hpp>

#include "api/method_table.hpp"
#include "ids/ids.hpp"

namespace avelin::api {

void append_system_methods(std::vector<MethodDecl>& t);
void append_config_methods(std::vector<MethodDecl>& t);
void append_chat_methods(std::vector<MethodDecl>& t);
void append_message_methods(std::vector<MethodDecl>& t);
void append_contact_methods(std::vector<MethodDecl>& t);
void append_misc_methods(std::vector<MethodDecl>& t);
// Calls, appended by the misc group where they stand in the API's order.
void append_call_methods(std::vector<MethodDecl>& t);

// Seconds as a duration; negative, non-finite and huge delays fail.
Result<std::chrono::nanoseconds> seconds_to_duration(double seconds);

// A method not built yet: declared with its parameters and result, answering "not
// implemented yet".
template <class... A>
MethodDecl nyi(std::string_view name, std::initializer_list<std::string_view> names,
               schema::Type result) {
  return method<&not_implemented<A...>>(name, names, std::move(result), false);
}

// Ids as the API writes and reads them.
inline boost::json::value contact_ids_json(const std::vector<ContactId>& ids) {
  boost::json::array a;
  for (ContactId i : ids) a.emplace_back(id_value(i));
  return a;
}
inline boost::json::value msg_ids_json(const std::vector<MsgId>& ids) {
  boost::json::array a;
  for (MsgId i : ids) a.emplace_back(id_value(i));
  return a;
}
inline std::vector<MsgId> msg_ids(const std::vector<uint32_t>& ids) {
  std::vector<MsgId> out;
  out.reserve(ids.size());
  for (uint32_t i : ids) out.push_back(MsgId{i});
  return out;
}

}  // namespace avelin::api
