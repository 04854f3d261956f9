// The methods of the API about one message's details and the message search: the
// information text and record, read receipts, the full download of a partial message, the
// search with its result records, and saving messages to the chat with oneself.
#include <algorithm>
#include <unordered_map>
#include <boost/asio/awaitable.hpp>

#include "api/events.hpp"
#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "base/text.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/info/msg_info.hpp"
#include "events/emit.hpp"
#include "imap/imap.hpp"
#include "message/message.hpp"
#include "message/search.hpp"
#include "scheduler/scheduler.hpp"
#include "sync/save_message.hpp"
#include "tools/text_tools.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// A path as text; none when it is no valid UTF-8.
json::value path_or_null(const std::optional<std::filesystem::path>& p) {
  if (!p) return nullptr;
  std::string s = p->string();
  if (!text::is_valid_utf8(s)) return nullptr;
  return json::value(s);
}

json::value ephemeral_timer_json(const EphemeralTimer& t) {
  // The duration may be read only after this test; for a disabled timer the member is left out
  // altogether.
  if (!t.enabled()) return json::object{{"kind", "disabled"}};
  return json::object{{"duration", *t.duration}, {"kind", "enabled"}};
}

async::Task<json::value> m_get_message_info(RpcApi&, Account ctx, MsgId msg) {
  AV_CO_TRY(std::string info, get_msg_info(*ctx, msg));
  co_return info;
}

async::Task<json::value> m_get_message_info_object(RpcApi&, Account ctx, MsgId msg_id) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  // The server addresses are looked up by Message-ID, the hop information by the local id; a
  // failure of either fails the whole call.
  AV_CO_TRY(auto urls, get_msg_server_urls(*ctx, msg.rfc724_mid));
  AV_CO_TRY(std::string hop, get_msg_hop_info(*ctx, msg.id));
  json::array servers;
  for (auto& u : urls) servers.emplace_back(std::move(u));
  json::object o;
  o["ephemeralTimer"] = ephemeral_timer_json(msg.ephemeral_timer);
  // A stored timestamp means nothing while the timer is off.
  o["ephemeralTimestamp"] = msg.ephemeral_timer.enabled() ? json::value(msg.ephemeral_timestamp) : json::value(nullptr);
  o["error"] = msg.error ? json::value(*msg.error) : json::value(nullptr);
  o["hopInfo"] = std::move(hop);
  o["rfc724Mid"] = msg.rfc724_mid;
  o["serverUrls"] = std::move(servers);
  co_return o;
}

async::Task<json::value> m_get_message_read_receipts(RpcApi&, Account ctx, MsgId msg) {
  AV_CO_TRY(auto receipts, get_msg_read_receipts(*ctx, msg));
  json::array out;
  out.reserve(receipts.size());
  // Each pair of contact and time becomes one record, in the order in which get_msg_read_receipts
  // gives them.
  for (const auto& [contact, ts] : receipts)
    out.push_back(json::object{{"contactId", id_value(contact)}, {"timestamp", ts}});
  co_return out;
}

async::Task<json::value> m_download_full_message(RpcApi&, Account ctx, MsgId msg_id) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  // Finished, undecipherable and running downloads are refused; any other state goes on to be
  // queued.
  switch (msg.download_state) {
    case DownloadState::Done:
    case DownloadState::Undecipherable: co_return fail("Nothing to download.");
    case DownloadState::InProgress: co_return fail("Download already in progress.");
    default: break;
  }
  AV_CO_TRY(size_t changed, queue_full_download(*ctx, msg_id));
  // With no row changed there is nothing new to show, so the events are skipped, but the inbox is
  // woken all the same.
  if (changed > 0) {
    emit_msgs_changed(*ctx, msg.chat_id, msg.id);
    emit_chatlist_item_changed(*ctx, msg.chat_id);
  }
  ctx->scheduler().interrupt_inbox();
  co_return nullptr;
}

async::Task<json::value> m_search_messages(RpcApi&, Account ctx, std::string query, std::optional<ChatId> chat) {
  // search_msgs takes plain numbers. Left empty when no chat was given; an id of 0 is passed on as
  // 0.
  std::optional<uint32_t> in_chat;
  if (chat) in_chat = id_value(*chat);
  AV_CO_TRY(auto ids, search_msgs(*ctx, in_chat, query));
  json::array out;
  out.reserve(ids.size());
  for (uint32_t m : ids) out.emplace_back(m);
  co_return out;
}

// The records of one request's search results. Results often share chats and senders,
// so each chat and each sender is loaded, and its picture and colour found, once per
// request; the loads happen in the order a record alone would make them, so a failing one
// gives the same error.
class SearchResults {
 public:
  explicit SearchResults(Context& ctx) : ctx_(ctx) {}

