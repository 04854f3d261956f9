// What a received message changes in earlier rows while it is stored: edits, deletions,
// reactions and the chat's disappearing-message timer.
#include "receive/stored_changes.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/param_timestamp.hpp"
#include "mimeparser/text/simplify.hpp"
#include "stock_str/stock_context.hpp"

namespace avelin {

namespace {

// A pencil, U+270F, with the emoji variation selector U+FE0F: six bytes in UTF-8. An edit's text
// may start with it, and apply_edit_or_delete cuts it off once before storing the text.
constexpr std::string_view kEditMarker = "\u270F\uFE0F";

// Looks at the first part only. No parts, no GuaranteeE2ee param and a param of 0 all count as
// unsigned.
bool first_part_signed(const ParsedMessage& m) {
  return !m.parts.empty() && m.parts[0].param.get_int(Param::GuaranteeE2ee).value_or(0) != 0;
}

// A request about the user's own messages counts only from the user's own device.
bool may_act_for(const ParsedMessage& m, ContactId from_id, const Message& target) {
  // Only the contact that wrote the target may change it. For SELF the sender id alone does not
  // settle it: from_own_device has to agree as well.
  if (target.from_id != from_id) return false;
  return from_id != contact_id::SELF || from_own_device(m);
}

// Runs of whitespace count as one separator, so no token is empty: " a  b" gives "a" and "b", and
// blank text gives an empty list.
std::vector<std::string> split_ws(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(" \t\n\f\r", pos);
    if (start == std::string_view::npos) break;
    // The last token has no whitespace after it and the search gives npos; min turns that into the
    // text's size, which keeps `pos` in range and ends the loop.
    size_t end = std::min(text.find_first_of(" \t\n\f\r", start), text.size());
    out.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

std::string timer_debug(const EphemeralTimer& t) {
  return t.duration ? "Enabled { duration: " + std::to_string(*t.duration) + " }" : "Disabled";
}

}  // namespace

// An edit header takes precedence: its branch always returns, so a delete header in the same
// message is then not looked at. A request that fails a check is dropped and still counts as
// success; only errors from the calls wrapped in AV_TRY and AV_CHECK reach the caller.
Result<void> apply_edit_or_delete(Context& ctx, const ParsedMessage& m, ContactId from_id,
                                  ChatId /*chat_id*/) {
  if (auto edit = m.header(KnownHeader::ChatEdit)) {
    AV_TRY(auto id, rfc724_mid_exists(ctx, *edit));
    if (!id) {
      log_warn(ctx, "Edit message: rfc724_mid " + *edit + " not found.");
      return {};
    }
    AV_TRY(auto target, Message::load_from_db_optional(ctx, *id));
    if (!target) {
      log_warn(ctx, "Edit message: Database entry does not exist.");
      return {};
    }
    if (!may_act_for(m, from_id, *target)) {
      log_warn(ctx, "Edit message: Bad sender.");
      return {};
    }
    if (m.parts.empty()) return {};
    // An unsigned edit is let through only for a target without a padlock. Otherwise text from
    // plain mail would appear under a padlock.
    if (!first_part_signed(m) && target->shows_padlock()) {
      log_warn(ctx, "Edit message: Not encrypted.");
      return {};
    }
    std::string_view t = m.parts[0].text;
    if (t.starts_with(kEditMarker)) t.remove_prefix(kEditMarker.size());
    std::string new_text(t);
    AV_CHECK(save_edited_text(ctx, *target, new_text));
    emit_msgs_changed(ctx, target->chat_id, target->id);
    return {};
  }
  auto del = m.header(KnownHeader::ChatDelete);
  if (!del || m.parts.empty()) return {};
  // Stricter than for edits: an unsigned deletion is refused whatever its targets look like, and
  // one check covers the whole list.
  if (!first_part_signed(m)) {
    log_warn(ctx, "Delete message: Not encrypted.");
    return {};
  }
  // Filled over the whole list so that finish_local_deletions runs once after the loop. The set
  // names a chat once even when several of its messages go.
  std::vector<MsgId> deleted;
  std::set<ChatId> chats;
  for (const auto& mid : split_ws(*del)) {
    AV_TRY(auto id, rfc724_mid_exists(ctx, mid));
    if (!id) {
      log_warn(ctx, "Delete message: " + mid + " not found.");
      // A bad entry skips only itself; the ids after it are still handled.
      continue;
    }
    AV_TRY(auto target, Message::load_from_db_optional(ctx, *id));
    if (!target) {
      log_warn(ctx, "Delete message: Database entry does not exist.");
      continue;
    }
    if (!may_act_for(m, from_id, *target)) {
      log_warn(ctx, "Delete message: Bad sender.");
      continue;
    }
    AV_CHECK(delete_loaded_msg_locally(ctx, *target));
    deleted.push_back(target->id);
    chats.insert(target->chat_id);
  }
  AV_CHECK(finish_local_deletions(ctx, deleted, chats));
  return {};
}

// An empty result is meaningful: apply_received_reaction takes it as the sender withdrawing the
// reaction. Line breaks matter only for finding footers; afterwards they separate tokens like any
// whitespace, so "b a\nb" becomes "a b".
std::string normalize_reaction(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    // The views point into `text` and are copied only when joined below. Empty text still gives
    // one empty line, and a trailing newline gives a last empty one.
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto [before, footer] = detect_footer_line(lines);
  auto [kept, cut] = remove_nonstandard_footer(before);
  (void)footer, (void)cut;
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  auto tokens = split_ws(joined);
  // The limit counts bytes, not characters: seven four-byte emoji in a row (28 bytes) stay, eight
  // (32 bytes) are dropped.
  std::erase_if(tokens, [](const std::string& t) { return t.size() >= 30; });
  // std::unique removes only neighbouring duplicates, so the sort must come first. It also makes
  // the stored string independent of the order typed.
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

Result<void> apply_received_reaction(Context& ctx, const ParsedPart& part,
                                     std::string_view in_reply_to, ChatId chat_id,
                                     ContactId from_id, int64_t sort_timestamp, bool incoming,
                                     bool seen) {
  std::string reaction = normalize_reaction(part.text);
  bool fresh = incoming && !seen;
  // When no message id can be read from the header, its raw text serves as the id to look up.
  std::string target_mid = first_message_id(in_reply_to).value_or(std::string(in_reply_to));
  AV_TRY(auto target, rfc724_mid_exists(ctx, target_mid));
  if (!target) {
    log_info(ctx, "Can't assign reaction to unknown message with Message-ID " + target_mid);
    return {};
  }
  // A withdrawal removes this contact's row and leaves the chat's last-reaction params alone. A
  // new reaction replaces the contact's earlier one for that message through the ON CONFLICT
  // clause.
  if (reaction.empty()) {
    AV_CHECK(ctx.sql.execute("DELETE FROM reactions WHERE msg_id = ?1 AND contact_id = ?2",
                             {*target, from_id}));
  } else {
    AV_CHECK(ctx.sql.execute(
        "INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(msg_id, contact_id) DO UPDATE SET reaction=excluded.reaction",
        {*target, from_id, reaction}));
    AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
    // Message and contact are set only together with the timestamp, so the three params keep
    // describing one and the same reaction, and the chat is written only when they change.
    if (update_param_timestamp(chat.param, Param::LastReactionTimestamp, sort_timestamp)) {
      chat.param.set_i64(Param::LastReactionMsgId, id_value(*target));
      chat.param.set_i64(Param::LastReactionContactId, id_value(from_id));
      AV_CHECK(chat.update_param(ctx));
    }
  }
  // Sent for withdrawals as well, since the reactions shown for the target change either way.
  ctx.emit_event(event::ReactionsChanged{chat_id, *target, from_id});
  emit_chatlist_item_changed(ctx, chat_id);
  if (fresh && !reaction.empty()) {
    AV_TRY(auto state, ctx.sql.query_value<int64_t>(
                           "SELECT m.state, mdns.msg_id FROM msgs m LEFT JOIN msgs_mdns mdns ON "
                           "mdns.msg_id=m.id WHERE id=? LIMIT 1",
                           {*target}));
    // IncomingReaction goes out only if the target's state is in this list. For other states the
    // reaction is stored and ReactionsChanged sent all the same.
    static constexpr int64_t kOut[] = {18, 19, 20, 24, 26, 28};
    if (state && std::find(std::begin(kOut), std::end(kOut), *state) != std::end(kOut))
      ctx.emit_event(event::IncomingReaction{chat_id, from_id, *target, {reaction}});
  }
  return {};
}

namespace {

Result<EphemeralTimer> chat_timer_of(const Context& ctx, ChatId chat_id,
                                     const std::optional<EphemeralTimer>& loaded) {
  // nullopt means the timer was not loaded, which differs from a loaded timer that is disabled and
  // has no duration.
  if (loaded) return *loaded;
  return ephemeral_timer_load_for_chat(ctx, chat_id);
}

}  // namespace

// A missing header, an unreadable one and 0 all give the disabled timer, so an ordinary message
// without the header can turn a chat's timer off through apply_chat_timer. A partial download
// gives the chat's own timer, which apply_chat_timer then finds unchanged.
Result<EphemeralTimer> message_timer(const Context& ctx, const ParsedMessage& m, ChatId chat_id,
                                     const std::optional<EphemeralTimer>& chat_timer,
                                     bool partial) {
  if (partial) return chat_timer_of(ctx, chat_id, chat_timer);
  auto v = m.header(KnownHeader::EphemeralTimer);
  if (!v) return EphemeralTimer{};
  auto n = text::parse_int<uint32_t>(*v);
  if (!n) {
    log_warn(ctx, "Can't parse ephemeral timer \"" + *v + "\": invalid digit found in string.");
    return EphemeralTimer{};
  }
  // Kept out of `duration`, so that "off" has one form and compares equal to a timer without a
  // duration.
  if (*n == 0) return EphemeralTimer{};
  return EphemeralTimer{*n};
}

// True means that the message's timer differed from the chat's, not that it was applied: the
// refusals below and a failed UPDATE return true too.
Result<bool> apply_chat_timer(Context& ctx, const ParsedMessage& m, ChatId chat_id,
                              const std::optional<EphemeralTimer>& chat_timer, ContactId from_id,
                              const EphemeralTimer& timer, MessengerKind kind,
                              int64_t sort_timestamp) {
  AV_TRY(auto current, chat_timer_of(ctx, chat_id, chat_timer));
  if (current == timer) return false;
  AV_TRY(auto members, get_chat_contacts(ctx, chat_id));
  auto has = [&](ContactId id) { return std::find(members.begin(), members.end(), id) != members.end(); };
  // Membership is asked of the sender only while SELF is in the list; a chat whose list lacks SELF
  // takes the change from whoever sent it.
  bool member = !has(contact_id::SELF) || has(from_id);
  std::string td = timer_debug(timer);
  log_info(ctx, "Received new ephemeral timer value " + td + " for chat " + chat_id_str(chat_id) +
                    ", checking if it should be applied.");
  if (!member) {
    log_warn(ctx, "Ignoring ephemeral timer change to " + td + " for chat " + chat_id_str(chat_id) +
                      " because sender " + std::to_string(id_value(from_id)) + " is not a member.");
    return true;
  }
  // Guards against crossed messages. Say the chat went from off to 60 while a peer, replying to a
  // message sent with the timer off, still states off. The parent's timer equals the stated one,
  // so the peer only repeats the older setting and 60 stays. A message that is itself a timer
  // change is exempt, as it states a new setting.
  if (kind == MessengerKind::ChatMessage) {
    if (auto refs = m.header(KnownHeader::References)) {
      auto ids = split_message_ids(*refs);
      if (!ids.empty()) {
        // The last id in References is by convention the direct parent.
        AV_TRY(auto id, rfc724_mid_exists(ctx, ids.back()));
        if (id) {
          AV_TRY(auto parent, Message::load_from_db_optional(ctx, *id));
          if (parent && parent->ephemeral_timer == timer &&
              m.system_message != SystemMessage::EphemeralTimerChanged) {
            log_warn(ctx, "Ignoring ephemeral timer change to " + td + " for chat " +
                              chat_id_str(chat_id) + " to avoid rollback.");
            return true;
          }
        }
      }
    }
  }
  // This also records the sent time as that of the latest setting, so it has to follow the
  // refusals above: a refused message must not make a valid change look outdated.
  AV_TRY(bool newer, update_chat_param_timestamp(ctx, chat_id, Param::EphemeralSettingsTimestamp,
                                                 m.timestamp_sent));
  if (!newer) {
    log_warn(ctx, "Ignoring ephemeral timer change to " + td + " because it is outdated.");
    return true;
  }
  // A disabled timer is stored as 0. A failure here is logged rather than returned, so it does not
  // become the caller's error.
  auto stored = ctx.sql.execute("UPDATE chats SET ephemeral_timer=? WHERE id=?",
                                {timer.duration.value_or(0), chat_id});
  if (!stored) {
    log_warn(ctx, "Failed to modify timer for chat " + chat_id_str(chat_id) + ": " +
                      stored.error().to_string() + ".");
    return true;
  }
  ctx.emit_event(event::ChatEphemeralTimerModified{chat_id, timer});
  log_info(ctx, "Updated ephemeral timer to " + td + " for chat " + chat_id_str(chat_id) + ".");
  // A timer-change message already tells of the change; a timer that came with any other message
  // gets an info message, placed at that message's sort time.
  if (m.system_message != SystemMessage::EphemeralTimerChanged) {
    InfoMsg info;
    info.text = ephemeral_timer_change_text(ctx, timer, from_id);
    info.cmd = SystemMessage::EphemeralTimerChanged;
    info.sort_timestamp = sort_timestamp;
    info.timestamp_sent = m.timestamp_sent;
    AV_CHECK(add_info_msg_with(ctx, chat_id, info));
  }
  return true;
}

// 0 means that no countdown runs, either because the message is still fresh or because it has no
// timer. Otherwise a message received at 1000 with a timer of 60 gives 1060.
int64_t ephemeral_timestamp_for(const EphemeralTimer& timer, MessageState state, int64_t rcvd) {
  if (state == MessageState::InFresh || !timer.duration) return 0;
  // Compared by subtraction because the sum itself could overflow, which is undefined for signed
  // integers; the result stops at the maximum instead.
  if (rcvd > std::numeric_limits<int64_t>::max() - *timer.duration)
    return std::numeric_limits<int64_t>::max();
  return rcvd + *timer.duration;
}

}  // namespace avelin
