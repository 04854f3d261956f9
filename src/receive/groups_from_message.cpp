// Chats that received mail creates: groups with an id, ad-hoc groups of classic mail, and
// the names of mailing-list chats.
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "chat/chat_types.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "mimefactory/mimefactory.hpp"
#include "receive/group_changes.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

namespace {

// Domain suffixes of the list ids of a newsletter service and of a marketing-mail platform.
constexpr std::string_view kBulkNewsletterListIdSuffix = ".list-id.mcsv.net";
constexpr std::string_view kMarketingListIdSuffix = ".xt.local";

// Keeps order and duplicates but closes the gaps, so positions in the result no longer match lists
// that run parallel to the input, such as member timestamps.
std::vector<ContactId> present(const ContactIds& ids) {
  std::vector<ContactId> out;
  for (const auto& id : ids)
    if (id) out.push_back(*id);
  return out;
}

// Called after the member rows are written, so a listener that reads the chat on these events
// finds its members.
void emit_new_chat(const Context& ctx, ChatId id) {
  ctx.emit_event(event::ChatModified{id});
  emit_chatlist_changed(ctx);
  emit_chatlist_item_changed(ctx, id);
}

const re2::RE2& list_header_pattern() {
  // The first group is greedy, so the last '<' splits name from id. It needs at least one
  // character, so a bare "<dev.example.org>" does not match and callers need a fallback.
  static const re2::RE2 re("^(.+)<(.+)>$");
  return re;
}

std::string trim(std::string_view s) { return std::string(unicode::trim(s)); }

// Adds the ids to the temporary match table, ascending.
Result<std::optional<ChatIdBlocked>> find_adhoc_group_by_name_and_members(
    Context& ctx, std::string_view name, const std::set<ContactId>& members) {
  return ctx.sql.transaction([&](Connection& tx) -> Result<std::optional<ChatIdBlocked>> {
    AV_CHECK(context(tx.execute("CREATE TEMP TABLE temp.contacts (id INTEGER PRIMARY KEY) STRICT"),
                     "CREATE TEMP TABLE temp.contacts"));
    for (ContactId id : members)
      AV_CHECK(context(tx.execute("INSERT INTO temp.contacts(id) VALUES (?)", {id}),
                       "INSERT INTO temp.contacts"));
    // Two counts together test for equal member sets: as many current members as ids asked for,
    // and none outside the temp table. A member whose removal is newer than the addition does not
    // count. The join on visible messages leaves out chats without one, and the sort puts the chat
    // with the newest message first.
    auto found =
        context(tx.query_optional_row(
                    "SELECT c.id, c.blocked FROM chats c INNER JOIN msgs m ON c.id=m.chat_id "
                    "WHERE m.hidden=0 AND c.grpid='' AND c.name=? "
                    "AND (SELECT COUNT(*) FROM chats_contacts WHERE chat_id=c.id "
                    "AND add_timestamp >= remove_timestamp)=? "
                    "AND (SELECT COUNT(*) FROM chats_contacts WHERE chat_id=c.id "
                    "AND contact_id NOT IN (SELECT id FROM temp.contacts) "
                    "AND add_timestamp >= remove_timestamp)=0 "
                    "ORDER BY m.timestamp DESC",
                    {name, members.size()},
                    [](const Row& r) -> Result<ChatIdBlocked> {
                      AV_TRY(ChatId id, r.get<ChatId>(0));
                      AV_TRY(uint32_t b, r.get<uint32_t>(1));
                      // Checked before the cast, so a stored number above 2 becomes an error
                      // rather than an invalid enum value.
                      if (b > 2) return fail("blocked state out of range");
                      return ChatIdBlocked{id, static_cast<Blocked>(b)};
                    }),
                "Select chat with matching name and members");
    if (!found) return std::unexpected(std::move(found).error());
    // The table would otherwise outlive the lookup on this connection, and the next CREATE would
    // fail because the name exists.
    AV_CHECK(context(tx.execute("DROP TABLE temp.contacts"), "DROP TABLE temp.contacts"));
    return std::move(*found);
  });
}

Result<std::optional<ChatIdBlocked>> new_adhoc_group(Context& ctx, const ParsedMessage& m,
                                                     Blocked create_blocked, ContactId from_id,
                                                     const std::vector<ContactId>& rcpts,
                                                     std::string_view name) {
  std::vector<ContactId> members = rcpts;
  if (std::find(members.begin(), members.end(), from_id) == members.end()) members.push_back(from_id);
  if (std::find(members.begin(), members.end(), contact_id::SELF) == members.end())
    members.push_back(contact_id::SELF);
  if (m.is_list_message()) return std::nullopt;
  // By now no chat matched, so going on would create a group out of a message that announces a
  // removal. The trash chat takes it instead.
  if (m.headers.contains("chat-group-member-removed")) {
    log_info(ctx, "Message removes member from unknown ad-hoc group (TRASH).");
    return ChatIdBlocked{kTrashChatId, Blocked::Not};
  }
  AV_TRY(ChatId id, create_chat_record(ctx, Chattype::Group, name, "", create_blocked,
                                       std::nullopt, m.timestamp_sent));
  log_info(ctx, "Created ad-hoc group id=" + chat_id_str(id) + ", name=" + std::string(name) + ".");
  // Members get the send time as their timestamp, whereas new_group_from_message passes 0 when the
  // mail has no member times.
  AV_CHECK(add_to_chat_contacts_table(ctx, m.timestamp_sent, id, members));
  emit_new_chat(ctx, id);
  return ChatIdBlocked{id, create_blocked};
}

}  // namespace

