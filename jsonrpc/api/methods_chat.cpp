// The methods of the API about: the chat list, chat information, groups and chat settings.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/chat.hpp"
#include "api/types/chat_list.hpp"
#include "api/types/message.hpp"
#include "async/runtime.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_lists.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "chatlist/chatlist.hpp"
#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "qr/join.hpp"
#include "qr/svg.hpp"
#include "securejoin/link.hpp"
#include "securejoin/securejoin.hpp"
#include "tools/text_tools.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// Answers the chat calls of the JSON-RPC interface. A handler receives decoded arguments, calls
// into the core and turns the outcome into JSON: ids become numbers, an action without a result
// becomes null, and a core error ends the handler early and goes back to the caller.
// append_chat_methods ties these handlers to their public names, parameter names and result
// schemas, and pulls in the joining and membership methods defined elsewhere. The handlers keep no
// state of their own between calls. Views and pointers they hand to the core point into the
// coroutine's frame, which outlives the awaited work.
async::Task<json::value> m_get_chatlist_entries(RpcApi&, Account ctx, std::optional<uint32_t> flags,
                                                std::optional<std::string> query,
                                                std::optional<ContactId> contact) {
  // The view borrows from query, which stays in the coroutine frame until the handler ends. An
  // absent query stays nullopt, so the core can tell it from a query with no text.
  std::optional<std::string_view> q;
  if (query) q = *query;
  // Absent flags count as 0, meaning no flag bit is set.
  AV_CO_TRY(Chatlist list, Chatlist::try_load(*ctx, flags.value_or(0), q, contact));
  json::array out;
  // An entry pairs a chat with a message; the message half is dropped here, and the list's order
  // is kept.
  for (const auto& [chat, msg] : list.entries()) out.emplace_back(id_value(chat));
  co_return out;
}

async::Task<json::value> m_get_similar_chat_ids(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(auto similar, chat_get_similar_chat_ids(*ctx, chat));
  json::array out;
  // The score is dropped, so the caller gets the ids in the order the core returned them and no
  // measure of how close they are.
  for (const auto& [c, score] : similar) out.emplace_back(id_value(c));
  co_return out;
}

// Builds the items one after another into an object keyed by the decimal chat id. A chat that
// can't be built gets an error item under its key, so one broken chat doesn't cost the caller the
// rest of the list. The entries [12, 12, 15] give the two keys "12" and "15".
async::Task<json::value> m_get_chatlist_items_by_entries(RpcApi&, Account ctx, std::vector<ChatId> entries) {
  json::object out;
  for (ChatId e : entries) {
    std::string key = std::to_string(id_value(e));
    // A repeated id is skipped before the item is built, which saves the work and keeps the first
    // result.
    if (out.contains(key)) continue;
    auto build = build_chat_list_item(*ctx, e);
    Result<json::value> item = co_await std::move(build);
    // The failure is turned into data here instead of leaving the handler; that is why the result
    // is awaited into a Result and not through AV_CO_TRY.
    out[key] = item ? std::move(*item) : chat_list_item_error(e, item.error());
  }
  co_return out;
}

async::Task<json::value> m_get_full_chat_by_id(RpcApi&, Account ctx, ChatId chat) {
  auto build = build_full_chat(*ctx, chat);
  co_return co_await std::move(build);
}

// Unlike the full chat, the basic one is built by a plain call, with nothing to await.
async::Task<json::value> m_get_basic_chat_info(RpcApi&, Account ctx, ChatId chat) {
  co_return build_basic_chat(*ctx, chat);
}

async::Task<json::value> m_accept_chat(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_CHECK(chat_accept_ex(*ctx, chat, true));
  co_return nullptr;
}

async::Task<json::value> m_block_chat(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_CHECK(chat_block_ex(*ctx, chat, true));
  co_return nullptr;
}

async::Task<json::value> m_delete_chat(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_CHECK(chat_delete(*ctx, chat, true));
  co_return nullptr;
}

async::Task<json::value> m_get_chat_encryption_info(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(std::string info, chat_get_encryption_info(*ctx, chat));
  co_return info;
}

async::Task<json::value> m_get_chat_contacts(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(auto ids, get_chat_contacts(*ctx, chat));
  co_return contact_ids_json(ids);
}

async::Task<json::value> m_get_past_chat_contacts(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(auto ids, get_past_chat_contacts(*ctx, chat));
  co_return contact_ids_json(ids);
}

// The unnamed bool takes the "protect" argument of the call; both values create the same group.
async::Task<json::value> m_create_group_chat(RpcApi&, Account ctx, std::string name, bool) {
  // The group id is drawn fresh for this call, so two groups created with the same name still get
  // ids of their own.
  std::string grpid = create_random_id();
  AV_CO_TRY(ChatId chat, create_group_ex(*ctx, grpid, name, true));
  co_return id_value(chat);
}

// Goes through the same core call as m_create_group_chat, but draws no random group id.
async::Task<json::value> m_create_group_chat_unencrypted(RpcApi&, Account ctx, std::string name) {
  AV_CO_TRY(ChatId chat, create_group_ex(*ctx, "", name, true));
  co_return id_value(chat);
}

