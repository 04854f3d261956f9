// Group changes carried by received messages: members, name and image.
#include "receive/group_changes.hpp"

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/param_timestamp.hpp"
#include "stock_str/stock_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// Formats a set for the log: ids 10 and 12 become "{10, 12}", an empty set becomes "{}". A length
// above 1 means an id already follows the brace, so a separator is due.
std::string set_text(const std::set<ContactId>& ids) {
  std::string out = "{";
  for (ContactId id : ids) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(id_value(id));
  }
  return out + "}";
}

// Loads the chat's current members as an ordered set, because the callers compare two snapshots
// and feed them to std::set_difference, which needs sorted input.
Result<std::set<ContactId>> members_of(const Context& ctx, ChatId chat_id) {
  AV_TRY(auto list, get_chat_contacts(ctx, chat_id));
  return std::set<ContactId>(list.begin(), list.end());
}

// Makes `ids` the member list without deleting rows. A row counts as a member while its add time
// is not below its remove time, so former members stay on record with the time of their removal.
Result<void> replace_members_with_timestamp(Context& ctx, ChatId chat_id,
                                            const std::set<ContactId>& ids, int64_t t) {
  return ctx.sql.transaction([&](Connection& tx) -> Result<void> {
    // First everybody is marked as removed, at least one second after being added, even if `t` is
    // older. A row added at 100 gets 101 for t=50 and 200 for t=200.
    AV_CHECK(tx.execute(
        "UPDATE chats_contacts SET remove_timestamp=MAX(add_timestamp+1, ?) WHERE chat_id=?",
        {t, chat_id}));
    // Then the members to keep are raised to their new remove time; equal times mean membership.
    // This must follow the update above, which would otherwise remove them again. Contacts without
    // a row start with `t` as their add time.
    for (ContactId id : ids)
      AV_CHECK(tx.execute("INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp) "
                          "VALUES (?1, ?2, ?3) ON CONFLICT (chat_id, contact_id) "
                          "DO UPDATE SET add_timestamp=remove_timestamp",
                          {chat_id, id, t}));
    return {};
  });
}

}  // namespace

std::optional<std::vector<int64_t>> member_timestamps(const ParsedMessage& m) {
  // A clock before 1970 is taken as 0, so the upper bound used below is never under 60.
  int64_t now = std::max<int64_t>(unix_time_now(), 0);
  auto v = m.header(KnownHeader::ChatGroupMemberTimestamps);
  if (!v) return std::nullopt;
  std::vector<int64_t> out;
  std::string_view rest = *v;
  // Takes one whitespace-separated item per round; runs of blanks count as one separator, and
  // trailing blanks end the loop.
  while (true) {
    size_t start = rest.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = std::min(rest.find_first_of(" \t\n\f\r"), rest.size());
    // A time too far ahead is cut, not dropped, so the list keeps its length: with now=1000, "5 x
    // 9999" gives 5 and 1060. The dropped "x" does shorten the list, which
    // update_member_timestamps then refuses as a whole.
    if (auto t = text::parse_int<int64_t>(rest.substr(0, end))) out.push_back(std::min(*t, now + 60));
    rest.remove_prefix(end);
  }
  return out;
}

// Merges by comparing times in SQL, so the outcome does not hang on the order in which mails
// arrive. Entry i of `timestamps` belongs to recipient i, and the past members follow after the
// last recipient.
Result<bool> update_member_timestamps(Context& ctx, ChatId chat_id, std::optional<ContactId> skip,
                                      const ContactIds& to_ids, const ContactIds& past_ids,
                                      const std::vector<int64_t>& timestamps) {
  size_t expected = to_ids.size() + past_ids.size();
  if (timestamps.size() != expected) {
    log_warn(ctx, "Chat-Group-Member-Timestamps has wrong number of timestamps, got " +
                      std::to_string(timestamps.size()) + ", expected " +
                      std::to_string(expected) + ".");
    return false;
  }
  return ctx.sql.transaction([&](Connection& tx) -> Result<bool> {
    bool changed = false;
    for (size_t i = 0; i < to_ids.size(); ++i) {
      // Recipients without a contact and the skipped one are passed over by index, not taken out
      // of the list beforehand, since that would shift the times of those behind them.
      if (!to_ids[i] || to_ids[i] == skip) continue;
      // An addition needs a time later than the stored add time and not before the stored removal.
      // With a removal at 200, an addition at 200 wins and one at 199 does nothing.
      AV_TRY(size_t n, tx.execute("INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp) "
                                  "VALUES (?1, ?2, ?3) ON CONFLICT (chat_id, contact_id) DO UPDATE "
                                  "SET add_timestamp=?3 WHERE ?3>add_timestamp AND "
                                  "?3>=remove_timestamp",
                                  {chat_id, *to_ids[i], timestamps[i]}));
      // A conflicting row whose WHERE fails counts as 0 rows, so applying the same list again
      // reports no change.
      changed = changed || n > 0;
    }
    for (size_t j = 0; j < past_ids.size(); ++j) {
      if (!past_ids[j]) continue;
      // A removal must be later than both stored times, so at equal times the addition wins
      // whichever arrives first. `skip` is not looked at here: a sender listed among the past
      // members can thereby leave.
      AV_TRY(size_t n,
             tx.execute("INSERT INTO chats_contacts (chat_id, contact_id, remove_timestamp) "
                        "VALUES (?1, ?2, ?3) ON CONFLICT (chat_id, contact_id) DO UPDATE SET "
                        "remove_timestamp=?3 WHERE ?3>remove_timestamp AND ?3>add_timestamp",
                        {chat_id, *past_ids[j], timestamps[to_ids.size() + j]}));
      changed = changed || n > 0;
    }
    return changed;
  });
}

