// The methods of the API about: backup, connectivity and locations, webxdc apps, calls, HTTP, sending, stickers and drafts.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/message.hpp"
#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "reaction/reaction.hpp"
#include "scheduler/scheduler.hpp"
#include "send/forward.hpp"
#include "send/send_msg.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

async::Task<json::value> m_maybe_network(RpcApi& api) {
  auto guard = co_await api.accounts_lock().read();
  auto nudge = api.accounts().maybe_network();
  co_await std::move(nudge);
  co_return nullptr;
}

async::Task<json::value> m_get_connectivity(RpcApi& api, uint32_t id) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  co_return static_cast<uint32_t>(get_connectivity(*ctx));
}

async::Task<json::value> m_get_connectivity_html(RpcApi& api, uint32_t id) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  auto html = ctx->get_connectivity_html();
  AV_CO_TRY(std::string text, co_await std::move(html));
  co_return text;
}


async::Task<json::value> m_forward_messages(RpcApi& api, uint32_t id, std::vector<uint32_t> ids, uint32_t chat) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  auto fwd = forward_msgs(*ctx, msg_ids(ids), ChatId{chat});
  AV_CO_CHECK(co_await std::move(fwd));
  co_return nullptr;
}

async::Task<json::value> m_send_msg(RpcApi& api, uint32_t id, uint32_t chat, MessageData data) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  auto make = std::move(data).to_core_message(*ctx);
  Result<Message> msg = co_await std::move(make);
  if (!msg) co_return std::unexpected(std::move(msg).error().context("Failed to create message"));
  auto send = send_msg(*ctx, ChatId{chat}, *msg);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  co_return id_value(sent);
}

async::Task<json::value> m_misc_send_text_message(RpcApi& api, uint32_t id, uint32_t chat, std::string text) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  Message msg = Message::new_text(std::move(text));
  auto send = send_msg(*ctx, ChatId{chat}, msg);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  co_return id_value(sent);
}

async::Task<json::value> m_can_send(RpcApi& api, uint32_t id, uint32_t chat) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  AV_CO_TRY(Chat c, Chat::load_from_db(*ctx, ChatId{chat}));
  AV_CO_TRY(bool can, c.can_send(*ctx));
  co_return can;
}

async::Task<json::value> m_remove_draft(RpcApi& api, uint32_t id, uint32_t chat) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  AV_CO_CHECK(chat_set_draft(*ctx, ChatId{chat}, nullptr));
  co_return nullptr;
}

async::Task<json::value> m_get_draft(RpcApi& api, uint32_t id, uint32_t chat) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  AV_CO_TRY(auto draft, chat_get_draft(*ctx, ChatId{chat}));
  if (!draft) co_return nullptr;
  auto build = build_message_record(*ctx, draft->id);
  AV_CO_TRY(auto rec, co_await std::move(build));
  if (!rec) co_return nullptr;
  co_return std::move(*rec);
}

async::Task<json::value> m_get_message_reactions(RpcApi& api, uint32_t id, uint32_t msg) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
  AV_CO_TRY(Reactions r, get_msg_reactions(*ctx, MsgId{msg}));
  if (r.empty()) co_return nullptr;
  co_return build_reactions_record(r);
}

}  // namespace

