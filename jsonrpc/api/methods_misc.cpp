// The methods of the API about: backup, connectivity and locations, webxdc apps, calls, HTTP, sending, stickers and drafts.
#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/message.hpp"
#include "base/unicode.hpp"
#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "location/locations.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "message/param_timestamp.hpp"
#include "reaction/reaction.hpp"
#include "scheduler/scheduler.hpp"
#include "send/forward.hpp"
#include "send/send_jobs.hpp"
#include "send/send_msg.hpp"
#include "webxdc/status_queue.hpp"

namespace avelin::api {

namespace json = boost::json;

// Creating and sending are two steps with separate error prefixes, so the caller can tell data
// that made no message from a message that could not be sent. It stands outside the unnamed
// namespace and takes a Context, so it can be called from other files as well as from m_send_msg.
async::Task<MsgId> send_message_data(Context& ctx, ChatId chat, MessageData data) {
  auto make = std::move(data).to_core_message(ctx);
  Result<Message> msg = co_await std::move(make);
  if (!msg) co_return std::unexpected(std::move(msg).error().context("Failed to create message"));
  auto send = send_msg(ctx, chat, *msg);
  Result<MsgId> sent = co_await std::move(send);
  if (!sent) co_return std::unexpected(std::move(sent).error().context("Failed to send created message"));
  co_return *sent;
}

namespace {

async::Task<json::value> m_maybe_network(RpcApi& api) {
  // The guard lives in the coroutine until it ends, so the read lock is held across the wait below
  // and not just while the call is set up.
  auto guard = co_await api.accounts_lock().read();
  auto nudge = api.accounts().maybe_network();
  co_await std::move(nudge);
  co_return nullptr;
}

async::Task<json::value> m_get_connectivity(RpcApi&, Account ctx) {
  // The state goes out as a plain number, which is why its schema is u32; the numeric values of
  // the enum are therefore part of the interface.
  co_return static_cast<uint32_t>(get_connectivity(*ctx));
}

async::Task<json::value> m_get_connectivity_html(RpcApi&, Account ctx) {
  auto html = ctx->get_connectivity_html();
  AV_CO_TRY(std::string text, co_await std::move(html));
  co_return text;
}


async::Task<json::value> m_forward_messages(RpcApi&, Account ctx, std::vector<MsgId> ids, ChatId chat) {
  auto fwd = forward_msgs(*ctx, ids, chat);
  AV_CO_CHECK(co_await std::move(fwd));
  co_return nullptr;
}

async::Task<json::value> m_send_msg(RpcApi&, Account ctx, ChatId chat, MessageData data) {
  auto send = send_message_data(*ctx, chat, std::move(data));
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  co_return id_value(sent);
}

// Sends text alone without going through MessageData, so errors arrive without the prefixes that
// send_message_data adds.
async::Task<json::value> m_misc_send_text_message(RpcApi&, Account ctx, ChatId chat, std::string text) {
  Message msg = Message::new_text(std::move(text));
  auto send = send_msg(*ctx, chat, msg);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  co_return id_value(sent);
}

async::Task<json::value> m_can_send(RpcApi&, Account ctx, ChatId chat) {
  // A chat that cannot be loaded is an error, not an answer of false.
  AV_CO_TRY(Chat c, Chat::load_from_db(*ctx, chat));
  AV_CO_TRY(bool can, c.can_send(*ctx));
  co_return can;
}

async::Task<json::value> m_remove_draft(RpcApi&, Account ctx, ChatId chat) {
  // Passing null as the draft is what removes it.
  AV_CO_CHECK(chat_set_draft(*ctx, chat, nullptr));
  co_return nullptr;
}

async::Task<json::value> m_get_draft(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(auto draft, chat_get_draft(*ctx, chat));
  // Null has two sources: the chat has no draft, or, further down, no record was found for the
  // draft's id. Errors in either step stay errors.
  if (!draft) co_return nullptr;
  auto build = build_message_record(*ctx, draft->id);
  AV_CO_TRY(auto rec, co_await std::move(build));
  if (!rec) co_return nullptr;
  co_return std::move(*rec);
}

async::Task<json::value> m_get_message_reactions(RpcApi&, Account ctx, MsgId msg) {
  AV_CO_TRY(Reactions r, get_msg_reactions(*ctx, msg));
  // A message without reactions is answered with null, not with an empty record, which is why the
  // schema is nullable.
  if (r.empty()) co_return nullptr;
  co_return build_reactions_record(r);
}

// Chat and contact may be left out and are then handed on empty; the two times go on unchanged, so
// the meaning of the range lies with get_locations.
async::Task<json::value> m_get_locations(RpcApi&, Account ctx, std::optional<ChatId> chat,
                                        std::optional<ContactId> contact, int64_t begin, int64_t end) {
  AV_CO_TRY(std::vector<Location> points, get_locations(*ctx, chat, contact, begin, end));
  json::array out;
  out.reserve(points.size());
  for (const Location& p : points) {
    json::object o;
    o["locationId"] = p.location_id;
    // Stored as a number; any value but 0 counts as true.
    o["isIndependent"] = p.independent != 0;
    o["latitude"] = p.latitude;
    o["longitude"] = p.longitude;
    o["accuracy"] = p.accuracy;
    o["timestamp"] = p.timestamp;
    o["contactId"] = p.contact_id;
    o["msgId"] = p.msg_id;
    o["chatId"] = p.chat_id;
    // The member is present even without a marker, then as null, so each point has the same set of
    // members.
    o["marker"] = p.marker ? json::value(*p.marker) : json::value(nullptr);
    out.push_back(std::move(o));
  }
  co_return out;
}

async::Task<json::value> m_forward_messages_to_account(RpcApi& api, Account src, std::vector<MsgId> ids,
                                                       AccountId target, ChatId chat) {
  // The source arrives as a loaded Account, but the target only as an id, so it is looked up here.
  // An unknown target ends the call before anything is forwarded.
  AV_CO_TRY(ContextRef dst, co_await get_context_by_account_id(api, id_value(target)));
  auto fwd = forward_msgs_2ctx(*src, ids, *dst, chat);
  AV_CO_CHECK(co_await std::move(fwd));
  co_return nullptr;
}

// Pending, failed, delivered and read messages may go out again; any other state is refused by
// m_resend_messages, with the state's name in the error.
bool resendable(MessageState s) {
  return s == MessageState::OutPending || s == MessageState::OutFailed ||
         s == MessageState::OutDelivered || s == MessageState::OutMdnRcvd;
}

async::Task<json::value> m_resend_messages(RpcApi&, Account ctx, std::vector<MsgId> ids) {
  // Every message is checked before any is changed, its state included, so that a refusal
  // leaves all of them as they were.
  std::vector<Message> msgs;
  // The loaded messages are kept for the second pass, so nothing has to be loaded again after the
  // checks.
  msgs.reserve(ids.size());
  for (MsgId mid : ids) {
    AV_CO_TRY(Message m, Message::load_from_db(*ctx, mid));
    if (m.from_id != kSelfContactId) co_return fail("can resend only own messages");
    if (m.is_info()) co_return fail("cannot resend info messages");
    if (!resendable(m.state))
      co_return fail("Unexpected message state " + std::string(message_state_name(m.state)));
    msgs.push_back(std::move(m));
  }
  // The second pass handles one message after the other in the order asked, and only here does
  // anything get written.
  for (Message& m : msgs) {
    AV_CO_CHECK(update_msg_state(*ctx, m.id, MessageState::OutPending));
    // The new time is set on the loaded message before the jobs are made from it, so
    // create_send_msg_jobs sees the new one and not the old.
    m.timestamp_sort = ctx->create_smeared_timestamp();
    // A message without recipients leaves this marked delivered, not pending.
    auto jobs_r = co_await create_send_msg_jobs(*ctx, m);
    AV_CO_TRY(auto jobs, std::move(jobs_r));
    // Without jobs there is nothing to send, so the events, the app's updates and the wake-up are
    // skipped and the loop goes on with the next message.
    if (jobs.empty()) continue;
    emit_msgs_changed(*ctx, m.chat_id, m.id);
    emit_chatlist_item_changed(*ctx, m.chat_id);
    // An app goes out again with every update it had, for members who never got them.
    if (m.viewtype == Viewtype::Webxdc)
      AV_CO_CHECK(webxdc_status_updates_send(*ctx, m.id));
    // Comes after the jobs are created: woken earlier, the sender could look for work before there
    // is any.
    ctx->scheduler().interrupt_smtp();
  }
  co_return nullptr;
}

async::Task<json::value> m_send_sticker(RpcApi&, Account ctx, ChatId chat, std::string path) {
  Message msg = Message::create(Viewtype::Sticker);
  // The file is attached before anything is sent, so a path that cannot be used ends the call with
  // no message sent.
  AV_CO_CHECK(msg.set_file_from_path(*ctx, std::filesystem::path(path), std::nullopt));
  // Has to be set before send_msg is called, as that is what receives the parameters.
  msg.param.set_int(Param::ForceSticker, 1);
  auto send = send_msg(*ctx, chat, msg);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  co_return id_value(sent);
}

// An edit has two halves: the own copy is rewritten in place, then a hidden message carries the
// new text to the chat. All the refusals come before either half, so a refused edit changes
// nothing.
async::Task<json::value> m_send_edit_request(RpcApi&, Account ctx, MsgId msg_id, std::string new_text) {
  AV_CO_TRY(Message target, Message::load_from_db(*ctx, msg_id));
  if (target.from_id != kSelfContactId) co_return fail("Can edit only own messages");
  if (target.is_info()) co_return fail("Cannot edit info messages");
  if (target.mime_modified) co_return fail("Cannot edit HTML messages");
  if (target.viewtype == Viewtype::Call) co_return fail("Cannot edit calls");
  // An edit can replace text but not add it: a picture sent without a caption, for example, is
  // refused here.
  if (target.text.empty()) co_return fail("Cannot add text");
  // Trimming serves only this test. The text is compared, stored and sent untrimmed, so changing
  // "hi" to "hi " still counts as an edit.
  if (unicode::trim(new_text).empty()) co_return fail("Edited text cannot be empty");
  // Counts as success, but nothing is stored or sent and no event is raised.
  if (new_text == target.text) {
    log_info(*ctx, "Text unchanged.");
    co_return nullptr;
  }
  // The own message gets the plain new text, without the pencil that the request puts in front.
  AV_CO_CHECK(save_edited_text(*ctx, target, new_text));
  emit_msgs_changed(*ctx, target.chat_id, target.id);

  // A pencil, followed by the selector that asks for its emoji form, marks the text as an edit:
  // "hello" goes out as the pencil and then "hello".
  Message edit = Message::new_text("\u270F\uFE0F" + new_text);
  AV_CO_CHECK(edit.set_quoted_message(*ctx, &target));
  // The request takes over this demand from a message shown with a padlock, so that the new text
  // is not treated more loosely than the old.
  if (target.shows_padlock()) edit.param.set_int(Param::GuaranteeE2ee, 1);
  // The edited message is named by its Message-ID, since the local database id means nothing on
  // another device.
  edit.param.set(Param::TextEditFor, target.rfc724_mid);
  edit.hidden = true;
  // Sent to the chat of the edited message, which the caller does not pass.
  auto send = send_msg(*ctx, target.chat_id, edit);
  AV_CO_CHECK(co_await std::move(send));
  co_return nullptr;
}

async::Task<json::value> m_save_msg_file(RpcApi&, Account ctx, MsgId msg_id, std::string path) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  AV_CO_CHECK(save_msg_file(*ctx, msg, std::filesystem::path(path)));
  co_return nullptr;
}

// A reaction travels as a hidden reply to its target. The order is send, store, then announce, so
// each step can rely on the one before.
async::Task<json::value> m_send_reaction(RpcApi&, Account ctx, MsgId msg_id, std::vector<std::string> reaction) {
  std::string joined;
  // The parts are joined by single spaces: "a" and "b" give "a b". An empty list gives an empty
  // text, which goes through the same steps.
  for (size_t i = 0; i < reaction.size(); ++i) {
    if (i) joined += ' ';
    joined += reaction[i];
  }
  AV_CO_TRY(Message target, Message::load_from_db(*ctx, msg_id));
  // The same processed text is sent and later stored, so the own row matches what the others
  // receive.
  Reaction normal = reaction_from_text(joined);
  Message msg = Message::new_text(normal.reaction);
  msg.param.set_int(Param::SendJobSwitch, 1);
  // Names the message reacted to by its Message-ID, which other devices know too.
  msg.in_reply_to = target.rfc724_mid;
  msg.hidden = true;
  auto send = send_msg(*ctx, target.chat_id, msg);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  // Stored only once it went out: a failed send leaves no reaction behind.
  AV_CO_TRY(Message sent_msg, Message::load_from_db(*ctx, sent));
  AV_CO_CHECK(set_reaction_row(*ctx, target.id, kSelfContactId, normal.reaction));
  // An empty reaction does not count as the chat's latest, so the chat's parameters stay as they
  // are.
  if (!normal.reaction.empty()) {
    AV_CO_TRY(Chat chat, Chat::load_from_db(*ctx, target.chat_id));
    // The time, the message and the contact belong together: unless the timestamp is taken over,
    // the other two are not touched and the chat is not saved.
    if (update_param_timestamp(chat.param, Param::LastReactionTimestamp, sent_msg.timestamp_sort)) {
      chat.param.set_i64(Param::LastReactionMsgId, id_value(target.id));
      chat.param.set_i64(Param::LastReactionContactId, id_value(kSelfContactId));
      AV_CO_CHECK(chat.update_param(*ctx));
    }
  }
  // Raised after the row is stored, so an interface that reads the reactions on this event finds
  // the new one.
  ctx->emit_event(event::ReactionsChanged{target.chat_id, target.id, kSelfContactId});
  emit_chatlist_item_changed(*ctx, target.chat_id);
  // This is the id of the hidden message that carried the reaction, not of the message reacted to.
  co_return id_value(sent);
}

}  // namespace

