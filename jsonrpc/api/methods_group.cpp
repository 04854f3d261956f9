// The methods of the API about group membership: joining from an invitation, leaving,
// adding and removing members.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "qr/join.hpp"
#include "securejoin/securejoin.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// Joins, leaves and edits groups on behalf of the interface. The handlers await the core's work
// and answer with the chat id for a join and with null for a membership change. They are hidden in
// an unnamed namespace, so the two functions at the end hand their declarations to
// append_chat_methods.
async::Task<json::value> m_secure_join_with_ux_info(RpcApi&, Account ctx, std::string qr,
                                                    std::optional<SecurejoinSource> source,
                                                    std::optional<SecurejoinUiPath> uipath) {
  std::optional<avelin::SecurejoinSource> s;
  // The API's enum is converted by its number, so both enums must keep equal values for equal
  // meanings; reordering one would silently change the source. The UI path below depends on the
  // same rule.
  if (source) s = static_cast<avelin::SecurejoinSource>(*source);
  std::optional<avelin::SecurejoinUiPath> p;
  if (uipath) p = static_cast<avelin::SecurejoinUiPath>(*uipath);
  auto join = join_securejoin_with_ux_info(*ctx, std::move(qr), s, p);
  AV_CO_TRY(ChatId chat, co_await std::move(join));
  co_return id_value(chat);
}

async::Task<json::value> m_leave_group(RpcApi&, Account ctx, ChatId chat) {
  // Leaving is removing oneself: the same core call as m_remove_contact_from_chat, with the own
  // contact's id.
  auto remove = remove_contact_from_chat(*ctx, chat, kSelfContactId);
  AV_CO_CHECK(co_await std::move(remove));
  co_return nullptr;
}

async::Task<json::value> m_remove_contact_from_chat(RpcApi&, Account ctx, ChatId chat, ContactId contact) {
  auto remove = remove_contact_from_chat(*ctx, chat, contact);
  AV_CO_CHECK(co_await std::move(remove));
  co_return nullptr;
}

async::Task<json::value> m_add_contact_to_chat(RpcApi&, Account ctx, ChatId chat, ContactId contact) {
  auto add = add_contact_to_chat_outcome(*ctx, true, chat, contact, false);
  // Two layers of failure: an error in the core ends the handler here, while a refusal comes back
  // as an ordinary outcome and is turned into an error below.
  AV_CO_TRY(AddMemberOutcome outcome, co_await std::move(add));
  // A refusal is the user's to see, not a silent success (as renaming a group one has left
  // fails); an existing member is no refusal.
  switch (outcome) {
    case AddMemberOutcome::SelfNotInGroup:
      co_return fail("Cannot add contact to group; self not in group.");
    case AddMemberOutcome::OwnAddress:
      co_return fail("Invalid attempt to add self e-mail address to group.");
    // Both outcomes leave the contact in the group, so repeating a call succeeds again. The switch
    // has no default: a new outcome without a case would also end in null, as a success.
    case AddMemberOutcome::Added:
    case AddMemberOutcome::AlreadyMember:
      break;
  }
  co_return nullptr;
}

}  // namespace

// Kept apart from the membership methods because the chat table places it next to secure_join.
MethodDecl secure_join_with_ux_info_method() {
  return method<&m_secure_join_with_ux_info>("secure_join_with_ux_info", {"accountId", "qr", "source", "uipath"},
                                             schema::chat_id());
}
// Called while the chat table is built, so these three land between the joining and the contact
// list methods.
void append_membership_methods(std::vector<MethodDecl>& t) {
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_leave_group>("leave_group", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_remove_contact_from_chat>("remove_contact_from_chat", {"accountId", "chatId", "contactId"}, null_t()));
  t.push_back(method<&m_add_contact_to_chat>("add_contact_to_chat", {"accountId", "chatId", "contactId"}, null_t()));
}

}  // namespace avelin::api