void append_misc_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(nyi<uint32_t, std::string, std::optional<std::string>>("export_backup", {"accountId", "destination", "passphrase"}, null_t()));
  t.push_back(nyi<uint32_t, std::string, std::optional<std::string>>("import_backup", {"accountId", "path", "passphrase"}, null_t()));
  t.push_back(nyi<uint32_t>("provide_backup", {"accountId"}, null_t()));
  t.push_back(nyi<uint32_t>("get_backup_qr", {"accountId"}, string()));
  t.push_back(nyi<uint32_t>("get_backup_qr_svg", {"accountId"}, string()));
  t.push_back(nyi<uint32_t, std::string>("get_backup", {"accountId", "qrText"}, null_t()));
  t.push_back(method<&m_maybe_network>("maybe_network", {}, null_t()));
  t.push_back(method<&m_get_connectivity>("get_connectivity", {"accountId"}, u32()));
  t.push_back(method<&m_get_connectivity_html>("get_connectivity_html", {"accountId"}, string()));
  t.push_back(nyi<uint32_t, std::optional<uint32_t>, std::optional<uint32_t>, int64_t, int64_t>("get_locations", {"accountId", "chatId", "contactId", "timestampBegin", "timestampEnd"}, array(ref("Location"))));
  t.push_back(nyi<uint32_t, uint32_t, std::string, std::optional<std::string>>("send_webxdc_status_update", {"accountId", "instanceMsgId", "updateStr", "description"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, Bytes>("send_webxdc_realtime_data", {"accountId", "instanceMsgId", "data"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("send_webxdc_realtime_advertisement", {"accountId", "instanceMsgId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("leave_webxdc_realtime", {"accountId", "instanceMessageId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, uint32_t>("get_webxdc_status_updates", {"accountId", "instanceMsgId", "lastKnownSerial"}, string()));
  t.push_back(nyi<uint32_t, uint32_t>("get_webxdc_info", {"accountId", "instanceMsgId"}, ref("WebxdcMessageInfo")));
  t.push_back(nyi<uint32_t, uint32_t>("get_webxdc_href", {"accountId", "instanceMsgId"}, nullable(string())));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("get_webxdc_blob", {"accountId", "instanceMsgId", "path"}, string()));
  t.push_back(nyi<uint32_t, std::string>("set_webxdc_integration", {"accountId", "filePath"}, null_t()));
  t.push_back(nyi<uint32_t, std::optional<uint32_t>>("init_webxdc_integration", {"accountId", "chatId"}, nullable(u32())));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("place_outgoing_call", {"accountId", "chatId", "placeCallInfo"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("accept_incoming_call", {"accountId", "msgId", "acceptCallInfo"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("end_call", {"accountId", "msgId"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("call_info", {"accountId", "msgId"}, ref("CallInfo")));
  t.push_back(nyi<uint32_t>("ice_servers", {"accountId"}, string()));
  t.push_back(nyi<uint32_t, std::string>("get_http_response", {"accountId", "url"}, ref("HttpResponse")));
  t.push_back(method<&m_forward_messages>("forward_messages", {"accountId", "messageIds", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>, uint32_t, uint32_t>("forward_messages_to_account", {"accountId", "messageIds", "targetAccountId", "chatId"}, null_t()));
  t.push_back(nyi<uint32_t, std::vector<uint32_t>>("resend_messages", {"accountId", "messageIds"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("send_sticker", {"accountId", "chatId", "stickerPath"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t, std::vector<std::string>>("send_reaction", {"accountId", "messageId", "reaction"}, u32()));
  t.push_back(method<&m_get_message_reactions>("get_message_reactions", {"accountId", "messageId"}, nullable(ref("Reactions"))));
  t.push_back(method<&m_send_msg>("send_msg", {"accountId", "chatId", "data"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("send_edit_request", {"accountId", "msgId", "newText"}, null_t()));
  t.push_back(method<&m_can_send>("can_send", {"accountId", "chatId"}, boolean()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("save_msg_file", {"accountId", "msgId", "path"}, null_t()));
  t.push_back(method<&m_remove_draft>("remove_draft", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_get_draft>("get_draft", {"accountId", "chatId"}, nullable(ref("Message"))));
  t.push_back(nyi<uint32_t>("misc_get_sticker_folder", {"accountId"}, string()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("misc_save_sticker", {"accountId", "msgId", "collection"}, null_t()));
  t.push_back(nyi<uint32_t>("misc_get_stickers", {"accountId"}, json::object{{"type", "object"}, {"additionalProperties", array(string())}}));
  t.push_back(method<&m_misc_send_text_message>("misc_send_text_message", {"accountId", "chatId", "text"}, u32()));
  t.push_back(nyi<uint32_t, uint32_t, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, std::optional<LatLon>, std::optional<uint32_t>>("misc_send_msg", {"accountId", "chatId", "text", "file", "filename", "location", "quotedMessageId"}, pair(u32(), ref("Message"))));
  t.push_back(nyi<uint32_t, uint32_t, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, std::optional<uint32_t>, std::optional<Viewtype>>("misc_set_draft", {"accountId", "chatId", "text", "file", "filename", "quotedMessageId", "viewType"}, null_t()));
  t.push_back(nyi<uint32_t, uint32_t>("misc_send_draft", {"accountId", "chatId"}, u32()));
}

}  // namespace avelin::api