Result<std::optional<ChatIdBlocked>> new_group_from_message(
    Context& ctx, const ParsedMessage& m, bool partial, Blocked create_blocked,
    ContactId from_id, const ContactIds& recipient_ids, const ContactIds& past_member_ids,
    std::string_view grpid) {
  auto members = present(recipient_ids);
  auto name_header = m.header(KnownHeader::ChatGroupName);
  if (m.is_list_message() || grpid.empty() || !name_header ||
      m.headers.contains("chat-group-member-removed")) {
    // A partial or undecryptable message may lack these headers for that reason alone, so no chat
    // is reported here instead of sending it to the trash.
    if (partial || m.decryption_failed) return std::nullopt;
    log_info(ctx, "Message belongs to unwanted group (TRASH).");
    return ChatIdBlocked{kTrashChatId, Blocked::Not};
  }
  std::string name = trim(*name_header);
  auto created = create_chat_record(ctx, Chattype::Group, name, grpid, create_blocked,
                                    std::nullopt, m.timestamp_sent);
  if (!created)
    return std::unexpected(std::move(created).error().context(
        "Failed to create group '" + name + "' for grpid=" + std::string(grpid)));
  ChatId id = *created;
  auto stamps = member_timestamps(m);
  // Without times from the sender, the list is the user, the sender and the known recipients. A
  // special sender id is skipped; for SELF that also avoids listing the user twice by this route.
  if (!stamps) {
    std::vector<ContactId> all{contact_id::SELF};
    if (!contact_id::is_special(from_id)) all.push_back(from_id);
    all.insert(all.end(), members.begin(), members.end());
    AV_CHECK(add_to_chat_contacts_table(ctx, 0, id, all));
  } else {
    // Works on the unfiltered ids because ids and times are paired by position. With recipients
    // [none, 12], times [100, 200] and sender 11 writing at 300, both lists grow at the front:
    // [11, none, 12] and [300, 100, 200]. Using the filtered members would give 12 the time 100.
    ContactIds rcpts = recipient_ids;
    std::vector<int64_t> ts = *stamps;
    if (std::find(rcpts.begin(), rcpts.end(), std::optional<ContactId>(from_id)) == rcpts.end()) {
      rcpts.insert(rcpts.begin(), from_id);
      ts.insert(ts.begin(), m.timestamp_sent);
    }
    AV_CHECK(update_member_timestamps(ctx, id, std::nullopt, rcpts, past_member_ids, ts));
  }
  emit_new_chat(ctx, id);
  return ChatIdBlocked{id, create_blocked};
}

