// The methods of the API about: the chat list, chat information, groups and chat settings.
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

void append_chat_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(nyi<uint32_t, std::optional<uint32_t>, std::optional<std::string>, std::optional<uint32_t>>("get_chatlist_entries", {"accountId", "listFlags", "queryString", "queryContactId"}, array(u32())));
  t.push_back(nyi<uint32_t, uint32_t>("get_similar_chat_ids", {"accountId", "chatId"}, array(u32())));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("get_chatlist_items_by_entries", {"accountId", "entries"}, id_map(ref("ChatListItemFetchResult"))));
  t.push_back(nyi<uint32_t, uint32_t>("get_full_chat_by_id", {"accountId", "chatId"}, ref("FullChat")));
  t.push_back(nyi<uint32_t, uint32_t>("get_basic_chat_info", {"accountId", "chatId"}, ref("BasicChat")));
  t.push_back(nyi<uint32_t, uint32_t>("accept_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("block_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("delete_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_chat_encryption_info", {"accountId", "chatId"}, string()));
  t.push_back(nyi<uint32_t, std::optional<uint32_t>>("get_chat_securejoin_qr_code", {"accountId", "chatId"}, string()));
  t.push_back(nyi<uint32_t, std::optional<uint32_t>>("get_chat_securejoin_qr_code_svg", {"accountId", "chatId"}, pair(string(), string())));
  t.push_back(nyi<uint32_t, std::string>("secure_join", {"accountId", "qr"}, u32()));
  t.push_back(nyi<uint32_t, std::string, std::optional<SecurejoinSource>, std::optional<SecurejoinUiPath>>("secure_join_with_ux_info", {"accountId", "qr", "source", "uipath"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t>("leave_group", {"accountId", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, uint32_t>("remove_contact_from_chat", {"accountId", "chatId", "contactId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, uint32_t>("add_contact_to_chat", {"accountId", "chatId", "contactId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_chat_contacts", {"accountId", "chatId"}, array(u32())));
  t.push_back(nyi<uint32_t, uint32_t>("get_past_chat_contacts", {"accountId", "chatId"}, array(u32())));
  t.push_back(nyi<uint32_t, std::string, bool>("create_group_chat", {"accountId", "name", "protect"}, u32()));
  t.push_back(nyi<uint32_t, std::string>("create_group_chat_unencrypted", {"accountId", "name"}, u32()));
  t.push_back(nyi<uint32_t>("create_broadcast_list", {"accountId"}, u32()));
  t.push_back(nyi<uint32_t, std::string>("create_broadcast", {"accountId", "chatName"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("set_chat_name", {"accountId", "chatId", "newName"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, std::optional<std::string>>("set_chat_profile_image", {"accountId", "chatId", "imagePath"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, ChatVisibility>("set_chat_visibility", {"accountId", "chatId", "visibility"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, uint32_t>("set_chat_ephemeral_timer", {"accountId", "chatId", "timer"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_chat_ephemeral_timer", {"accountId", "chatId"}, u32()));
  t.push_back(nyi<uint32_t, std::string, std::optional<MessageData>>("add_device_message", {"accountId", "label", "msg"}, nullable(u32())));
  t.push_back(nyi<uint32_t, uint32_t>("marknoticed_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_first_unread_message_of_chat", {"accountId", "chatId"}, nullable(u32())));
  t.push_back(nyi<uint32_t, uint32_t, ApiMuteDuration>("set_chat_mute_duration", {"accountId", "chatId", "duration"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("is_chat_muted", {"accountId", "chatId"}, boolean()));
}

}  // namespace avelin::api