// Takes the account's number and not an opened account, because the shared body expects the api
// and the id and works from those.
async::Task<json::value> m_create_broadcast(RpcApi& api, AccountId account, std::string name) {
  const uint32_t id = id_value(account);
  auto body = rpc_create_broadcast_body(api, id, std::move(name));
  AV_CO_TRY(ChatId chat, co_await std::move(body));
  co_return id_value(chat);
}

// The same body as m_create_broadcast with a fixed name, for callers that pass none.
async::Task<json::value> m_create_broadcast_list(RpcApi& api, AccountId account) {
  const uint32_t id = id_value(account);
  auto body = rpc_create_broadcast_body(api, id, "Channel");
  AV_CO_TRY(ChatId chat, co_await std::move(body));
  co_return id_value(chat);
}

async::Task<json::value> m_set_chat_name(RpcApi&, Account ctx, ChatId chat, std::string name) {
  auto done = co_await set_chat_name(*ctx, chat, name, true);
  AV_CO_CHECK(std::move(done));
  co_return nullptr;
}

async::Task<json::value> m_set_chat_profile_image(RpcApi&, Account ctx, ChatId chat, std::optional<std::string> path) {
  const std::string image = path.value_or("");  // the coroutine keeps a view of it
  auto set = set_chat_profile_image(*ctx, chat, image);
  AV_CO_CHECK(co_await std::move(set));
  co_return nullptr;
}

async::Task<json::value> m_set_chat_visibility(RpcApi&, Account ctx, ChatId chat, ChatVisibility v) {
  AV_CO_CHECK(chat_set_visibility(*ctx, chat, v, true));
  co_return nullptr;
}

async::Task<json::value> m_marknoticed_chat(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_CHECK(marknoticed_chat(*ctx, chat));
  co_return nullptr;
}

// Having no unread message is a normal answer and gives null; a failed lookup is an error. The
// nullable schema in the table below reflects this.
async::Task<json::value> m_get_first_unread_message_of_chat(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(auto first, chat_first_unread_msg(*ctx, chat));
  if (!first) co_return nullptr;
  co_return id_value(*first);
}

async::Task<json::value> m_set_chat_mute_duration(RpcApi& api, AccountId account, ChatId chat, ApiMuteDuration d) {
  const uint32_t id = id_value(account);
  // The duration is converted before the account is looked up, so one that can't be converted
  // fails the call without touching the account.
  AV_CO_TRY(MuteDuration m, d.to_core());
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  AV_CO_CHECK(chat_set_mute_duration(*ctx, chat, m, true));
  co_return nullptr;
}

async::Task<json::value> m_is_chat_muted(RpcApi&, Account ctx, ChatId chat) {
  // The chat is loaded anew for each call, so a mute set just before is taken into account.
  AV_CO_TRY(Chat c, Chat::load_from_db(*ctx, chat));
  co_return c.mute_duration.is_muted();
}

async::Task<json::value> m_get_chat_securejoin_qr_code(RpcApi&, Account ctx, std::optional<ChatId> chat) {
  auto qr = get_securejoin_qr(*ctx, chat);
  AV_CO_TRY(std::string text, co_await std::move(qr));
  co_return text;
}

// Returns the invitation both as text and as an image. The text has to come first, since the image
// is made from it.
async::Task<json::value> m_get_chat_securejoin_qr_code_svg(RpcApi&, Account ctx, std::optional<ChatId> chat) {
  auto qr = get_securejoin_qr(*ctx, chat);
  AV_CO_TRY(std::string text, co_await std::move(qr));
  // The image holds the same invitation as the text beside it.
  auto image = securejoin_qr_svg(*ctx, chat, text);
  AV_CO_TRY(std::string svg, co_await std::move(image));
  // The position carries the meaning: text first, SVG second. The schema is a pair of two strings,
  // so it would not reveal a swap.
  co_return json::array{json::value(text), json::value(svg)};
}

// The short form of m_secure_join_with_ux_info: the same core call, with source and UI path left
// absent.
async::Task<json::value> m_secure_join(RpcApi&, Account ctx, std::string qr) {
  auto join = join_securejoin_with_ux_info(*ctx, std::move(qr), std::nullopt, std::nullopt);
  AV_CO_TRY(ChatId chat, co_await std::move(join));
  co_return id_value(chat);
}

async::Task<json::value> m_set_chat_ephemeral_timer(RpcApi&, Account ctx, ChatId chat, uint32_t timer) {
  // The number is converted on the way in and back again in m_get_chat_ephemeral_timer; the two
  // conversions must stay inverse for a caller to read what it set.
  auto set = set_chat_ephemeral_timer(*ctx, chat, ephemeral_timer_from_u32(timer));
  AV_CO_CHECK(co_await std::move(set));
  co_return nullptr;
}

async::Task<json::value> m_get_chat_ephemeral_timer(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(EphemeralTimer t, ephemeral_timer_load_for_chat(*ctx, chat));
  co_return ephemeral_timer_to_u32(t);
}