Result<void> apply_name_and_avatar_changes(Context& ctx, const ParsedMessage& m, const Chat& chat,
                                           bool& chat_changed,
                                           std::optional<std::string>& display_text,
                                           ContactId from_id) {
  // Keeps a text that is already set, even an empty one, so a line about a member change is not
  // replaced by one about a rename.
  auto set_if_empty = [&](std::string t) {
    if (!display_text) display_text = std::move(t);
  };
  // Name: of two renames with the same time every member keeps the one that sorts first.
  std::optional<int64_t> ts_header;
  if (auto v = m.header(KnownHeader::ChatGroupNameTimestamp)) ts_header = text::parse_int<int64_t>(*v);
  auto changed_hdr = m.header(KnownHeader::ChatGroupNameChanged);
  std::optional<std::string> old_name;
  // `old_name` doubles as the sign that the mail speaks about a name change. A group name with
  // neither a rename header nor a nonzero name time is ignored.
  if (changed_hdr)
    old_name = std::string(unicode::trim(*changed_hdr));
  else if (ts_header && *ts_header != 0)
    old_name = chat.name;
  auto name_hdr = m.header(KnownHeader::ChatGroupName);
  if (old_name && name_hdr) {
    std::string new_name(unicode::trim(*name_hdr));
    // The limit counts bytes, before normalization. A name of 200 bytes or more is not shortened;
    // the whole rename is skipped, its text included.
    if (new_name.size() < 200) {
      new_name = normalize_single_line(new_name);
      int64_t stored = chat.param.get_i64(Param::GroupNameTimestamp).value_or(0);
      int64_t new_ts = ts_header.value_or(m.timestamp_sent);
      // Example of a tie at time 200: "Alpha" replaces a stored "Beta", but "Beta" does not
      // replace a stored "Alpha", so both orders end with "Alpha". The comparison is bytewise.
      bool candidate = stored < new_ts || (stored == new_ts && new_name < chat.name);
      if (candidate) {
        AV_TRY(bool wrote, update_chat_param_timestamp(ctx, chat.id, Param::GroupNameTimestamp, new_ts));
        // The time is put forward even if the name stays the same, so that an older rename
        // arriving afterwards loses.
        if (wrote && new_name != chat.name) {
          log_info(ctx, "Updating grpname for chat " + chat_id_str(chat.id) + ".");
          AV_CHECK(ctx.sql.execute("UPDATE chats SET name=?, name_normalized=? WHERE id=?",
                                   {new_name, normalize_text(new_name), chat.id}));
          chat_changed = true;
        }
      }
      // Not tied to `candidate`: a rename that lost to a later one still gets its line in the
      // chat.
      if (changed_hdr) {
        std::string old_line = normalize_single_line(*old_name);
        set_if_empty(stock_group_name_changed(ctx.stock_strings(), old_line, new_name, from_id,
                                              stock_contact_name(ctx, from_id)));
      }
    }
  }
  // Image: the later arrival wins at equal times.
  if (!m.group_avatar) return {};
  auto content = m.header(KnownHeader::ChatContent);
  // The image line is written only if no member change or rename has already supplied the text.
  if (content && !display_text && *content == "group-avatar-changed") {
    bool del = m.group_avatar->kind == AvatarAction::Kind::Delete;
    auto self_id = del ? StockMessage::YouDeletedGroupImage : StockMessage::YouChangedGroupImage;
    auto other_id = del ? StockMessage::GroupImageDeletedBy : StockMessage::GroupImageChangedBy;
    display_text = from_id == contact_id::SELF
                       ? stock_translated(ctx, self_id)
                       : stock_replace1(stock_translated(ctx, other_id), stock_contact_name(ctx, from_id));
  }
  log_info(ctx, "Group-avatar change for " + chat_id_str(chat.id) + ".");
  Params params = chat.param;
  // An outdated image stops here, after its text was set: the line is shown while the chat's image
  // stays.
  if (!update_param_timestamp(params, Param::AvatarTimestamp, m.timestamp_sent)) return {};
  if (m.group_avatar->kind == AvatarAction::Kind::Delete)
    params.remove(Param::ProfileImage);
  else
    params.set(Param::ProfileImage, m.group_avatar->blob_name);
  AV_CHECK(ctx.sql.execute("UPDATE chats SET param=? WHERE id=?", {params.to_string(), chat.id}));
  chat_changed = true;
  return {};
}