  // Loads the message, then its chat and sender through the caches, and only then finds the chat's
  // picture and colour. The pointers stay valid throughout, because an unordered_map does not move
  // its elements when it grows.
  Result<json::object> record(MsgId id) {
    AV_TRY(Message msg, Message::load_from_db(ctx_, id));
    AV_TRY(ChatPart * chat, chat_part(msg.chat_id));
    AV_TRY(SenderPart * sender, sender_part(msg.from_id));
    // Not done in chat_part, because the sender has to be loaded in between: if both the sender
    // and the picture fail, the sender's error is the one reported.
    if (!chat->image) {
      AV_TRY(auto image, chat->chat.get_profile_image(ctx_));
      chat->image = path_or_null(image);
    }
    if (!chat->color) {
      AV_TRY(uint32_t color, chat->chat.get_color(ctx_));
      chat->color = color_int_to_hex_string(color);
    }
    const Chat& c = chat->chat;
    const Contact& from = sender->contact;
    std::string author = from.get_display_name();
    // A name set on the message itself wins over the contact's and is marked by a tilde: "Desk" is
    // shown as "~Desk".
    if (auto over = msg.param.get(Param::OverrideSenderName)) author = "~" + *over;
    json::object o;
    o.reserve(14);
    // Values from the cached parts are copied, since later records need them again; the text below
    // can be moved because the message belongs to this call alone.
    o["authorColor"] = sender->color;
    o["authorId"] = id_value(from.id);
    o["authorName"] = std::move(author);
    o["authorProfileImage"] = sender->image;
    o["chatColor"] = *chat->color;
    o["chatId"] = id_value(c.id);
    o["chatName"] = c.name;
    o["chatProfileImage"] = *chat->image;
    o["chatType"] = api_chat_type_from_core(c.typ);
    o["id"] = id_value(msg.id);
    o["isChatArchived"] = c.visibility == ChatVisibility::Archived;
    o["isChatContactRequest"] = c.blocked == Blocked::Request;
    o["message"] = std::move(msg.text);
    // A sent time of 0 means that there is none, so the time used for sorting stands in.
    o["timestamp"] = msg.timestamp_sent != 0 ? msg.timestamp_sent : msg.timestamp_sort;
    return o;
  }

 private:
  struct ChatPart {
    Chat chat;
    // Empty means not looked up yet; a chat found to have no picture holds a JSON null instead, so
    // it is not searched again.
    std::optional<json::value> image;
    std::optional<std::string> color;
  };
  // Filled completely when the sender is loaded, so unlike ChatPart it needs no optional members.
  struct SenderPart {
    Contact contact;
    json::value image;
    std::string color;
  };

  Result<ChatPart*> chat_part(ChatId id) {
    auto it = chats_.find(id_value(id));
    if (it != chats_.end()) return &it->second;
    AV_TRY(Chat chat, Chat::load_from_db(ctx_, id));
    // Stored only after a successful load, so a failure leaves no half-made entry.
    return &chats_.emplace(id_value(id), ChatPart{std::move(chat), std::nullopt, std::nullopt}).first->second;
  }

  Result<SenderPart*> sender_part(ContactId id) {
    auto it = senders_.find(id_value(id));
    if (it != senders_.end()) return &it->second;
    AV_TRY(Contact contact, Contact::get_by_id(ctx_, id));
    AV_TRY(auto image, contact.get_profile_image(ctx_));
    // Has to be computed before the next line, which moves the contact away.
    std::string color = color_int_to_hex_string(contact.get_color());
    SenderPart part{std::move(contact), path_or_null(image), std::move(color)};
    return &senders_.emplace(id_value(id), std::move(part)).first->second;
  }

  // Held by reference, so the context must outlive this object; in its one use here both belong to
  // the same request.
  Context& ctx_;
  std::unordered_map<uint32_t, ChatPart> chats_;
  std::unordered_map<uint32_t, SenderPart> senders_;
};

// The first message that fails ends the call with its error; m_get_messages reports failures per
// message instead. A repeated id is built again but overwrites its own key, so it still gives one
// entry.
async::Task<json::value> m_message_ids_to_search_results(RpcApi&, Account ctx, std::vector<MsgId> ids) {
  SearchResults results(*ctx);
  json::object out;
  out.reserve(ids.size());
  for (MsgId m : ids) {
    AV_CO_TRY(json::object rec, results.record(m));
    out[std::to_string(id_value(m))] = std::move(rec);
  }
  co_return out;
}

async::Task<json::value> m_save_msgs(RpcApi&, Account ctx, std::vector<uint32_t> ids) {
  // Every id is checked before anything is saved; the copies follow the messages' order in
  // time, whatever the order asked.
  std::vector<std::pair<int64_t, uint32_t>> order;
  order.reserve(ids.size());
  for (uint32_t m : ids) {
    AV_CO_TRY(auto ts, get_msg_timestamp(*ctx, MsgId{m}));
    if (!ts) co_return fail("No message " + msg_id_str(MsgId{m}));
    order.emplace_back(*ts, m);
  }
  // Pairs sort by time and then by id, which settles equal times: (20, 5), (10, 9), (10, 7) gives
  // the messages 7, 9, 5.
  std::sort(order.begin(), order.end());
  std::vector<MsgId> sorted;
  sorted.reserve(order.size());
  for (const auto& [ts, m] : order) sorted.push_back(MsgId{m});
  AV_CO_CHECK(save_msgs(*ctx, sorted));
  // Woken after the copies are saved, and only if saving succeeded.
  ctx->scheduler().interrupt_inbox();
  co_return nullptr;
}

}  // namespace

// Called from append_message_methods, which is how these entries reach the table. As there, the
// names must follow the order of the handlers' parameters.
void append_message_detail_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_get_message_info>("get_message_info", {"accountId", "messageId"}, string()));
  t.push_back(method<&m_get_message_info_object>("get_message_info_object", {"accountId", "messageId"}, ref("MessageInfo")));
  t.push_back(method<&m_get_message_read_receipts>("get_message_read_receipts", {"accountId", "messageId"}, array(ref("MessageReadReceipt"))));
  t.push_back(method<&m_download_full_message>("download_full_message", {"accountId", "messageId"}, null_t()));
  t.push_back(method<&m_search_messages>("search_messages", {"accountId", "query", "chatId"}, array(msg_id())));
  t.push_back(method<&m_message_ids_to_search_results>("message_ids_to_search_results", {"accountId", "messageIds"}, id_map(ref("MessageSearchResult"))));
  t.push_back(method<&m_save_msgs>("save_msgs", {"accountId", "messageIds"}, null_t()));
}

}  // namespace avelin::api