async::Task<json::value> m_add_device_message(RpcApi&, Account ctx, std::string label, std::optional<MessageData> data) {
  // Declared outside the if block because the core call below gets a pointer into it; a message
  // local to the block would be gone by then.
  std::optional<Message> msg;
  if (data) {
    auto make = std::move(*data).to_core_message(*ctx);
    AV_CO_TRY(Message m, co_await std::move(make));
    msg = std::move(m);
  }
  // Without data the core gets a null pointer in place of a message, so the label alone is passed
  // on.
  AV_CO_TRY(MsgId added, add_device_msg(*ctx, std::move(label), msg ? &*msg : nullptr));
  // Id 0 stands for "no message was added" and is not an error; the caller sees null and never the
  // 0.
  if (added == MsgId{0}) co_return nullptr;
  co_return id_value(added);
}

}  // namespace

// Appends the chat methods to the table. The parameter names follow the order of the handler's C++
// parameters after RpcApi&, so a change to a handler's signature must be repeated here, as must a
// change to the JSON it returns, which the last argument describes.
void append_chat_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_get_chatlist_entries>("get_chatlist_entries", {"accountId", "listFlags", "queryString", "queryContactId"}, array(chat_id())));
  t.push_back(method<&m_get_similar_chat_ids>("get_similar_chat_ids", {"accountId", "chatId"}, array(chat_id())));
  // An id map, because the handler returns an object with ids as keys and not an array in the
  // order of the entries.
  t.push_back(method<&m_get_chatlist_items_by_entries>("get_chatlist_items_by_entries", {"accountId", "entries"}, id_map(ref("ChatListItemFetchResult"))));
  t.push_back(method<&m_get_full_chat_by_id>("get_full_chat_by_id", {"accountId", "chatId"}, ref("FullChat")));
  t.push_back(method<&m_get_basic_chat_info>("get_basic_chat_info", {"accountId", "chatId"}, ref("BasicChat")));
  t.push_back(method<&m_accept_chat>("accept_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_block_chat>("block_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_delete_chat>("delete_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_get_chat_encryption_info>("get_chat_encryption_info", {"accountId", "chatId"}, string()));
  t.push_back(method<&m_get_chat_securejoin_qr_code>("get_chat_securejoin_qr_code", {"accountId", "chatId"}, string()));
  t.push_back(method<&m_get_chat_securejoin_qr_code_svg>("get_chat_securejoin_qr_code_svg", {"accountId", "chatId"}, pair(string(), string())));
  t.push_back(method<&m_secure_join>("secure_join", {"accountId", "qr"}, chat_id()));
  // This method and the three appended next have their handlers in methods_group.cpp, out of reach
  // from here, so they come in through functions.
  t.push_back(secure_join_with_ux_info_method());
  append_membership_methods(t);
  t.push_back(method<&m_get_chat_contacts>("get_chat_contacts", {"accountId", "chatId"}, array(contact_id())));
  t.push_back(method<&m_get_past_chat_contacts>("get_past_chat_contacts", {"accountId", "chatId"}, array(contact_id())));
  t.push_back(method<&m_create_group_chat>("create_group_chat", {"accountId", "name", "protect"}, chat_id()));
  t.push_back(method<&m_create_group_chat_unencrypted>("create_group_chat_unencrypted", {"accountId", "name"}, chat_id()));
  t.push_back(method<&m_create_broadcast_list>("create_broadcast_list", {"accountId"}, chat_id()));
  t.push_back(method<&m_create_broadcast>("create_broadcast", {"accountId", "chatName"}, chat_id()));
  t.push_back(method<&m_set_chat_name>("set_chat_name", {"accountId", "chatId", "newName"}, null_t()));
  t.push_back(method<&m_set_chat_profile_image>("set_chat_profile_image", {"accountId", "chatId", "imagePath"}, null_t()));
  t.push_back(method<&m_set_chat_visibility>("set_chat_visibility", {"accountId", "chatId", "visibility"}, null_t()));
  t.push_back(method<&m_set_chat_ephemeral_timer>("set_chat_ephemeral_timer", {"accountId", "chatId", "timer"}, null_t()));
  t.push_back(method<&m_get_chat_ephemeral_timer>("get_chat_ephemeral_timer", {"accountId", "chatId"}, u32()));
  t.push_back(method<&m_add_device_message>("add_device_message", {"accountId", "label", "msg"}, nullable(msg_id())));
  t.push_back(method<&m_marknoticed_chat>("marknoticed_chat", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_get_first_unread_message_of_chat>("get_first_unread_message_of_chat", {"accountId", "chatId"}, nullable(msg_id())));
  t.push_back(method<&m_set_chat_mute_duration>("set_chat_mute_duration", {"accountId", "chatId", "duration"}, null_t()));
  t.push_back(method<&m_is_chat_muted>("is_chat_muted", {"accountId", "chatId"}, boolean()));
}

}  // namespace avelin::api
