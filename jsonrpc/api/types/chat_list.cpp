/*
 * Builds one entry of the chat list as a JSON object whose "kind" tells the interface which form
 * it got. The public coroutine runs the private builder inside a shared read, and the builder
 * gathers the chat, its last message, its summary and, for a Single chat, its contact before it
 * fills in any member. A failed lookup is returned as an error and not as a record; turning it
 * into the "Error" form is a separate step for the caller. The schema at the end lists the same
 * members by hand and has to follow each change to the builder.
 */
#include "api/types/chat_list.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "api/events.hpp"
#include "api/types/contact.hpp"
#include "api/types/message.hpp"
#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "chat/members.hpp"
#include "chatlist/chatlist.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "tools/text_tools.hpp"

namespace avelin::api {

using boost::json::object;
using boost::json::value;

namespace {

Result<value> chat_list_item(Context& ctx, ChatId chat_id) {
  // Counted first because both forms show it. The archive link then returns before any chat is
  // loaded for its id.
  AV_TRY(size_t fresh, chat_get_fresh_msg_cnt(ctx, chat_id));
  if (chat_id == kArchivedLinkChatId)
    return value(object{{"kind", "ArchiveLink"}, {"freshMessageCounter", static_cast<uint64_t>(fresh)}});
  AV_TRY(std::optional<MsgId> last_msg, last_message_of_chat(ctx, chat_id));
  AV_TRY_CTX(Chat chat, Chat::load_from_db(ctx, chat_id), "chat");
  AV_TRY_CTX(Summary summary, Chatlist::get_summary_for_chat(ctx, chat, last_msg), "summary");
  AV_TRY(auto image, chat.get_profile_image(ctx));
  value last_updated = nullptr, last_type = nullptr;
  if (last_msg) {
    // The message may be gone although its id was just found. Time and type then stay null, while
    // lastMessageId still carries the id.
    AV_TRY(auto m, Message::load_from_db_optional(ctx, *last_msg));
    if (m) {
      // Stored in seconds and sent in milliseconds: 1700000000 becomes 1700000000000. A message
      // with a sent time of 0 falls back to its sort time, so the entry does not show 1970.
      last_updated = (m->timestamp_sent != 0 ? m->timestamp_sent : m->timestamp_sort) * 1000;
      last_type = write_viewtype_api(m->viewtype);
    }
  }
  value dm_contact = nullptr;
  bool seen_recently = false;
  // Only a Single chat has one contact to name. Without members the contact stays null and
  // wasSeenRecently false, and no contact is loaded.
  if (chat.typ == Chattype::Single) {
    AV_TRY(auto members, get_chat_contacts(ctx, chat_id));
    if (!members.empty()) {
      dm_contact = id_json(id_value(members.front()));
      AV_TRY_CTX(Contact c, Contact::get_by_id(ctx, members.front()), "contact");
      seen_recently = c.was_seen_recently();
    }
  }
  AV_TRY(uint32_t color, chat.get_color(ctx));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  AV_TRY(bool self_in, chat.is_self_in_chat(ctx));
  value avatar = nullptr;
  if (image) {
    auto t = path_text(*image);
    // Unlike the chat records, which send null for a path that is not UTF-8, the list sends this
    // placeholder, so null here means that there is no image.
    avatar = t ? value(*t) : value("invalid/path");
  }
  object o;
  // Room for the 25 members of the schema and "kind".
  o.reserve(26);
  o["kind"] = "ChatListItem";
  o["id"] = id_json(id_value(chat_id));
  o["name"] = chat.name;
  o["avatarPath"] = std::move(avatar);
  o["color"] = color_int_to_hex_string(color);
  o["chatType"] = api_chat_type_from_core(chat.typ);
  o["lastUpdated"] = std::move(last_updated);
  // The schema has no null for this text, so a summary without a prefix gives an empty string.
  o["summaryText1"] = summary.prefix ? summary.prefix->text : std::string();
  o["summaryText2"] = summary.text;
  // Sent as the bare number of the enum, so renumbering the states would change what the interface
  // receives.
  o["summaryStatus"] = static_cast<uint64_t>(summary.state);
  o["summaryPreviewImage"] = opt_string(summary.thumbnail_path);
  o["isEncrypted"] = encrypted;
  o["isGroup"] = chat.typ == Chattype::Group;
  o["freshMessageCounter"] = static_cast<uint64_t>(fresh);
  o["isSelfTalk"] = chat.is_self_talk();
  o["isDeviceTalk"] = chat.is_device_talk();
  o["isSendingLocation"] = chat.is_sending_locations;
  o["isSelfInGroup"] = self_in;
  o["isArchived"] = chat.visibility == ChatVisibility::Archived;
  o["isPinned"] = chat.visibility == ChatVisibility::Pinned;
  o["isMuted"] = chat.mute_duration.is_muted();
  o["isContactRequest"] = chat.blocked == Blocked::Request;
  o["dmChatContact"] = std::move(dm_contact);
  o["wasSeenRecently"] = seen_recently;
  o["lastMessageType"] = std::move(last_type);
  o["lastMessageId"] = last_msg ? id_json(id_value(*last_msg)) : value(nullptr);
  return value(std::move(o));
}

}  // namespace

async::Task<value> build_chat_list_item(Context& ctx, ChatId chat_id) {
  // About ten reads make one item: one read transaction for all of them.
  co_return ctx.sql.with_shared_read([&] { return chat_list_item(ctx, chat_id); });
}

// Needs nothing but the id and the error, so it cannot fail on the database that may have caused
// the error.
value chat_list_item_error(ChatId chat_id, const Error& error) {
  return object{{"kind", "Error"}, {"id", id_json(id_value(chat_id))}, {"error", error.to_string()}};
}

std::vector<std::pair<std::string, schema::Type>> chat_list_schemas() {
  namespace s = schema;
  // "kind" is left out of this list, as the tag of each form is given to s::tagged below.
  s::Members item = {{"id", s::chat_id()},
                     {"name", s::string()},
                     {"avatarPath", s::nullable(s::string())},
                     {"color", s::color()},
                     {"chatType", s::ref("ChatType")},
                     {"lastUpdated", s::nullable(s::i64())},
                     {"summaryText1", s::string()},
                     {"summaryText2", s::string()},
                     {"summaryStatus", s::u32()},
                     {"summaryPreviewImage", s::nullable(s::string())},
                     {"isEncrypted", s::boolean()},
                     {"isGroup", s::boolean()},
                     {"freshMessageCounter", s::u64()},
                     {"isSelfTalk", s::boolean()},
                     {"isDeviceTalk", s::boolean()},
                     {"isSendingLocation", s::boolean()},
                     {"isSelfInGroup", s::boolean()},
                     {"isArchived", s::boolean()},
                     {"isPinned", s::boolean()},
                     {"isMuted", s::boolean()},
                     {"isContactRequest", s::boolean()},
                     {"dmChatContact", s::nullable(s::contact_id())},
                     {"wasSeenRecently", s::boolean()},
                     {"lastMessageType", s::nullable(s::ref("Viewtype"))},
                     {"lastMessageId", s::nullable(s::msg_id())}};
  // The three tags must match the "kind" strings written by the builders above.
  return {{"ChatListItemFetchResult",
           s::tagged({{"ChatListItem", item},
                      {"ArchiveLink", {{"freshMessageCounter", s::u64()}}},
                      {"Error", {{"id", s::chat_id()}, {"error", s::string()}}}},
                     "One entry of the chat list.")}};
}

}  // namespace avelin::api
