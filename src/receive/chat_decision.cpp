// What kind of chat a received e-mail belongs to, decided before any chat is touched.
#include <limits>

#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/imap_markseen.hpp"
#include "receive/pipeline.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// Sorts a received message into the kind of chat it belongs to, without writing to that chat.
// decide_chat drives the choice: is_trash goes first, then the list header, the group ID, the
// parent message and the group name are tried in that order, and the first match wins.
// find_chat_of_parent says whether a reply may join its parent's chat, and one_to_one_possible
// settles what is left over. Deciding is not free of side effects: some trash rules mark the mail
// seen on IMAP, or add a device message and store its time.
constexpr std::string_view kCantDecryptOutgoing =
    "\u26A0\uFE0F It seems you are using Avelin on multiple devices that cannot decrypt each "
    "other's outgoing messages. To fix this, on the older device use \"Settings / Add Second "
    "Device\" and follow the instructions.";

// At most one device message a day about own mail this device cannot read.
Result<void> warn_undecryptable_outgoing(Context& ctx) {
  AV_TRY(int64_t last, ctx.get_config_i64(Config::LastCantDecryptOutgoingMsgs));
  int64_t now = unix_time_now();
  // Saturates because last + 86400 would overflow for a stored value near the int64 maximum. With
  // last = 1000 the next warning is due at 87400.
  int64_t next = last > std::numeric_limits<int64_t>::max() - 86400
                     ? std::numeric_limits<int64_t>::max()
                     : last + 86400;
  if (now >= next) {
    // A failure to add the message is dropped here and the time is stored all the same, so the
    // next attempt waits a day.
    Message msg = Message::new_text(std::string(kCantDecryptOutgoing));
    (void)log_err(ctx, add_device_msg(ctx, std::nullopt, &msg));
    AV_CHECK(ctx.set_config(Config::LastCantDecryptOutgoingMsgs, std::to_string(now)));
  } else if (now < last) {
    // The stored time lies in the future, so the clock was set back. Without this reset the
    // warning would stay silent until a day past that time.
    AV_CHECK(ctx.set_config(Config::LastCantDecryptOutgoingMsgs, std::to_string(now)));
  }
  return {};
}

// The trash rules; true when one matched (its reason is logged).
Result<bool> is_trash(Context& ctx, const ParsedMessage& m, const std::optional<Message>& parent,
                      std::string_view rfc724_mid, bool partial) {
  // Trash decides only where the message goes; handle_reports still works through its receipts and
  // reports.
  if (!m.read_receipts.empty()) {
    log_info(ctx, "Message is an MDN (TRASH).");
    return true;
  }
  if (m.delivery_report) {
    log_info(ctx, "Message is a DSN (TRASH).");
    (void)log_err(ctx, markseen_on_imap_table(ctx, rfc724_mid));
    return true;
  }
  if (m.headers.contains("chat-edit") || m.headers.contains("chat-delete") ||
      m.headers.contains("iroh-node-addr") || m.sync_items) {
    log_info(ctx, "Chat edit/delete/iroh/sync message (TRASH).");
    return true;
  }
  // A partial message is let through, matching apply_effects_after_storing, which also skips call
  // updates for partial messages.
  if (!partial && (m.system_message == SystemMessage::CallAccepted ||
                   m.system_message == SystemMessage::CallEnded)) {
    log_info(ctx, "Call state changed (TRASH).");
    return true;
  }
  if (m.decryption_failed && !m.incoming) {
    AV_CHECK(warn_undecryptable_outgoing(ctx));
    log_info(ctx, "Outgoing undecryptable message (TRASH).");
    return true;
  }
  // A plain e-mail that answers a messenger message (parent->msgrmsg not 0) passes whatever
  // ShowEmails says, so replies from ordinary mail programs are kept.
  if (m.system_message != SystemMessage::AutocryptSetupMessage && !m.has_chat_version() &&
      (!parent || parent->msgrmsg == 0)) {
    AV_TRY(bool brisko, ctx.get_config_bool(Config::IsBrisko));
    if (!brisko) {
      AV_TRY(int32_t show, ctx.get_config_int(Config::ShowEmails));
      if (show == 0) {
        log_info(ctx, "Classical email not shown (TRASH).");
        return true;
      }
    }
  }
  if (m.headers.contains("x-mozilla-draft-info")) {
    log_info(ctx, "Email is probably just a draft (TRASH).");
    return true;
  }
  // Only the empty text part is discarded; the JSON itself is applied later by
  // receive_webxdc_updates.
  if (m.status_update_json && m.parts.size() == 1 && m.parts[0].viewtype == Viewtype::Text &&
      m.parts[0].text.empty()) {
    log_info(ctx, "Message is a status update only (TRASH).");
    (void)log_err(ctx, markseen_on_imap_table(ctx, rfc724_mid));
    return true;
  }
  return false;
}

