/*
 * Reads the chat list from the chats table and turns an entry into its summary. try_load tests its
 * modes in a fixed order (contact, archive, search, forwarding, main list) and runs the query of
 * the first that fits. The queries take the last message from the chat's own row, so they don't
 * search the messages for it. The forwarding and main lists can then get pseudo-entries, which
 * have no message id. Callers pass an entry's message id on to get_summary_for_chat.
 */
#include "chatlist/chatlist.hpp"

#include <regex>

#include "base/unicode.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_queries.hpp"
#include "chatlist/rows.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

namespace {

constexpr uint32_t kFreshState = 10;

// Compiled once. The match is case-sensitive and needs word boundaries, so "xis:unread" and
// "IS:UNREAD" are searched as plain names.
const std::regex& unread_token_regex() {
  static const std::regex re(R"(\bis:unread\b)");
  return re;
}

// Each chat with its last message (see last_message_of_chat), which the chat's row keeps.
#define AV_CHATLIST_FROM " FROM chats c "
// A chat without messages sorts by its creation time. Equal times fall back to the higher message
// id: of messages 500 and 501, both at time 60, the chat with 501 comes first. The text ends the
// statement, so nothing may be appended after it.
constexpr std::string_view kCommonOrder =
    "IFNULL(c.newest_msg_timestamp,c.created_timestamp) DESC, c.newest_msg_id DESC;";

Result<std::vector<Chatlist::Entry>> list_entries(const Context& ctx, const std::string& sql,
                                             SqlValues values) {
  return ctx.sql.query_list(sql, values, read_chatlist_entry_row);
}

// Gives id 0 if there is no such chat. The list queries only take ids above 9, so comparing with 0
// neither excludes nor favours a chat.
Result<ChatId> unblocked_chat_of(const Context& ctx, ContactId contact) {
  AV_TRY(auto id, chat_id_lookup_by_contact(ctx, contact));
  return id.value_or(ChatId{});
}

// Writes the current stock strings into the chats table, because the search matches names stored
// there.
Result<void> refresh_special_chat_names(Context& ctx) {
  AV_CHECK(rename_special_chat(ctx, kDeviceContactId, stock_device_messages(ctx.stock_strings())));
  AV_CHECK(rename_special_chat(ctx, kSelfContactId, stock_saved_messages(ctx.stock_strings())));
  return ok();
}

}  // namespace

// The chat's newest visible row, or its draft (a hidden row that counts): the chat folder's
// read of it.
Result<std::optional<MsgId>> last_message_of_chat(const Context& ctx, ChatId chat_id) {
  return chat_last_msg_query(ctx, chat_id);
}