// Several groups come from append functions defined elsewhere, so this call adds more methods than
// the names seen here. For those listed here, the parameter names must keep the order of the
// handler's parameters.
void append_misc_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  append_backup_methods(t);
  t.push_back(method<&m_maybe_network>("maybe_network", {}, null_t()));
  t.push_back(method<&m_get_connectivity>("get_connectivity", {"accountId"}, u32()));
  t.push_back(method<&m_get_connectivity_html>("get_connectivity_html", {"accountId"}, string()));
  t.push_back(method<&m_get_locations>("get_locations", {"accountId", "chatId", "contactId", "timestampBegin", "timestampEnd"}, array(ref("Location"))));
  append_webxdc_methods(t);
  append_call_methods(t);
  t.push_back(get_http_response_method());
  t.push_back(method<&m_forward_messages>("forward_messages", {"accountId", "messageIds", "chatId"}, null_t()));
  t.push_back(method<&m_forward_messages_to_account>("forward_messages_to_account", {"accountId", "messageIds", "targetAccountId", "chatId"}, null_t()));
  t.push_back(method<&m_resend_messages>("resend_messages", {"accountId", "messageIds"}, null_t()));
  t.push_back(method<&m_send_sticker>("send_sticker", {"accountId", "chatId", "stickerPath"}, msg_id()));
  t.push_back(method<&m_send_reaction>("send_reaction", {"accountId", "messageId", "reaction"}, msg_id()));
  t.push_back(method<&m_get_message_reactions>("get_message_reactions", {"accountId", "messageId"}, nullable(ref("Reactions"))));
  t.push_back(method<&m_send_msg>("send_msg", {"accountId", "chatId", "data"}, msg_id()));
  t.push_back(method<&m_send_edit_request>("send_edit_request", {"accountId", "msgId", "newText"}, null_t()));
  t.push_back(method<&m_can_send>("can_send", {"accountId", "chatId"}, boolean()));
  t.push_back(method<&m_save_msg_file>("save_msg_file", {"accountId", "msgId", "path"}, null_t()));
  t.push_back(method<&m_remove_draft>("remove_draft", {"accountId", "chatId"}, null_t()));
  t.push_back(method<&m_get_draft>("get_draft", {"accountId", "chatId"}, nullable(ref("Message"))));
  append_sticker_methods(t);
  t.push_back(method<&m_misc_send_text_message>("misc_send_text_message", {"accountId", "chatId", "text"}, msg_id()));
  append_loose_message_methods(t);
}

}  // namespace avelin::api