Result<std::optional<ChatIdBlocked>> find_or_create_adhoc_group(
    Context& ctx, const ParsedMessage& m, const ContactIds& recipient_ids, bool allow_creation,
    Blocked create_blocked, bool partial) {
  if (partial) {
    log_info(ctx, "Ad-hoc group cannot be created from partial download.");
    return std::nullopt;
  }
  if (m.decryption_failed) {
    log_warn(ctx, "Not creating ad-hoc group for message that cannot be decrypted.");
    return std::nullopt;
  }
  // Passing no fingerprint and false for the key-contact search makes this resolve the plain
  // address-contact. An unparsable From address yields no sender, which is an error below.
  AV_TRY(auto sender, from_field_to_contact_id(ctx, m.from, std::nullopt, rename_forbidden(m), false));
  if (!sender) return fail("Cannot lookup address-contact by the From field");
  std::string name;
  if (auto h = m.header(KnownHeader::ChatGroupName)) {
    name = *h;
  } else if (auto subject = get_subject(m)) {
    name = strip_subject_prefixes(*subject);
  } else {
    // Mails with neither a group name nor a subject share this name, so their groups are told
    // apart by members alone.
    name = "\U0001F465\U0001F4E7";
  }
  // Stored names are single-line and trimmed; the lookup must compare the same form, or
  // every mail with such a name would make a new group.
  name = normalize_single_line(name);
  auto rcpts = present(recipient_ids);
  // A set, because its size is compared with the stored member count: recipients [10, 12, 12] and
  // sender 11 must count as 3, not 4.
  std::set<ContactId> match(rcpts.begin(), rcpts.end());
  match.insert(sender->contact_id);
  AV_TRY(auto found, find_adhoc_group_by_name_and_members(ctx, name, match));
  if (found) {
    log_info(ctx, "Assigning message to ad-hoc group " + chat_id_str(found->id) +
                      " with matching name and members.");
    return found;
  }
  // Checked after the lookup, so a message may still join an existing group when creating one is
  // not allowed.
  if (!allow_creation) return std::nullopt;
  return context(new_adhoc_group(ctx, m, create_blocked, sender->contact_id, rcpts, name),
                 "Could not create ad hoc group");
}

std::string list_id_from_header(std::string_view header) {
  std::string g1, g2;
  // "Dev Talk <dev.example.org>" gives "dev.example.org"; a header that does not match has its
  // outer whitespace and angle brackets stripped instead.
  if (re2::RE2::FullMatch(header, list_header_pattern(), &g1, &g2)) return trim(g2);
  std::string_view v = unicode::trim(header);
  while (!v.empty() && v.front() == '<') v.remove_prefix(1);
  while (!v.empty() && v.back() == '>') v.remove_suffix(1);
  return std::string(v);
}

std::string mailing_list_name_from_list_id(std::string_view header, std::string_view list_id,
                                           const ParsedMessage& m) {
  std::string name;
  std::string g1, g2;
  if (re2::RE2::FullMatch(header, list_header_pattern(), &g1, &g2)) name = trim(g1);
  const auto& display = m.from.display_name;
  if (list_id.ends_with(kBulkNewsletterListIdSuffix) && display) name = *display;
  // A tag within the first characters of the subject overrides the names found above. "Re: [dev]
  // [ann] Hi" gives "dev" and " [ann]", joined as "dev [ann]"; without a second tag, t2 stays
  // empty. More than five characters before the first bracket prevent a match.
  static const re2::RE2 subject_tag("^.{0,5}\\[(.+?)\\](\\s*\\[.+\\])?");
  std::string subject = get_subject(m).value_or("");
  std::string t1, t2;
  if (re2::RE2::PartialMatch(subject, subject_tag, &t1, &t2)) name = t1 + t2;
  // For automated senders the display name serves as list name, but just as a fallback: a header
  // name or subject tag wins.
  if (name.empty()) {
    const auto& from = m.from.addr;
    if ((from.find("noreply") != std::string::npos || from.find("no-reply") != std::string::npos ||
         from.starts_with("notifications@") || from.starts_with("newsletter@") ||
         list_id.ends_with(kMarketingListIdSuffix)) &&
        display)
      name = *display;
  }
  if (name.empty()) {
    // Drops a 32-digit hex prefix: "0123456789abcdef0123456789abcdef.lists.example" becomes
    // "lists.example". If fewer than six characters follow the dot, the whole list id is used.
    static const re2::RE2 hex_id("([0-9a-fA-F]{32})\\.(.{6,})");
    std::string h1, h2;
    if (re2::RE2::PartialMatch(list_id, hex_id, &h1, &h2))
      name = h2;
    else
      name = std::string(list_id);
  }
  return normalize_single_line(name);
}

bool is_valid_broadcast_secret(std::string_view secret) {
  // Both bounds are inclusive, and an empty secret fails here. The alphabet below is unpadded
  // base64url, so '+', '/' and '=' are rejected.
  if (secret.size() < 43 || secret.size() > 100) return false;
  return std::all_of(secret.begin(), secret.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

}  // namespace avelin
