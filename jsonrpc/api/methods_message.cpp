// The methods of the API about: message lists, loading, deletion, information and search.
#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <charconv>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/json_writer.hpp"
#include "api/types/message.hpp"
#include "base/text.hpp"
#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "chatlist/summary.hpp"
#include "context/context.hpp"
#include "message/html_view.hpp"
#include "message/message.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// The ids go to markseen_msgs as one list, and its single result decides the reply: null on
// success, otherwise one error for the whole list.
async::Task<json::value> m_markseen_msgs(RpcApi&, Account ctx, std::vector<MsgId> ids) {
  AV_CO_CHECK(markseen_msgs(*ctx, ids));
  co_return nullptr;
}

async::Task<json::value> m_get_message_ids(RpcApi&, Account ctx, ChatId chat, bool info_only, bool day_markers) {
  AV_CO_TRY(auto items, get_chat_msgs(*ctx, chat, info_only, day_markers));
  json::array out;
  // This shorter form keeps only that a day marker stood here and drops its timestamp;
  // m_get_message_list_items keeps both.
  for (const auto& item : items) {
    if (const MsgId* m = std::get_if<MsgId>(&item)) out.emplace_back(id_value(*m));
    else out.emplace_back(9);  // a day marker
  }
  co_return out;
}

// A chat holds up to some 100,000 items: they are written as the reply's text at once
// (members in byte order, as the writer would), not built as a tree of objects first.
json::value list_items_text(const std::vector<ChatEntry>& items) {
  std::string text;
  // The writes by std::copy are not bounded, so 56 bytes must cover the longest item. A day marker
  // takes 32 for its prefix, up to 20 for a signed 64-bit number, one brace and one comma, 54 in
  // all; a message prefix takes 27. The 2 are the brackets. A longer prefix or a new member needs
  // a larger number here.
  text.resize_and_overwrite(items.size() * 56 + 2, [&](char* p, size_t size) {
    char* w = p;
    char* end = p + size;
    *w++ = '[';
    for (size_t k = 0; k < items.size(); ++k) {
      if (k > 0) *w++ = ',';
      static constexpr std::string_view msg = R"({"kind":"message","msg_id":)";
      static constexpr std::string_view day = R"({"kind":"dayMarker","timestamp":)";
      // An entry that is no MsgId is taken to be a DayMarker; a third alternative in ChatEntry
      // would make std::get throw below.
      if (const MsgId* m = std::get_if<MsgId>(&items[k])) {
        w = std::copy(msg.begin(), msg.end(), w);
        w = std::to_chars(w, end, id_value(*m)).ptr;
      } else {
        w = std::copy(day.begin(), day.end(), w);
        w = std::to_chars(w, end, std::get<DayMarker>(items[k]).timestamp).ptr;
      }
      *w++ = '}';
    }
    *w++ = ']';
    // The returned length cuts the text to what was written. An empty list writes the two brackets
    // and fills its 2 bytes; a single message with id 12 uses 32 of 58.
    return size_t(w - p);
  });
  return prewritten(text);
}

async::Task<json::value> m_get_message_list_items(RpcApi&, Account ctx, ChatId chat, bool info_only, bool day_markers) {
  AV_CO_TRY(auto items, get_chat_msgs(*ctx, chat, info_only, day_markers));
  co_return list_items_text(items);
}

// Differs from m_get_message_list_items only in the query, which takes the count; both share the
// writer, so their items look the same to the client.
async::Task<json::value> m_get_newest_message_list_items(RpcApi&, Account ctx, ChatId chat, bool info_only, bool day_markers, uint32_t count) {
  AV_CO_TRY(auto items, get_newest_chat_msgs(*ctx, chat, info_only, day_markers, count));
  co_return list_items_text(items);
}

// Takes the bare AccountId where the other methods take an Account, so that the lookup happens
// here and a missing account can be answered with an empty array.
async::Task<json::value> m_get_existing_msg_ids(RpcApi& api, AccountId account, std::vector<MsgId> ids) {
  const uint32_t id = id_value(account);
  // An account removed meanwhile holds none of the ids: no error for the interface to show.
  std::optional<ContextRef> ctx = co_await lookup_account_context(api, id);
  if (!ctx) co_return json::array();
  AV_CO_TRY(auto existing, filter_existing_msg_ids(**ctx, ids));
  co_return msg_ids_json(existing);
}

// Building a record has three outcomes: an error, no value, or a record. The first two both become
// errors here, and both texts name the message and the account.
async::Task<json::value> m_get_message(RpcApi&, Account ctx, MsgId msg) {
  auto build = build_message_record(*ctx, msg);
  Result<std::optional<json::value>> rec = co_await std::move(build);
  std::string which = "Msg#" + std::to_string(id_value(msg));
  if (!rec)
    co_return std::unexpected(
        std::move(rec).error().context("Failed to load message " + which + " for account " + std::to_string(ctx.id)));
  if (!*rec) co_return fail("Message " + which + " does not exist for account " + std::to_string(ctx.id));
  co_return std::move(**rec);
}

async::Task<json::value> m_get_message_html(RpcApi&, Account ctx, MsgId msg) {
  AV_CO_TRY(auto html, get_html(*ctx, msg));
  if (!html) co_return nullptr;
  co_return *html;
}

