/*
 * Changes whole chats and reads two reports about them, encryption and similar groups. An action
 * checks the id or loads the Chat, writes by SQL, then emits events so that open views reload.
 * Where a sync flag is set, the change is then queued for the user's other devices; a failure to
 * queue is logged and the local change stands. Callers that apply a received change pass false, or
 * the change would be queued again. Blocking a group runs on into chat_delete, and archiving runs
 * on into start_chat_ephemeral_timers.
 */
#include "chat/chat_actions.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <map>

#include "blob/blob.hpp"
#include "chat/chat_info.hpp"
#include "chat/chat_sync.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "e2ee/key.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "message/send_msg.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

using contact_tools::normalize_single_line;

// The condition blocked != ?1 makes the row count tell whether anything changed: setting the
// stored value again touches 0 rows and returns false, and so does an id without a row. Callers
// use this to leave out needless events.
Result<bool> chat_set_blocked(Context& ctx, ChatId chat_id, Blocked blocked) {
  if (chat_id_is_special(chat_id))
    return fail("ignoring setting of Block-status for " + chat_id_str(chat_id));
  AV_TRY(size_t n, ctx.sql.execute("UPDATE chats SET blocked=?1 WHERE id=?2 AND blocked != ?1",
                                   {static_cast<uint32_t>(blocked), chat_id}));
  return n == 1;
}

// Emits the list event even when the chat was not blocked, since the result of chat_set_blocked is
// dropped here.
Result<void> chat_unblock_ex(Context& ctx, ChatId chat_id, bool sync) {
  AV_CHECK(chat_set_blocked(ctx, chat_id, Blocked::Not));
  emit_chatlist_changed(ctx);
  if (sync) {
    // The chat is needed just for its sync item, so it is loaded late. A failed load is returned
    // as an error although the unblocking is already stored.
    AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
    (void)log_err(ctx, chat.sync(ctx, SyncAction::of(SyncAction::Kind::Unblock)));
  }
  return ok();
}

// What blocking means depends on the chat type: lists and incoming broadcasts set the flag on the
// chat, one-to-one chats block the contact, groups are deleted, and outgoing broadcasts are
// refused before anything is written.
Result<void> chat_block_ex(Context& ctx, ChatId chat_id, bool sync) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  bool delete_it = false;
  switch (chat.typ) {
    case Chattype::OutBroadcast:
      return fail("Can't block chat of type " + std::string(chattype_name(chat.typ)));
    case Chattype::Group:
      log_info(ctx, "Can't block groups yet, deleting the chat.");
      // The deletion waits until the end, so that the Block item is queued while the chat's rows
      // still exist.
      delete_it = true;
      break;
    case Chattype::Mailinglist:
    case Chattype::InBroadcast: {
      AV_TRY(bool changed, chat_set_blocked(ctx, chat_id, Blocked::Yes));
      // A list that is blocked already gives no ChatModified, but the list event and the sync item
      // below still follow.
      if (changed) ctx.emit_event(event::ChatModified{chat_id});
      break;
    }
    case Chattype::Single: {
      AV_TRY(auto members, get_chat_contacts(ctx, chat_id));
      for (ContactId m : members) {
        // The user's own contact can't be blocked. In a chat with no other member the loop
        // therefore blocks nobody and the call still succeeds.
        if (m == kSelfContactId) continue;
        log_info(ctx, "Blocking the contact " + contact_id_str(m) + " to block 1:1 chat.");
        AV_CHECK(block_contact(ctx, false, m, true));
      }
      break;
    }
  }
  emit_chatlist_changed(ctx);
  if (sync) (void)log_err(ctx, chat.sync(ctx, SyncAction::of(SyncAction::Kind::Block)));
  // Passes false because the Block item stands for the whole action; true would queue a Delete
  // item beside it.
  if (delete_it) return chat_delete(ctx, chat_id, false);
  return ok();
}

Result<void> chat_accept_ex(Context& ctx, ChatId chat_id, bool sync) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  // Accepting a chat also raises the origin of its members to at least ChatCreated. A mailing list
  // is left out, so its members keep the origin they have.
  if (chat.typ != Chattype::Mailinglist) {
    AV_TRY(auto members, get_chat_contacts(ctx, chat_id));
    std::erase(members, kSelfContactId);
    AV_CHECK(scaleup_origin(ctx, members, Origin::ChatCreated));
  }
  // Special ids are refused in this call, after the origins above were raised.
  AV_TRY(bool changed, chat_set_blocked(ctx, chat_id, Blocked::Not));
  if (changed) {
    ctx.emit_event(event::ChatModified{chat_id});
    emit_chatlist_item_changed(ctx, chat_id);
  }
  if (sync) (void)log_err(ctx, chat.sync(ctx, SyncAction::of(SyncAction::Kind::Accept)));
  return ok();
}

