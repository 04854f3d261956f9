// The methods of the API about: contacts, vCards and chat media.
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

void append_contact_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(nyi<uint32_t, uint32_t>("get_contact", {"accountId", "contactId"}, ref("Contact")));
  t.push_back(nyi<uint32_t, std::string, std::optional<std::string>>("create_contact", {"accountId", "email", "name"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t>("create_chat_by_contact_id", {"accountId", "contactId"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t>("block_contact", {"accountId", "contactId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("unblock_contact", {"accountId", "contactId"}, null_t()));
  t.push_back(nyi<uint32_t>("get_blocked_contacts", {"accountId"}, array(ref("Contact"))));
  t.push_back(nyi<uint32_t, uint32_t, std::optional<std::string>>("get_contact_ids", {"accountId", "listFlags", "query"}, array(u32())));
  t.push_back(nyi<uint32_t, uint32_t, std::optional<std::string>>("get_contacts", {"accountId", "listFlags", "query"}, array(ref("Contact"))));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("get_contacts_by_ids", {"accountId", "ids"}, id_map(ref("Contact"))));
  t.push_back(nyi<uint32_t, uint32_t>("delete_contact", {"accountId", "contactId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("change_contact_name", {"accountId", "contactId", "name"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_contact_encryption_info", {"accountId", "contactId"}, string()));
  t.push_back(nyi<uint32_t, std::string>("lookup_contact_id_by_addr", {"accountId", "addr"}, nullable(u32())));
  t.push_back(nyi<std::string>("parse_vcard", {"path"}, array(ref("VcardContact"))));
  t.push_back(nyi<uint32_t, std::string>("import_vcard", {"accountId", "path"}, array(u32())));
  t.push_back(nyi<uint32_t, std::string>("import_vcard_contents", {"accountId", "vcard"}, array(u32())));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("make_vcard", {"accountId", "contacts"}, string()));
  t.push_back(nyi<uint32_t, uint32_t, std::vector<uint32_t>>("set_draft_vcard", {"accountId", "msgId", "contacts"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("get_chat_id_by_contact_id", {"accountId", "contactId"}, nullable(u32())));
  t.push_back(nyi<uint32_t, std::optional<uint32_t>, Viewtype, std::optional<Viewtype>, std::optional<Viewtype>>("get_chat_media", {"accountId", "chatId", "messageType", "orMessageType2", "orMessageType3"}, array(u32())));
}

}  // namespace avelin::api