// One bad message does not fail the call: each requested id gets an entry, either the record or a
// loadingError with its text. m_get_message, by contrast, turns the same failures into an error of
// the call.
async::Task<json::value> m_get_messages(RpcApi&, Account ctx, std::vector<MsgId> ids) {
  json::object out;
  for (MsgId m : ids) {
    std::string key = std::to_string(id_value(m));
    // A repeated id is built only once: 5, 7, 5 gives two entries, under the keys "5" and "7".
    if (out.contains(key)) continue;
    auto build = build_message_record(*ctx, m);
    Result<std::optional<json::value>> rec = co_await std::move(build);
    if (rec && *rec) {
      json::object o = (*rec)->as_object();
      // The kind is what tells a client a loaded message from a loadingError entry, so both
      // branches must set it.
      o["kind"] = "message";
      out[key] = std::move(o);
    } else {
      // A result without a value means that no such message was found; a failed result carries its
      // own error text.
      std::string error = rec ? "Message does not exist" : rec.error().to_string();
      out[key] = json::object{{"kind", "loadingError"}, {"error", error}};
    }
  }
  co_return out;
}

async::Task<json::value> m_delete_messages(RpcApi&, Account ctx, std::vector<MsgId> ids) {
  // The flag is the only difference from m_delete_messages_for_all, which passes true.
  auto done = co_await delete_msgs(*ctx, ids, false);
  AV_CO_CHECK(std::move(done));
  co_return nullptr;
}

async::Task<json::value> m_delete_messages_for_all(RpcApi&, Account ctx, std::vector<MsgId> ids) {
  auto done = co_await delete_msgs(*ctx, ids, true);
  AV_CO_CHECK(std::move(done));
  co_return nullptr;
}

// A path as text; none when it is no valid UTF-8.
json::value path_text(const std::optional<std::filesystem::path>& p) {
  if (!p) return nullptr;
  std::string s = p->string();
  // JSON text has to be UTF-8, while a file name on some systems may hold any bytes; such a path
  // is given as null so that it cannot spoil the reply.
  if (!text::is_valid_utf8(s)) return nullptr;
  return json::value(s);
}

// The message is loaded first because it names the chat. A failure in loading either, or in
// finding the avatar or the summary, fails the whole call.
async::Task<json::value> m_get_message_notification_info(RpcApi&, Account ctx, MsgId msg_id) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  AV_CO_TRY(Chat chat, Chat::load_from_db(*ctx, msg.chat_id));
  json::value image = nullptr;
  // Other view types leave the image null, even when the message has a file.
  if (msg.viewtype == Viewtype::Image || msg.viewtype == Viewtype::Gif || msg.viewtype == Viewtype::Sticker)
    image = path_text(msg.get_file(*ctx));
  AV_CO_TRY(auto avatar, chat.get_profile_image(*ctx));
  AV_CO_TRY(Summary summary, msg.get_summary(*ctx));
  json::object o;
  o["id"] = id_value(msg_id);
  o["chatId"] = id_value(msg.chat_id);
  o["accountId"] = ctx->get_id();
  o["image"] = std::move(image);
  // Asked for whatever the view type, so a client must look at the image itself, not at its type,
  // to know whether there is one.
  auto mime = msg.get_filemime();
  o["imageMimeType"] = mime ? json::value(*mime) : json::value(nullptr);
  o["chatName"] = chat.name;
  o["chatProfileImage"] = path_text(avatar);
  o["summaryPrefix"] = summary.prefix ? json::value(summary.prefix->text) : json::value(nullptr);
  o["summaryText"] = summary.text;
  co_return o;
}

}  // namespace

void append_message_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  // Builds a fresh schema value for each method that answers with null.
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  // In each entry the names in braces must follow the order of the handler's parameters after
  // RpcApi.
  t.push_back(method<&m_markseen_msgs>("markseen_msgs", {"accountId", "msgIds"}, null_t()));
  t.push_back(method<&m_get_message_ids>("get_message_ids", {"accountId", "chatId", "infoOnly", "addDaymarker"}, array(msg_id())));
  t.push_back(method<&m_get_existing_msg_ids>("get_existing_msg_ids", {"accountId", "msgIds"}, array(msg_id())));
  t.push_back(method<&m_get_message_list_items>("get_message_list_items", {"accountId", "chatId", "infoOnly", "addDaymarker"}, array(ref("MessageListItem"))));
  t.push_back(method<&m_get_newest_message_list_items>("get_newest_message_list_items", {"accountId", "chatId", "infoOnly", "addDaymarker", "count"}, array(ref("MessageListItem"))));
  t.push_back(method<&m_get_message>("get_message", {"accountId", "msgId"}, ref("Message")));
  t.push_back(method<&m_get_message_html>("get_message_html", {"accountId", "messageId"}, nullable(string())));
  t.push_back(method<&m_get_messages>("get_messages", {"accountId", "messageIds"}, id_map(ref("MessageLoadResult"))));
  t.push_back(method<&m_get_message_notification_info>("get_message_notification_info", {"accountId", "messageId"}, ref("MessageNotificationInfo")));
  t.push_back(method<&m_delete_messages>("delete_messages", {"accountId", "messageIds"}, null_t()));
  t.push_back(method<&m_delete_messages_for_all>("delete_messages_for_all", {"accountId", "messageIds"}, null_t()));
  // The methods for message details and search are added here, so a caller of this function gets
  // them too and must not append them again.
  append_message_detail_methods(t);
}

}  // namespace avelin::api