// Counts the people other than the sender. Incoming mail to {me} gives 1 and passes; {me, carol}
// gives 2 and fails. Mail to {carol} alone also fails: the user is not listed, so one is added for
// them, giving 2.
Result<bool> one_to_one_possible(const Context& ctx, const ParsedMessage& m, ContactId from_id,
                                 OwnRecipients& own_recipients) {
  size_t count = 0;
  bool self_recipient = false;
  for (size_t i = 0; i < m.recipients.size(); ++i) {
    const auto& r = m.recipients[i];
    AV_TRY(bool own, own_recipients.is_own(ctx, i));
    if (own) self_recipient = true;
    if (!contact_tools::address_equals(r.addr, m.from.addr)) ++count;
  }
  if (from_id != contact_id::SELF) {
    if (!self_recipient) ++count;
    return count < 2;
  }
  if (count >= 2) return false;
  // Mail to oneself counts as one's own only when signed. The setup message is the exception:
  // it travels unsigned to a device that has no key yet, and only the code typed there opens it.
  if (m.recipients.empty() || self_recipient)
    return m.signature_fingerprint.has_value() || m.system_message == SystemMessage::AutocryptSetupMessage;
  return true;
}

}  // namespace

// Prints grpid and the existing chat only for the two kinds whose fields decide_chat fills.
std::string ChatDecision::debug() const {
  switch (kind) {
    case Kind::Trash: return "Trash";
    case Kind::GroupChat: return "GroupChat { grpid: " + text::quoted(grpid) + " }";
    case Kind::MailingListOrBroadcast: return "MailingListOrBroadcast";
    case Kind::AdHocGroup: return "AdHocGroup";
    case Kind::ExistingChat:
      return "ExistingChat { chat_id: " + chat_id_str(existing.id) +
             ", chat_id_blocked: " + std::string(blocked_name(existing.blocked)) + " }";
    case Kind::OneOneChat: return "OneOneChat";
  }
  return "Trash";
}

Result<std::optional<ChatIdBlocked>> find_chat_of_parent(const Context& ctx,
                                                         const ParsedMessage& m,
                                                         const Message& parent, bool partial) {
  auto grpid = m.group_id();
  // decide_chat has already turned a signed message with a group ID into GroupChat, so reaching
  // this is a caller's error.
  if (grpid && m.signature_fingerprint) return fail("Encrypted message has group ID " + *grpid);
  if (parent.chat_id == kTrashChatId || parent.download_state == DownloadState::Undecipherable)
    return std::nullopt;
  // A sole recipient suggests a private answer, which must not show up in a group. Plain e-mail is
  // the exception when the parent's chat holds just the user and one other: there the answer
  // stays.
  if (!grpid && m.recipients.size() == 1) {
    bool private_reply = true;
    if (!m.has_chat_version()) {
      AV_TRY(auto members, get_chat_contacts(ctx, parent.chat_id));
      bool with_self = std::find(members.begin(), members.end(), contact_id::SELF) != members.end();
      private_reply = !(members.size() == 2 && with_self);
    }
    if (private_reply) return std::nullopt;
  }
  AV_TRY(auto chat, Chat::load_from_db(ctx, parent.chat_id));
  // A one-to-one chat cannot represent the further recipients.
  if (chat.typ == Chattype::Single && m.recipients.size() > 1) return std::nullopt;
  // Keeps unsigned mail out of an encrypted chat. A partial message skips this test.
  if (!partial && !m.signature_fingerprint) {
    AV_TRY(bool encrypted, chat.is_encrypted(ctx));
    if (encrypted) return std::nullopt;
  }
  log_info(ctx, "Assigning message to " + chat_id_str(chat.id) + " as it's a reply to " +
                    parent.rfc724_mid + ".");
  return ChatIdBlocked{chat.id, chat.blocked};
}

Result<ChatDecision> decide_chat(Context& ctx, const ParsedMessage& m,
                                 const std::optional<Message>& parent,
                                 std::string_view rfc724_mid, ContactId from_id, bool partial,
                                 OwnRecipients& own) {
  using K = ChatDecision::Kind;
  AV_TRY(bool trash, is_trash(ctx, m, parent, rfc724_mid, partial));
  // Evaluated before the trash result is used, so an error from it is returned for trashed mail
  // too.
  AV_TRY(bool one_to_one, one_to_one_possible(ctx, m, from_id, own));
  if (trash) return ChatDecision{K::Trash, {}, {}};
  if (m.list_header()) return ChatDecision{K::MailingListOrBroadcast, {}, {}};
  if (auto grpid = m.group_id()) {
    // The group ID is followed only when the message is signed. Unsigned mail naming a group can
    // reach an existing chat only through its parent, else it becomes an ad-hoc group.
    if (m.signature_fingerprint) return ChatDecision{K::GroupChat, *grpid, {}};
    if (parent) {
      AV_TRY(auto chat, find_chat_of_parent(ctx, m, *parent, partial));
      if (chat) return ChatDecision{K::ExistingChat, {}, *chat};
    }
    return ChatDecision{K::AdHocGroup, {}, {}};
  }
  if (parent) {
    AV_TRY(auto chat, find_chat_of_parent(ctx, m, *parent, partial));
    if (chat) return ChatDecision{K::ExistingChat, {}, *chat};
  }
  // A group name without an ID makes an ad-hoc group even with a single recipient.
  if (m.headers.contains("chat-group-name")) return ChatDecision{K::AdHocGroup, {}, {}};
  return ChatDecision{one_to_one ? K::OneOneChat : K::AdHocGroup, {}, {}};
}

}  // namespace avelin
