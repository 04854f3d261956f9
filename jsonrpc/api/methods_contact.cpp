// The methods of the API about: contacts, vCards and chat media.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/contact.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// Serves contacts to the interface: looking them up, creating, renaming, blocking and deleting
// them, and finding their chats. contact_record is the shared path from an id to a JSON record; it
// loads the contact and then awaits the conversion, and the single and list calls go through it.
// Lists are built one contact at a time, and an error in one record ends the whole call.
// append_contact_methods publishes the handlers along with the vCard and media methods.
async::Task<json::value> contact_record(Context& ctx, ContactId id) {
  AV_CO_TRY(Contact c, Contact::get_by_id(ctx, id));
  auto build = contact_to_rpc(ctx, c);
  co_return co_await std::move(build);
}

async::Task<json::value> m_get_contact(RpcApi&, Account ctx, ContactId contact) {
  auto rec = contact_record(*ctx, contact);
  co_return co_await std::move(rec);
}

async::Task<json::value> m_create_contact(RpcApi&, Account ctx, std::string email, std::optional<std::string> name) {
  // Checked first, so a malformed address is refused with a readable message before anything is
  // created.
  if (!may_be_valid_addr(email)) co_return fail("provided email address is not a valid email address");
  AV_CO_TRY(ContactId c, Contact::create_ex(*ctx, true, name.value_or(""), email));
  co_return id_value(c);
}

async::Task<json::value> m_create_chat_by_contact_id(RpcApi&, Account ctx, ContactId contact) {
  // The loaded contact isn't used; the load is there to fail for an unknown id before a chat is
  // created for it.
  AV_CO_CHECK(Contact::get_by_id(*ctx, contact));
  AV_CO_TRY(ChatId chat, create_chat_for_contact(*ctx, contact));
  co_return id_value(chat);
}

async::Task<json::value> m_block_contact(RpcApi&, Account ctx, ContactId contact) {
  // Blocking and unblocking are the same core call; the last argument tells them apart.
  AV_CO_CHECK(block_contact(*ctx, true, contact, true));
  co_return nullptr;
}

async::Task<json::value> m_unblock_contact(RpcApi&, Account ctx, ContactId contact) {
  AV_CO_CHECK(block_contact(*ctx, true, contact, false));
  co_return nullptr;
}

async::Task<json::value> m_get_contact_ids(RpcApi&, Account ctx, uint32_t flags, std::optional<std::string> query) {
  // A view into query, which lives as long as the coroutine. No query stays nullopt and isn't
  // turned into an empty text.
  std::optional<std::string_view> q;
  if (query) q = *query;
  AV_CO_TRY(auto ids, get_contacts(*ctx, flags, q));
  co_return contact_ids_json(ids);
}

async::Task<json::value> m_get_contacts(RpcApi&, Account ctx, uint32_t flags, std::optional<std::string> query) {
  std::optional<std::string_view> q;
  if (query) q = *query;
  // The same selection as in m_get_contact_ids for the same flags and query, in the same order,
  // but answered with full records.
  AV_CO_TRY(auto ids, get_contacts(*ctx, flags, q));
  json::array out;
  for (ContactId c : ids) {
    auto rec = contact_record(*ctx, c);
    // One contact that can't be loaded fails the whole list; no partial list is returned.
    AV_CO_TRY(json::value r, co_await std::move(rec));
    out.push_back(std::move(r));
  }
  co_return out;
}

// Returns an object keyed by the decimal id, so the caller doesn't depend on order. The ids [11,
// 11, 20] give the keys "11" and "20". In contrast to the chat list items, a contact that fails is
// not recorded under its key but ends the call.
async::Task<json::value> m_get_contacts_by_ids(RpcApi&, Account ctx, std::vector<ContactId> ids) {
  json::object out;
  for (ContactId c : ids) {
    std::string key = std::to_string(id_value(c));
    // A repeated id would yield the same record, so it is neither loaded nor converted twice.
    if (out.contains(key)) continue;
    auto rec = contact_record(*ctx, c);
    AV_CO_TRY(json::value r, co_await std::move(rec));
    out[key] = std::move(r);
  }
  co_return out;
}

async::Task<json::value> m_delete_contact(RpcApi&, Account ctx, ContactId contact) {
  // Ids up to 9 belong to special contacts, so 9 is refused and 10 goes on to the core.
  // m_get_contact_encryption_info uses the same bound; the two must change together.
  if (id_value(contact) <= 9) co_return fail("Can not delete special contact");
  AV_CO_CHECK(delete_contact(*ctx, contact));
  co_return nullptr;
}

