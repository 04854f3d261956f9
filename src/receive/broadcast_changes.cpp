/*
 * Applies the name, avatar, membership and secret changes carried by a broadcast message, with one
 * path for outgoing channels and one for incoming ones. Both first check the chat type, then write
 * to the database while collecting a display text and a modified flag, and call finish last so
 * that events follow the writes. The outgoing path takes additions and name changes from SELF
 * alone, but lets a member remove itself. The incoming path tracks the user's own membership and
 * keeps the channel secret in step with it.
 */
#include "receive/broadcast_changes.hpp"

#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "receive/group_changes.hpp"
#include "sql/sql.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

namespace {

void finish(const Context& ctx, const Chat& chat, bool modified) {
  if (!modified) return;
  ctx.emit_event(event::ChatModified{chat.id});
  emit_chatlist_item_changed(ctx, chat.id);
}

// The first text wins; later ones are dropped.
void set_text(GroupChangeOutcome& out, std::string text) {
  if (!out.display_text) out.display_text = std::move(text);
}

}  // namespace

Result<GroupChangeOutcome> apply_changes_to_out_broadcast(Context& ctx, const ParsedMessage& m,
                                                          const Chat& chat, ContactId from_id) {
  if (chat.typ != Chattype::OutBroadcast)
    return fail("Condition failed: `chat.typ == Chattype::OutBroadcast`");
  GroupChangeOutcome out;
  bool modified = false;
  // Runs before the member headers, so a text it sets takes precedence over theirs.
  if (from_id == contact_id::SELF)
    AV_CHECK(apply_name_and_avatar_changes(ctx, m, chat, modified, out.display_text, from_id));
  if (auto added = m.header(KnownHeader::ChatGroupMemberAddedFpr)) {
    // Additions are honoured only from the user's own devices; a subscriber can't add members by
    // sending this header.
    if (from_id == contact_id::SELF) {
      AV_TRY(auto contact, lookup_key_contact_by_fingerprint(ctx, *added));
      if (!contact) {
        log_warn(ctx, "Failed to find contact with fpr " + *added);
      } else {
        // Guards against a repeated addition, which must neither write the row again nor announce
        // the member twice.
        AV_TRY(bool member, is_contact_in_chat(ctx, chat.id, *contact));
        if (member) {
          log_info(ctx, "No-op broadcast addition (TRASH)");
          set_text(out, "");
        } else {
          std::vector<ContactId> ids{*contact};
          AV_CHECK(add_to_chat_contacts_table(ctx, m.timestamp_sent, chat.id, ids));
          set_text(out, stock_member_added(ctx.stock_strings(), stock_contact_name(ctx, *contact), ContactId{}, ""));
          modified = true;
        }
      }
    }
  } else if (auto removed = m.header(KnownHeader::ChatGroupMemberRemovedFpr)) {
    modified = true;
    AV_TRY(auto contact, lookup_key_contact_by_fingerprint(ctx, *removed));
    // The sender names its own fingerprint, so this is a member leaving. Anyone else's removal
    // needs SELF as sender, so one subscriber can't remove another.
    if (contact && *contact == from_id) {
      AV_CHECK(remove_member_row(ctx, chat.id, *contact));
      log_info(ctx, "Broadcast leave message (TRASH)");
      set_text(out, "");
    } else if (contact && from_id == contact_id::SELF) {
      AV_CHECK(remove_member_row(ctx, chat.id, *contact));
      set_text(out, stock_member_removed(ctx.stock_strings(), stock_contact_name(ctx, *contact),
                                         contact_id::SELF, ""));
    }
  }
  finish(ctx, chat, modified);
  return out;
}

Result<GroupChangeOutcome> apply_changes_to_in_broadcast(Context& ctx, const ParsedMessage& m,
                                                         const Chat& chat, ContactId from_id) {
  if (chat.typ != Chattype::InBroadcast)
    return fail("Condition failed: `chat.typ == Chattype::InBroadcast`");
  GroupChangeOutcome out;
  // Leaves before any write, so a message whose first part has an error changes neither name,
  // members nor secret.
  if (!m.parts.empty() && m.parts.front().error) {
    log_warn(ctx, "Not applying broadcast changes from message with error: " + *m.parts.front().error);
    return out;
  }
  bool modified = false;
  AV_CHECK(apply_name_and_avatar_changes(ctx, m, chat, modified, out.display_text, from_id));
  if (auto added = m.header(KnownHeader::ChatGroupMemberAdded)) {
    AV_TRY(bool self, ctx.is_own_address(*added));
    if (self) {
      // Membership is read here only to choose the text; the row itself is added further down.
      // Moving that insertion above this check would make a first join look like a repeated one.
      AV_TRY(bool in_chat, chat.is_self_in_chat(ctx));
      if (in_chat) {
        log_info(ctx, "No-op broadcast 'Member added' message (TRASH)");
        set_text(out, "");
      } else {
        set_text(out, stock_translated(ctx, StockMessage::YouJoinedChannel));
      }
      modified = true;
    }
  }
  if (auto removed = m.header(KnownHeader::ChatGroupMemberRemovedFpr)) {
    AV_TRY(auto own, self_fingerprint_opt(ctx));
    // Only a removal naming the user's own key counts. This return also skips the membership and
    // secret steps and drops any text collected so far.
    if (!own || *own != *removed) {
      log_warn(ctx, "Ignoring unexpected removal message");
      return GroupChangeOutcome{};
    }
    log_info(ctx, "Removing broadcast secret for chat " + chat_id_str(chat.id));
    AV_TRY(auto n, ctx.sql.execute("DELETE FROM broadcast_secrets WHERE chat_id=?", {id_value(chat.id)}));
    (void)n;
    // A removal sent by SELF is the user leaving, possibly from another device; otherwise the text
    // names the sender as the one who removed the user.
    set_text(out, from_id == contact_id::SELF
                      ? stock_translated(ctx, StockMessage::YouLeftChannel)
                      : stock_member_removed(ctx.stock_strings(), stock_contact_name(ctx, contact_id::SELF),
                                             from_id, stock_contact_name(ctx, from_id)));
    AV_CHECK(remove_member_row(ctx, chat.id, contact_id::SELF));
    modified = true;
  } else {
    // Any message without a removal header restores the user's member row if it is missing, even
    // when no addition header came with it.
    AV_TRY(bool in_chat, chat.is_self_in_chat(ctx));
    if (!in_chat) {
      std::vector<ContactId> ids{contact_id::SELF};
      AV_CHECK(add_to_chat_contacts_table(ctx, m.timestamp_sent, chat.id, ids));
      modified = true;
    }
  }
  if (auto secret = m.header(KnownHeader::ChatBroadcastSecret)) {
    if (is_valid_broadcast_secret(*secret)) {
      log_info(ctx, "Saving broadcast secret for chat " + chat_id_str(chat.id));
      // One secret is kept per chat: a second valid one overwrites the first instead of failing on
      // the conflict.
      AV_TRY(auto n, ctx.sql.execute(
                         "INSERT INTO broadcast_secrets (chat_id, secret) VALUES (?, ?) ON "
                         "CONFLICT(chat_id) DO UPDATE SET secret=excluded.secret",
                         {id_value(chat.id), *secret}));
      (void)n;
    } else {
      log_warn(ctx, "Not saving invalid broadcast secret");
    }
  }
  finish(ctx, chat, modified);
  return out;
}

}  // namespace avelin