// Works from a snapshot of the members: the headers give the text and the named member, then the
// list is updated, and a second snapshot shows what changed without being announced. `chat` must
// be an ordinary group.
Result<GroupChangeOutcome> update_group_from_message(Context& ctx, const ParsedMessage& m,
                                                     const Chat& chat, ContactId from_id,
                                                     const ContactIds& to_ids,
                                                     const ContactIds& past_ids) {
  std::vector<ContactId> rcpts;
  for (const auto& id : to_ids)
    if (id) rcpts.push_back(*id);
  if (chat.typ != Chattype::Group) return fail("Member list changes apply to groups only");
  if (chat_id_is_special(chat.id)) return fail("Member list changes do not apply to special chats");
  AV_TRY(auto old_members, members_of(ctx, chat.id));
  // While this account is not in the group, any sender passes, as the mail that adds the account
  // may come from somebody the local list does not hold. Once it is in, the sender must be a
  // member before the mail.
  bool sender_is_member = !old_members.contains(contact_id::SELF) || old_members.contains(from_id);

  GroupChangeOutcome out;
  std::optional<ContactId> removed_id, added_id;
  bool chat_changed = false;
  auto removed_hdr = m.header(KnownHeader::ChatGroupMemberRemoved);
  auto added_hdr = m.header(KnownHeader::ChatGroupMemberAdded);
  // The removal header is looked at first; if both headers are present, the text comes from the
  // removal.
  if (removed_hdr) {
    if (!sender_is_member) {
      // An empty text differs from no text: it marks the message as one for the trash.
      out.display_text = "";
    } else if (auto fpr = m.header(KnownHeader::ChatGroupMemberRemovedFpr)) {
      // A fingerprint names one key, so it is preferred to the address, which is looked up only
      // when this header is absent.
      AV_TRY(removed_id, lookup_key_contact_by_fingerprint(ctx, *fpr));
    } else {
      AV_TRY(removed_id, find_key_contact_by_address(ctx, *removed_hdr, chat.id));
    }
    if (removed_id) {
      // Somebody who removes themselves has left: the wording differs from a removal by others,
      // and the outcome is flagged quiet.
      if (*removed_id == from_id) {
        out.quiet = true;
        out.display_text = from_id == contact_id::SELF
                               ? stock_translated(ctx, StockMessage::YouLeftGroup)
                               : stock_replace1(stock_translated(ctx, StockMessage::GroupLeftBy),
                                                stock_contact_name(ctx, from_id));
      } else {
        out.display_text = stock_member_removed(ctx.stock_strings(),
                                                stock_contact_name(ctx, *removed_id), from_id,
                                                stock_contact_name(ctx, from_id));
      }
    } else {
      log_warn(ctx, "Removed " + text::quoted(*removed_hdr) + " has no contact id.");
    }
  } else if (added_hdr) {
    if (!sender_is_member) {
      out.display_text = "";
    } else if (auto it = m.gossiped_keys.find(*added_hdr); it == m.gossiped_keys.end()) {
      // Without the new member's key `added_id` stays empty, so no "added" text is made and the
      // member is not added by this header.
      log_warn(ctx, "Added " + text::quoted(*added_hdr) + " has no gossiped key.");
    } else {
      // Reached with an unlisted sender only while this account is outside the group, since
      // otherwise `sender_is_member` would be false.
      if (!old_members.contains(from_id))
        AV_CHECK(add_to_chat_contacts_table(ctx, m.timestamp_sent, chat.id, {from_id}));
      AV_TRY(added_id, lookup_key_contact_by_fingerprint(
                           ctx, key_fingerprint(it->second.public_key).hex()));
      if (added_id)
        out.display_text = stock_member_added(ctx.stock_strings(), stock_contact_name(ctx, *added_id),
                                              from_id, stock_contact_name(ctx, from_id));
      else
        log_warn(ctx, "Added " + text::quoted(*added_hdr) + " has no contact id.");
    }
  }

  if (sender_is_member) {
    AV_CHECK(apply_name_and_avatar_changes(ctx, m, chat, chat_changed, out.display_text, from_id));
    AV_TRY(bool stale, chat.member_list_is_stale(ctx));
    // A stale list is rebuilt from this mail's recipients, this account and the sender; member
    // timestamps in the mail are not consulted. The id comparison keeps reserved contact ids out.
    if (stale) {
      log_info(ctx, "Member list is stale.");
      std::set<ContactId> set(rcpts.begin(), rcpts.end());
      set.insert(contact_id::SELF);
      if (from_id > contact_id::LAST_SPECIAL) set.insert(from_id);
      AV_CHECK(replace_chat_members(ctx, chat.id, set));
      chat_changed = true;
    } else if (auto stamps = member_timestamps(m)) {
      // With this header, the add and remove headers above serve for the texts only. If its length
      // is wrong the list stays as it is; the branch below is not tried instead.
      AV_TRY(bool changed, update_member_timestamps(ctx, chat.id, from_id, to_ids, past_ids, *stamps));
      chat_changed = chat_changed || changed;
    } else {
      bool self_added = false;
      if (added_hdr) {
        AV_TRY(std::string self, ctx.get_configured_addr());
        self_added = contact_tools::address_equals(*added_hdr, self);
      }
      std::set<ContactId> set;
      // On joining, the old list is dropped in favour of the mail's recipients. Otherwise the old
      // list is the base, and a recipient missing from a chat mail is not taken as removed.
      if (self_added && !old_members.contains(contact_id::SELF)) {
        set.insert(rcpts.begin(), rcpts.end());
        set.insert(contact_id::SELF);
        if (from_id > contact_id::LAST_SPECIAL) set.insert(from_id);
      } else {
        set = old_members;
      }
      // Mails without a chat version can widen the list by their recipients, but never shrink it.
      if (!m.has_chat_version()) set.insert(rcpts.begin(), rcpts.end());
      if (added_id) set.insert(*added_id);
      if (removed_id) set.erase(*removed_id);
      // Replacing restamps the rows of the whole chat, so it is done only when the set really
      // differs.
      if (set != old_members) {
        AV_CHECK(replace_members_with_timestamp(ctx, chat.id, set, m.timestamp_sent));
        chat_changed = true;
      }
    }
    AV_CHECK(update_chat_param_timestamp(ctx, chat.id, Param::MemberListTimestamp, m.timestamp_sent));
  }

  AV_TRY(auto new_members, members_of(ctx, chat.id));
  std::set<ContactId> implicit_added, implicit_removed;
  // Example: old {1, 10, 11}, new {1, 10, 12} gives 12 as added and 11 as removed. If the header
  // announced 12, only the removal of 11 is left to report.
  std::set_difference(new_members.begin(), new_members.end(), old_members.begin(),
                      old_members.end(), std::inserter(implicit_added, implicit_added.end()));
  std::set_difference(old_members.begin(), old_members.end(), new_members.begin(),
                      new_members.end(), std::inserter(implicit_removed, implicit_removed.end()));
  if (added_id) {
    // The erase must come first in the condition, as it also takes the announced member off the
    // implicit additions. If it finds nothing, that member was there before, and the message is
    // trashed unless it is about this account.
    if (!implicit_added.erase(*added_id) && *added_id != contact_id::SELF) {
      log_info(ctx, "No-op 'Member added' message (TRASH)");
      out.display_text = "";
    }
  }
  if (removed_id) implicit_removed.erase(*removed_id);
  // For an account that has just joined, nearly the whole list would look newly added, so no info
  // messages are made.
  bool just_joined = !old_members.contains(contact_id::SELF) && new_members.contains(contact_id::SELF);
  if (!just_joined) {
    if (!implicit_added.empty())
      log_warn(ctx, "Implicit addition of " + set_text(implicit_added) + " to chat " +
                        chat_id_str(chat.id) + ".");
    if (!implicit_removed.empty())
      log_warn(ctx, "Implicit removal of " + set_text(implicit_removed) + " from chat " +
                        chat_id_str(chat.id) + ".");
    for (ContactId id : implicit_added)
      out.extra_info_messages.push_back(
          {stock_replace1(stock_translated(ctx, StockMessage::MemberAdded), stock_contact_name(ctx, id)),
           SystemMessage::MemberAddedToGroup, id});
    for (ContactId id : implicit_removed)
      out.extra_info_messages.push_back(
          {stock_replace1(stock_translated(ctx, StockMessage::MemberRemoved), stock_contact_name(ctx, id)),
           SystemMessage::MemberRemovedFromGroup, id});
  }
  // Sent after the writes, so that listeners reading the chat see the new state.
  if (chat_changed) {
    ctx.emit_event(event::ChatModified{chat.id});
    emit_chatlist_item_changed(ctx, chat.id);
  }
  out.changed_member = added_id ? added_id : removed_id;
  return out;
}

}  // namespace avelin