// A deadline is set or moved earlier, but not later. With now 1000 and a timer of 60, a timestamp
// of 0 becomes 1060, 2000 becomes 1060, and 1050 stays, so repeated calls don't prolong a
// message's life.
Result<void> start_chat_ephemeral_timers(Context& ctx, ChatId chat_id) {
  AV_TRY(size_t n, ctx.sql.execute(
                       "UPDATE msgs SET ephemeral_timestamp = ?1 + ephemeral_timer\n"
                       "WHERE chat_id = ?2\nAND ephemeral_timer > 0\n"
                       "AND (ephemeral_timestamp == 0 OR ephemeral_timestamp > ?1 + ephemeral_timer)",
                       {unix_time_now(), chat_id}));
  // The task may be sleeping towards a later deadline, so it is woken when a row got a new one.
  if (n > 0) ctx.waker().interrupt_ephemeral_task();
  return ok();
}

Result<void> chat_set_visibility(Context& ctx, ChatId chat_id, ChatVisibility visibility,
                                 bool sync) {
  if (chat_id_is_special(chat_id))
    return fail("bad chat_id, can not be special chat: " + chat_id_str(chat_id));
  bool archived = visibility == ChatVisibility::Archived;
  // One transaction keeps the two updates together: a chat can't end up archived with its messages
  // still fresh, or the reverse. Archiving moves state 10 to 13, hidden messages included; pinning
  // and unarchiving leave the states alone.
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    if (archived)
      AV_CHECK(c.execute("UPDATE msgs SET state=? WHERE chat_id=? AND state=?;",
                         {13, chat_id, 10}));
    AV_CHECK(c.execute("UPDATE chats SET archived=? WHERE id=?;",
                       {static_cast<uint32_t>(visibility), chat_id}));
    return ok();
  }));
  // Messages that were just noticed start to disappear from now on. This runs after the
  // transaction, when the new states are committed.
  if (archived) AV_CHECK(start_chat_ephemeral_timers(ctx, chat_id));
  ctx.emit_event(event::MsgsChanged{});
  emit_chatlist_changed(ctx);
  emit_chatlist_item_changed(ctx, chat_id);
  if (sync) {
    AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
    (void)log_err(ctx, chat.sync(ctx, SyncAction::set_visibility(visibility)));
  }
  return ok();
}

Result<void> chat_unarchive_if_not_muted(Context& ctx, ChatId chat_id, MessageState state) {
  // For other states one statement both tests and writes. archived=1 leaves pinned chats, stored
  // as 2, as they are, and a chat counts as muted when muted_until is -1 or lies in the future.
  if (state != MessageState::InFresh) {
    AV_CHECK(ctx.sql.execute(
        "UPDATE chats SET archived=0 WHERE id=? AND archived=1 AND NOT(muted_until=-1 OR "
        "muted_until>?)",
        {chat_id, unix_time_now()}));
    return ok();
  }
  // Only the archive and mute state count here: every received message asks, and the whole
  // chat (its parameters, its name) is more to read.
  struct ArchiveState {
    ChatVisibility visibility;
    MuteDuration mute;
  };
  AV_TRY(auto chat, ctx.sql.query_row("SELECT archived, muted_until FROM chats WHERE id=?", {chat_id},
                                      [](const Row& r) -> Result<ArchiveState> {
                                        AV_TRY(auto visibility, visibility_from_row(r, 0));
                                        AV_TRY(auto mute, mute_duration_from_row(r, 1));
                                        return ArchiveState{visibility, mute};
                                      }));
  if (chat.visibility != ChatVisibility::Archived) return ok();
  if (chat.mute.is_muted()) {
    // A muted chat stays archived, but the archived link shows how many chats have fresh messages.
    // That number grows when this chat gets its first visible one, hence the event at exactly 1; a
    // second or third message changes nothing there.
    AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(*) FROM msgs WHERE state=? AND hidden=0 AND chat_id=?",
                                   {10, chat_id}));
    if (n == 1) emit_msgs_changed_without_msg_id(ctx, kArchivedLinkChatId);
    return ok();
  }
  AV_CHECK(ctx.sql.execute("UPDATE chats SET archived=0 WHERE id=?", {chat_id}));
  return ok();
}

