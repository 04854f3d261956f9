// The methods of the API about: message lists, loading, deletion, information and search.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

template <class... A>
MethodDecl nyi(std::string_view name, std::initializer_list<std::string_view> names, schema::Type result) {
  return method<&not_implemented<A...>>(name, names, std::move(result), false);
}

}  // namespace

void append_message_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("markseen_msgs", {"accountId", "msgIds"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, bool, bool>("get_message_ids", {"accountId", "chatId", "infoOnly", "addDaymarker"}, array(u32())));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("get_existing_msg_ids", {"accountId", "msgIds"}, array(u32())));
  t.push_back(nyi<uint32_t, uint32_t, bool, bool>("get_message_list_items", {"accountId", "chatId", "infoOnly", "addDaymarker"}, array(ref("MessageListItem"))));
  t.push_back(nyi<uint32_t, uint32_t>("get_message", {"accountId", "msgId"}, ref("Message")));
  t.push_back(nyi<uint32_t, uint32_t>("get_message_html", {"accountId", "messageId"}, nullable(string())));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("get_messages", {"accountId", "messageIds"}, id_map(ref("MessageLoadResult"))));
  t.push_back(nyi<uint32_t, uint32_t>("get_message_notification_info", {"accountId", "messageId"}, ref("MessageNotificationInfo")));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("delete_messages", {"accountId", "messageIds"}, null_t()));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("delete_messages_for_all", {"accountId", "messageIds"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_message_info", {"accountId", "messageId"}, string()));
  t.push_back(nyi<uint32_t, uint32_t>("get_message_info_object", {"accountId", "messageId"}, ref("MessageInfo")));
  t.push_back(nyi<uint32_t, uint32_t>("get_message_read_receipts", {"accountId", "messageId"}, array(ref("MessageReadReceipt"))));
  t.push_back(nyi<uint32_t, uint32_t>("download_full_message", {"accountId", "messageId"}, null_t()));
  t.push_back(nyi<uint32_t, std::string, std::optional<uint32_t>>("search_messages", {"accountId", "query", "chatId"}, array(u32())));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("message_ids_to_search_results", {"accountId", "messageIds"}, id_map(ref("MessageSearchResult"))));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("save_msgs", {"accountId", "messageIds"}, null_t()));
}

}  // namespace avelin::api