Result<Chatlist> Chatlist::try_load(Context& ctx, uint32_t flags,
                                    std::optional<std::string_view> query,
                                    std::optional<ContactId> contact_id) {
  // Stays 0 without the forwarding flag, so the search can use one query for both cases.
  ChatId skip{};
  if (flags & CHATLIST_FOR_FORWARDING) {
    AV_TRY(skip, unblocked_chat_of(ctx, kDeviceContactId));
  }
  Chatlist list;
  bool specials = false;
  const std::string head = "SELECT c.id, c.newest_msg_id" AV_CHATLIST_FROM;
  // A member row counts while add_timestamp >= remove_timestamp: added at 1 and removed at 5 is a
  // past member. Archived chats are included, and those with archived=2, the pinned ones, come
  // first.
  if (contact_id) {
    AV_TRY(list.entries_,
           list_entries(ctx,
                   head + "WHERE c.id>9 AND c.blocked!=1 AND c.id IN(SELECT chat_id FROM "
                          "chats_contacts WHERE contact_id=?1 AND add_timestamp >= "
                          "remove_timestamp) ORDER BY c.archived=?2 DESC, " +
                       std::string(kCommonOrder),
                   {*contact_id, 2}));
  } else if (flags & CHATLIST_ARCHIVED_ONLY) {
    AV_TRY(list.entries_, list_entries(ctx,
                                  head + "WHERE c.id>9 AND c.blocked!=1 AND c.archived=1 "
                                         "ORDER BY " + std::string(kCommonOrder),
                                  {}));
  } else if (query) {
    // Emptiness is tested before the unread token is cut out. A query of just "is:unread"
    // therefore passes and becomes the pattern "%%", which matches every name.
    std::string text(unicode::trim(*query));
    if (text.empty()) return fail("query mustn't be empty");
    std::smatch match;
    // The match points into text, so prefix and suffix are copied before text is assigned. Only
    // the first token is removed; a second one stays as part of the name to find.
    const bool only_unread = std::regex_search(text, match, unread_token_regex());
    if (only_unread)
      text = std::string(unicode::trim(std::string(match.prefix()) + std::string(match.suffix())));
    // A failed rename is only logged, and the search goes on with the stored names.
    if (auto r = refresh_special_chat_names(ctx); !r)
      log_warn(ctx, "Cannot update special chat names: " + r.error().to_string() + ".");
    // % and _ stay wildcards, as users of the search expect.
    const std::string pattern = "%" + unicode::to_lower(text) + "%";
    // With ?3 false the EXISTS test has no effect. Archived chats are found as well, since nothing
    // here filters on archived.
    AV_TRY(list.entries_,
           list_entries(ctx,
                   head + "WHERE c.id>9 AND c.id!=?1 AND c.blocked!=1 AND "
                          "IFNULL(c.name_normalized,c.name) LIKE ?2 AND (NOT ?3 OR EXISTS "
                          "(SELECT 1 FROM msgs m WHERE m.chat_id = c.id AND m.state == ?4 AND "
                          "hidden=0)) ORDER BY " + std::string(kCommonOrder),
                   {skip, pattern, only_unread, kFreshState}));
  } else if (flags & CHATLIST_FOR_FORWARDING) {
    AV_TRY(ChatId first, unblocked_chat_of(ctx, kSelfContactId));
    // Leaves out contact requests, archived chats and groups that self is no longer in, and puts
    // the chat with self first, then pinned ones. The type and param columns are there for the row
    // reader, which decides about mailing lists.
    AV_TRY(auto rows, ctx.sql.query_list(
                          "SELECT c.id, c.type, c.param, c.newest_msg_id" AV_CHATLIST_FROM
                          "WHERE c.id>9 AND c.id!=?1 AND c.blocked=0 AND NOT c.archived=?2 AND "
                          "(c.type!=?3 OR c.id IN(SELECT chat_id FROM chats_contacts WHERE "
                          "contact_id=?4 AND add_timestamp >= remove_timestamp)) "
                          "ORDER BY c.id=?5 DESC, c.archived=?6 DESC, " +
                              std::string(kCommonOrder),
                          {skip, 1, 120, kSelfContactId, first, 2},
                          read_writable_chatlist_entry_row));
    // An empty row stands for a mailing list that has no address to post to.
    for (auto& r : rows)
      if (r) list.entries_.push_back(*r);
    specials = true;
  } else {
    // Contact requests (blocked=2) belong to the main list, unlike in the forwarding list.
    AV_TRY(list.entries_, list_entries(ctx,
                                  head + "WHERE c.id>9 AND (c.blocked=0 OR c.blocked=2) AND NOT "
                                         "c.archived=?1 ORDER BY c.archived=?2 "
                                         "DESC, " + std::string(kCommonOrder),
                                  {1, 2}));
    specials = true;
  }
  // The archive link appears only if some archived chat isn't blocked; an archived contact request
  // is enough.
  if (specials && !(flags & CHATLIST_NO_SPECIALS)) {
    AV_TRY(size_t archived,
           ctx.sql.count("SELECT COUNT(*) FROM chats WHERE blocked!=? AND archived=?;", {1, 1}));
    if (archived > 0) {
      // The hint must be added before the link, while the list can still be empty. Inserting the
      // link at the front then gives link, hint.
      if (list.entries_.empty() && (flags & CHATLIST_ADD_ALLDONE_HINT))
        list.entries_.emplace_back(kAllDoneHintChatId, std::nullopt);
      list.entries_.insert(list.entries_.begin(), Entry{kArchivedLinkChatId, std::nullopt});
    }
  }
  return list;
}

Result<ChatId> Chatlist::get_chat_id(size_t index) const {
  if (index >= entries_.size()) return fail("Chatlist index out of range");
  return entries_[index].first;
}

// An empty optional inside a good result means that the entry has no message; only a bad index is
// an error.
Result<std::optional<MsgId>> Chatlist::get_msg_id(size_t index) const {
  if (index >= entries_.size()) return fail("Chatlist index out of range");
  return entries_[index].second;
}

// The message may be gone by the time its summary is asked for. That case, like a message with
// sender id 0, ends in the "no messages" text instead of an error.
Result<Summary> Chatlist::get_summary_for_chat(const Context& ctx, const Chat& chat,
                                               std::optional<MsgId> last_msg_id) {
  std::optional<Message> msg;
  if (last_msg_id) {
    AV_TRY_CTX(msg, Message::load_from_db_optional(ctx, *last_msg_id), "Loading message failed");
  }
  std::optional<Contact> sender;
  const bool group_like = chat.typ == Chattype::Group || chat.typ == Chattype::Mailinglist ||
                          chat.typ == Chattype::OutBroadcast ||
                          chat.typ == Chattype::InBroadcast || chat.is_self_talk();
  // The sender is loaded only where several people can write and the message isn't from self;
  // elsewhere the summary gets a null sender.
  if (msg && msg->from_id != kSelfContactId && group_like) {
    AV_TRY_CTX(auto c, Contact::get_by_id(ctx, msg->from_id), "loading contact failed");
    sender = std::move(c);
  }
  if (chat.id == kArchivedLinkChatId) return Summary{};
  if (msg && msg->from_id != ContactId{})
    return Summary::with_last_reaction(ctx, *msg, chat, sender ? &*sender : nullptr);
  Summary none;
  none.text = stock_translated(ctx, StockMessage::NoMessages);
  return none;
}

}  // namespace avelin