Result<void> chat_set_mute_duration(Context& ctx, ChatId chat_id, MuteDuration duration,
                                    bool sync) {
  if (chat_id_is_special(chat_id)) return fail("Invalid chat ID");
  // Called on the spot, so that a failed conversion and a failed UPDATE both get the same context
  // added below.
  auto stored = [&]() -> Result<void> {
    AV_TRY(int64_t v, duration.to_sql());
    AV_CHECK(ctx.sql.execute("UPDATE chats SET muted_until=? WHERE id=?;", {v, chat_id}));
    return ok();
  }();
  if (!stored)
    return std::unexpected(std::move(stored).error().context(
        "Failed to set mute duration for " + chat_id_str(chat_id)));
  ctx.emit_event(event::ChatModified{chat_id});
  emit_chatlist_item_changed(ctx, chat_id);
  if (sync) {
    AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
    (void)log_err(ctx, chat.sync(ctx, SyncAction::set_muted(duration)));
  }
  return ok();
}

async::Task<void> set_chat_name(Context& ctx, ChatId chat_id, std::string_view name_in, bool sync) {
  // Makes an own copy before anything else, with line breaks turned into spaces: "New\nname"
  // becomes "New name", and a name of blanks becomes empty and is refused.
  std::string name = normalize_single_line(name_in);
  if (name.empty()) co_return fail("Invalid name");
  if (chat_id_is_special(chat_id)) co_return fail("Invalid chat ID");
  AV_CO_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  bool renamed = false;
  if (chat.typ == Chattype::Group || chat.typ == Chattype::Mailinglist ||
      chat.typ == Chattype::OutBroadcast) {
    // The same name again is a success without a write, an event or a membership check, and the
    // test at the end then queues no item either.
    if (chat.name == name) {
      renamed = true;
    } else {
      AV_CO_TRY(bool self_in, chat.is_self_in_chat(ctx));
      if (!self_in) {
        ctx.emit_event(event::ErrorSelfNotInGroup{"Cannot set chat name; self not in group"});
      } else {
        AV_CO_CHECK(ctx.sql.execute("UPDATE chats SET name=?, name_normalized=? WHERE id=?",
                                    {name, normalize_text(name), chat_id}));
        // An announcement goes out if the name differs after normalizing. An old name stored as
        // "A\nB" and set to "A B" is rewritten in the row without telling the members.
        if (chat.is_promoted() && !chat.is_mailing_list() &&
            normalize_single_line(chat.name) != name) {
          Message msg = Message::new_text(stock_group_name_changed(ctx.stock_strings(), chat.name, name, kSelfContactId, ""));
          msg.param.set_cmd(SystemMessage::GroupNameChanged);
          // The old name travels in Arg; chat still holds it, because the UPDATE changed the row
          // and not this object.
          if (!chat.name.empty()) msg.param.set(Param::Arg, chat.name);
          // Sending announces the message itself.
          AV_CO_CHECK(co_await send_msg(ctx, chat_id, msg));
          // The sent message already carries the new name, so a sync item would repeat it.
          sync = false;
        }
        ctx.emit_event(event::ChatModified{chat_id});
        emit_chatlist_item_changed(ctx, chat_id);
        renamed = true;
      }
    }
  }
  if (!renamed) co_return fail("Failed to set name");
  if (sync && chat.name != name)
    (void)log_err(ctx, chat.sync(ctx, SyncAction::rename(name)));
  co_return ok();
}

// Whatever is needed later is read before the rows go: the chat itself for the self-talk test and
// the sync id for the other devices.
Result<void> chat_delete(Context& ctx, ChatId chat_id, bool sync) {
  if (chat_id_is_special(chat_id))
    return fail("bad chat_id, can not be a special chat: " + chat_id_str(chat_id));
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  AV_TRY(auto targets, ctx.get_delete_msgs_targets());
  std::optional<SyncId> sync_id;
  if (sync) {
    // Must come before the transaction, since a group without a grpid is identified by its
    // messages. If there is no id, the optional stays empty and no item is queued.
    AV_TRY(sync_id, chat_get_sync_id(ctx, chat));
  }
  // The first three statements find their rows through msgs, so they must run before msgs is
  // emptied. A failure in any step undoes them all.
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(mark_server_copies_for_deletion(
        c, targets, "rfc724_mid IN (SELECT rfc724_mid FROM msgs WHERE chat_id=?2)", chat_id));
    AV_CHECK(c.execute("DELETE FROM smtp WHERE msg_id IN (SELECT id FROM msgs WHERE chat_id=?)",
                       {chat_id}));
    AV_CHECK(c.execute(
        "DELETE FROM msgs_mdns WHERE msg_id IN (SELECT id FROM msgs WHERE chat_id=?)", {chat_id}));
    AV_CHECK(c.execute("DELETE FROM msgs WHERE chat_id=?", {chat_id}));
    AV_CHECK(c.execute("DELETE FROM chats_contacts WHERE chat_id=?", {chat_id}));
    AV_CHECK(c.execute("DELETE FROM chats WHERE id=?", {chat_id}));
    return ok();
  }));
  ctx.emit_event(event::ChatDeleted{chat_id});
  ctx.emit_event(event::MsgsChanged{});
  if (sync_id)
    (void)log_err(ctx, queue_chat_sync_item(ctx, *sync_id, SyncAction::of(SyncAction::Kind::Delete)));
  if (chat.is_self_talk()) {
    Message msg = Message::new_text(
        stock_translated(ctx.stock_strings(), StockMessage::SavedMessagesDeleted));
    AV_CHECK(add_device_msg(ctx, std::nullopt, &msg));
  }
  emit_chatlist_changed(ctx);
  // Cleared before the inbox is woken, so that the work started there already finds it unset.
  AV_CHECK(ctx.set_config(Config::LastHousekeeping, std::nullopt));
  ctx.waker().interrupt_inbox();
  return ok();
}