async::Task<json::value> m_change_contact_name(RpcApi&, Account ctx, ContactId contact, std::string name) {
  AV_CO_CHECK(Contact::set_name_ex(*ctx, true, contact, name));
  co_return nullptr;
}

async::Task<json::value> m_get_contact_encryption_info(RpcApi&, Account ctx, ContactId contact) {
  // Refused before the core is asked, with the same limit of 9 as for deleting.
  if (id_value(contact) <= 9) co_return fail("Can not provide encryption info for special contact");
  auto info = Contact::get_encryption_info(*ctx, contact);
  AV_CO_TRY(std::string text, co_await std::move(info));
  co_return text;
}

async::Task<json::value> m_lookup_contact_id_by_addr(RpcApi&, Account ctx, std::string addr) {
  // An empty address is a mistake of the caller and gives an error, while an address without a
  // match gives null below.
  if (addr.empty()) co_return fail("lookup_id_by_addr: empty address");
  // Blocked::Not and the origin are fixed here; a caller can't widen the search through this
  // method.
  AV_CO_TRY(auto c, Contact::lookup_id_by_addr(*ctx, addr, Origin::IncomingKnown, Blocked::Not));
  if (!c) co_return nullptr;
  co_return id_value(*c);
}

async::Task<json::value> m_get_chat_id_by_contact_id(RpcApi&, Account ctx, ContactId contact) {
  // A lookup that leaves the chats as they are: a contact without a chat gives null. Creating one
  // is the task of m_create_chat_by_contact_id.
  AV_CO_TRY(auto chat, chat_id_lookup_by_contact(*ctx, contact));
  if (!chat) co_return nullptr;
  co_return id_value(*chat);
}

async::Task<json::value> m_get_blocked_contacts(RpcApi&, Account ctx) {
  AV_CO_TRY(std::vector<ContactId> ids, Contact::get_all_blocked(*ctx));
  json::array out;
  // One record is added per id, so the final size is known in advance.
  out.reserve(ids.size());
  for (ContactId c : ids) {
    auto rec = contact_record(*ctx, c);
    AV_CO_TRY(json::value v, co_await std::move(rec));
    out.push_back(std::move(v));
  }
  co_return out;
}

}  // namespace

// Appends the contact methods. A schema marked nullable belongs to a handler that can answer null
// for "not found"; keep the two in step.
void append_contact_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_get_contact>("get_contact", {"accountId", "contactId"}, ref("Contact")));
  t.push_back(method<&m_create_contact>("create_contact", {"accountId", "email", "name"}, contact_id()));
  t.push_back(method<&m_create_chat_by_contact_id>("create_chat_by_contact_id", {"accountId", "contactId"}, chat_id()));
  t.push_back(method<&m_block_contact>("block_contact", {"accountId", "contactId"}, null_t()));
  t.push_back(method<&m_unblock_contact>("unblock_contact", {"accountId", "contactId"}, null_t()));
  t.push_back(method<&m_get_blocked_contacts>("get_blocked_contacts", {"accountId"}, array(ref("Contact"))));
  t.push_back(method<&m_get_contact_ids>("get_contact_ids", {"accountId", "listFlags", "query"}, array(contact_id())));
  t.push_back(method<&m_get_contacts>("get_contacts", {"accountId", "listFlags", "query"}, array(ref("Contact"))));
  // Must stay an id map to fit the keyed object the handler builds, unlike the plain arrays of the
  // other contact lists.
  t.push_back(method<&m_get_contacts_by_ids>("get_contacts_by_ids", {"accountId", "ids"}, id_map(ref("Contact"))));
  t.push_back(method<&m_delete_contact>("delete_contact", {"accountId", "contactId"}, null_t()));
  t.push_back(method<&m_change_contact_name>("change_contact_name", {"accountId", "contactId", "name"}, null_t()));
  t.push_back(method<&m_get_contact_encryption_info>("get_contact_encryption_info", {"accountId", "contactId"}, string()));
  t.push_back(method<&m_lookup_contact_id_by_addr>("lookup_contact_id_by_addr", {"accountId", "addr"}, nullable(contact_id())));
  // The vCard methods and, at the end, the media method are declared elsewhere and only take their
  // place in the table here.
  append_vcard_methods(t);
  t.push_back(method<&m_get_chat_id_by_contact_id>("get_chat_id_by_contact_id", {"accountId", "contactId"}, nullable(chat_id())));
  t.push_back(chat_media_method());
}

}  // namespace avelin::api