// A contact without a chat is a success with nothing to do. The condition name!=? skips the write
// when the name is the same, and no event is emitted.
Result<void> rename_special_chat(Context& ctx, ContactId contact_id, std::string_view name) {
  AV_TRY(auto found, ChatIdBlocked::lookup_by_contact(ctx, contact_id));
  if (!found) return ok();
  AV_CHECK(ctx.sql.execute("UPDATE chats SET name=?, name_normalized=? WHERE id=? AND name!=?",
                           {name, normalize_text(name), found->id, name}));
  return ok();
}

// Every refusal comes before the image file is touched. The image is then stored in the chat's
// parameters, and a promoted chat also gets a message about it.
async::Task<void> set_chat_profile_image(Context& ctx, ChatId chat_id, std::string_view path) {
  if (chat_id_is_special(chat_id)) co_return fail("Invalid chat ID");
  AV_CO_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  if (chat.typ != Chattype::Group && chat.typ != Chattype::OutBroadcast)
    co_return fail("Can only set profile image for groups / broadcasts");
  if (chat.grpid.empty()) co_return fail("Cannot set profile image for ad hoc groups");
  AV_CO_TRY(bool self_in, chat.is_self_in_chat(ctx));
  if (!self_in) {
    ctx.emit_event(
        event::ErrorSelfNotInGroup{"Cannot set chat profile image; self not in group."});
    co_return fail("Failed to set profile image");
  }
  Message msg = Message::new_text("");
  msg.param.set_cmd(SystemMessage::GroupImageChanged);
  if (path.empty()) {
    chat.param.remove(Param::ProfileImage);
    // A message without Arg means the image was removed, one with Arg names the new image.
    msg.param.remove(Param::Arg);
    msg.text = stock_translated(ctx.stock_strings(), StockMessage::YouDeletedGroupImage);
  } else {
    std::filesystem::path p(path);
    AV_CO_TRY(auto blob, BlobObject::create_and_deduplicate(ctx, p, p));
    // The name is read after recoding, so that the chat and the message both refer to the final
    // file.
    AV_CO_CHECK(blob.recode_to_avatar_size(ctx));
    chat.param.set(Param::ProfileImage, blob.as_name());
    msg.param.set(Param::Arg, blob.as_name());
    msg.text = stock_translated(ctx.stock_strings(), StockMessage::YouChangedGroupImage);
  }
  // Saved before sending, so that the chat already has the new image when the message is built and
  // sent.
  AV_CO_CHECK(chat.update_param(ctx));
  if (chat.is_promoted()) {
    AV_CO_CHECK(co_await send_msg(ctx, chat_id, msg));
  }
  ctx.emit_event(event::ChatModified{chat_id});
  emit_chatlist_item_changed(ctx, chat_id);
  co_return ok();
}

Result<std::string> chat_get_encryption_info(const Context& ctx, ChatId chat_id) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  const auto& s = ctx.stock_strings();
  if (!encrypted) return stock_translated(s, StockMessage::NoEncryption);
  std::string text = stock_translated(s, StockMessage::E2eAvailable) + "\n";
  AV_TRY(auto members, get_chat_contacts(ctx, chat_id));
  for (ContactId m : members) {
    // Special contacts, such as the user, have no entry in this text.
    if (contact_id::is_special(m)) continue;
    AV_TRY(auto c, Contact::get_by_id(ctx, m));
    // A member without a fingerprint is logged and then ends the whole call with an error, whereas
    // a fingerprint whose key is missing merely gets a note in the text.
    if (!c.fingerprint)
      log_warn(ctx, "get_encryption_info: contact " + contact_id_str(m) + " is not a key-contact.");
    auto fp = c.fingerprint ? Fingerprint::from_hex(*c.fingerprint)
                            : Result<Fingerprint>(fail("no fingerprint"));
    if (!fp)
      return std::unexpected(std::move(fp).error().context(
          "Contact does not have a fingerprint in encrypted chat"));
    std::string hex = fp->hex();
    AV_TRY(auto key, c.peer_public_key(ctx));
    text += "\n" + c.addr + "\n";
    if (!key) text += "(key missing)\n";
    text += fingerprint_display(hex) + "\n";
  }
  // Trims the line break after the last fingerprint. An encrypted chat without other members gives
  // just the heading.
  auto b = text.find_first_not_of(" \t\r\n");
  auto e = text.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

Result<std::vector<std::pair<ChatId, double>>> chat_get_similar_chat_ids(const Context& ctx,
                                                                         ChatId chat_id) {
  // Joins each member of this chat with each member of every other chat; the comparison yields 1
  // for the same contact and 0 otherwise, so the sum is the number of shared members. Special
  // contacts and chats, up to id 9, and members who have left don't count.
  auto inter = ctx.sql.query_list(
      "SELECT y.chat_id, SUM(x.contact_id = y.contact_id)\n"
      "                 FROM chats_contacts as x\n"
      "                 JOIN chats_contacts as y\n"
      "                 WHERE x.contact_id > 9\n"
      "                   AND y.contact_id > 9\n"
      "                   AND x.add_timestamp >= x.remove_timestamp\n"
      "                   AND y.add_timestamp >= y.remove_timestamp\n"
      "                   AND x.chat_id=?\n"
      "                   AND y.chat_id<>x.chat_id\n"
      "                   AND y.chat_id>?\n"
      "                 GROUP BY y.chat_id",
      {chat_id, 9}, [](const Row& r) -> Result<std::pair<ChatId, double>> {
        AV_TRY(ChatId id, r.get<ChatId>(0));
        AV_TRY(int64_t n, r.get<int64_t>(1));
        return std::pair{id, static_cast<double>(n)};
      });
  if (!inter)
    return std::unexpected(
        std::move(inter).error().context("failed to calculate member set intersections"));
  auto sizes_list = ctx.sql.query_list(
      "SELECT chat_id, count(*) AS n\n                 FROM chats_contacts\n"
      "                 WHERE contact_id > ? AND chat_id > ?\n"
      "                 AND add_timestamp >= remove_timestamp\n                 GROUP BY chat_id",
      {9, 9}, [](const Row& r) -> Result<std::pair<ChatId, double>> {
        AV_TRY(ChatId id, r.get<ChatId>(0));
        AV_TRY(int64_t n, r.get<int64_t>(1));
        return std::pair{id, static_cast<double>(n)};
      });
  if (!sizes_list)
    return std::unexpected(std::move(sizes_list).error().context("failed to count chat member sizes"));
  std::map<ChatId, double> sizes(sizes_list->begin(), sizes_list->end());
  // A chat missing from the map has no countable members and gets size 0.
  auto size_of = [&](ChatId id) {
    auto it = sizes.find(id);
    return it == sizes.end() ? 0.0 : it->second;
  };
  double own = size_of(chat_id);
  std::vector<std::pair<ChatId, double>> scored;
  for (auto [other, shared] : *inter) {
    if (shared <= 0) continue;
    // Shared members divided by the members of both chats together. Sizes 2 and 3 with one in
    // common give 1 / (2 + 3 - 1) = 0.25, and equal member sets give 1. The skip above also
    // prevents 0 / 0.
    scored.emplace_back(other, shared / (own + size_of(other) - shared));
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  int64_t now = unix_time_now();
  std::vector<std::pair<ChatId, double>> out;
  for (auto [id, score] : scored) {
    AV_TRY(auto newest, chat_timestamp_query(ctx, id));
    // Leaves out chats whose newest message is over 42 days old (42 * 86400 seconds). A chat
    // without a timestamp stays in.
    if (newest && now > *newest + 3'628'800) continue;
    // Scores fall from here on, so the first one below 0.1 ends the search, while an old chat
    // above is merely skipped.
    if (score < 0.1) break;
    AV_TRY(auto chat, Chat::load_from_db(ctx, id));
    if (chat.typ == Chattype::Group && chat.visibility != ChatVisibility::Archived) {
      out.emplace_back(id, score);
      if (out.size() == 5) break;
    }
  }
  return out;
}

}  // namespace avelin
