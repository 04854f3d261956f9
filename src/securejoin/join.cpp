// The joiner's start: prepares the chats for a scanned invitation, sends the first
// step and remembers the join until the inviter answers.
#include <boost/asio/awaitable.hpp>

#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "contact/contact.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "securejoin/securejoin.hpp"
#include "send/send_msg.hpp"
#include "sql/sql.hpp"
#include "stats/stats.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

JoinedInviteKind invite_kind_of(const QrInvite& i) {
  switch (i.kind) {
    case QrInvite::Kind::Contact: return JoinedInviteKind::Contact;
    case QrInvite::Kind::Group: return JoinedInviteKind::Group;
    case QrInvite::Kind::Broadcast: return JoinedInviteKind::Broadcast;
  }
  // Reached only for a value that none of the cases names; the join is then recorded as a contact
  // one.
  return JoinedInviteKind::Contact;
}

// Never fails: if the contact cannot be loaded, the error sentence itself is returned and ends up
// as the info message in the chat. The name is passed twice, to fill two places in the translated
// text.
std::string started_text(Context& ctx, const QrInvite& invite, StockMessage id) {
  auto c = Contact::get_by_id(ctx, invite.contact_id);
  if (!c) return "secure_join_started: unknown contact " + contact_id::display(invite.contact_id);
  std::string name = c->get_display_name();
  return stock_replace(stock_translated(ctx, id), {name, name});
}

}  // namespace

std::string joiner_step_text(bool with_auth, bool group_or_channel) {
  std::string step = group_or_channel ? "vg-request" : "vc-request";
  if (with_auth) step += "-with-auth";
  return "Secure-Join: " + step;
}

// The first round carries the invitation number, the second the auth code and the joiner's own
// fingerprint. Everything that is not a contact invitation takes the "vg" names, so a channel join
// with auth sends "vg-request-with-auth" just as a group does, but without a group id in Arg4.
async::Task<void> send_joiner_step_message(Context& ctx, const QrInvite& invite, ChatId chat_id,
                                           bool with_auth) {
  bool group_family = !invite.is_contact();
  Message msg = Message::new_text(joiner_step_text(with_auth, group_family));
  // A technical message: it travels, but the chat does not show it.
  msg.hidden = true;
  msg.param.set_cmd(SystemMessage::SecurejoinMessage);
  std::string step = group_family ? "vg-request" : "vc-request";
  if (with_auth) step += "-with-auth";
  msg.param.set(Param::Arg, step);
  if (!with_auth) {
    msg.param.set(Param::Arg2, invite.invitenumber);
    msg.param.set_int(Param::SecurejoinSwitch, 1);
  } else {
    msg.param.set(Param::Arg2, invite.authcode);
    // The auth code is a secret of the invitation, so this step is marked for encryption. The
    // first request is not, as the inviter's key may still be unknown then.
    msg.param.set_int(Param::GuaranteeE2ee, 1);
    AV_CO_TRY(std::string own, co_await self_fingerprint(ctx));
    msg.param.set(Param::Arg3, own);
    if (invite.kind == QrInvite::Kind::Group) msg.param.set(Param::Arg4, invite.grpid);
  }
  AV_CO_TRY(MsgId id, co_await send_msg(ctx, chat_id, msg));
  (void)id;
  co_return ok();
}

// Repeated calls for one invitation lead to the same chat: an existing chat with that group id is
// unblocked and reused, and only a missing one is created, with the name from the invitation.
Result<ChatId> ensure_joining_chat(Context& ctx, const QrInvite& invite, ChatId one_to_one_chat) {
  if (invite.is_contact()) return one_to_one_chat;
  AV_TRY(auto existing, get_chat_id_by_grpid(ctx, invite.grpid));
  if (existing) {
    AV_CHECK(chat_unblock_ex(ctx, existing->id, false));
    return existing->id;
  }
  Chattype typ = invite.kind == QrInvite::Kind::Group ? Chattype::Group : Chattype::InBroadcast;
  return create_chat_record(ctx, typ, invite.name, invite.grpid, Blocked::Not, std::nullopt,
                            ctx.smeared_timestamp().current());
}

// A failed check ends the coroutine with its error, and what was done before it stays. The order
// matters: membership is tested before anything is sent, and a group or channel chat is made only
// after the step went out, so a failed send leaves no new one behind.
async::Task<ChatId> join_securejoin_invite(Context& ctx, QrInvite invite) {
  maybe_record_joined_invite(ctx, invite.contact_id, invite_kind_of(invite));

  // For a group or channel the one-to-one chat only carries the handshake, so it is created
  // blocked; in a contact join it is the chat the caller opens.
  Blocked create_blocked = invite.is_contact() ? Blocked::Not : Blocked::Yes;
  auto chat_r = create_chat_for_contact_with_blocked(ctx, invite.contact_id, create_blocked);
  if (!chat_r)
    co_return std::unexpected(std::move(chat_r).error().context(
        "can't create chat for contact " + contact_id::display(invite.contact_id)));
  ChatId private_chat = *chat_r;
  ContactId inviter[] = {invite.contact_id};
  AV_CO_CHECK(scaleup_origin(ctx, inviter, Origin::SecurejoinJoinStart));
  ctx.emit_event(event::ContactsChanged{});

  std::string fpr = invite.fingerprint.hex();
  AV_CO_TRY(size_t keys, ctx.sql.count("SELECT COUNT(*) FROM public_keys WHERE fingerprint=?", {fpr}));
  bool key_stored = keys != 0;

  if (!invite.is_contact()) {
    AV_CO_TRY(auto joined, get_chat_id_by_grpid(ctx, invite.grpid));
    if (joined) {
      // A chat may exist without the user in it, for example from an earlier join that was never
      // answered. Only real membership ends the call here, with progress 1000.
      AV_CO_TRY(bool member, is_contact_in_chat(ctx, joined->id, contact_id::SELF));
      if (member) {
        ctx.emit_event(event::SecurejoinJoinerProgress{invite.contact_id, 1000});
        co_return joined->id;
      }
    }
  }

  bool shortcut = false;
  if (key_stored) {
    AV_CO_TRY(Contact c, Contact::get_by_id(ctx, invite.contact_id));
    // A stored key is not enough: the invited contact itself must carry exactly this fingerprint,
    // else the full handshake runs.
    shortcut = c.fingerprint && *c.fingerprint == fpr;
  }
  if (shortcut) {
    AV_CO_CHECK(mark_contact_id_as_verified(ctx, invite.contact_id, contact_id::SELF));
    log_info(ctx, "Taking securejoin protocol shortcut");
    AV_CO_CHECK(co_await send_joiner_step_message(ctx, invite, private_chat, true));
    ctx.emit_event(event::SecurejoinJoinerProgress{invite.contact_id, 400});
  } else {
    AV_CO_CHECK(co_await send_joiner_step_message(ctx, invite, private_chat, false));
    // This row remembers the join until the inviter answers. No 400 is emitted on this path; it
    // follows when the answer is handled.
    AV_CO_TRY(int64_t row, store_bobstate(ctx, invite, private_chat));
    (void)row;
  }

  switch (invite.kind) {
    case QrInvite::Kind::Group: {
      AV_CO_TRY(ChatId group, ensure_joining_chat(ctx, invite, private_chat));
      std::string text = started_text(ctx, invite, StockMessage::SecureJoinStarted);
      AV_CO_TRY(MsgId info, add_info_msg(ctx, group, text));
      (void)info;
      co_return group;
    }
    case QrInvite::Kind::Broadcast: {
      AV_CO_TRY(ChatId channel, ensure_joining_chat(ctx, invite, private_chat));
      AV_CO_TRY(bool inviter_member, is_contact_in_chat(ctx, channel, invite.contact_id));
      if (!inviter_member) {
        std::vector<ContactId> ids{invite.contact_id};
        AV_CO_CHECK(add_to_chat_contacts_table(ctx, unix_time_now(), channel, ids));
      }
      // A membership that existed earlier has already returned above, so this is true only if the
      // user was added since; the info message about the started join is then left out.
      AV_CO_TRY(bool self_member, is_contact_in_chat(ctx, channel, contact_id::SELF));
      if (self_member) co_return channel;
      std::string text = started_text(ctx, invite, StockMessage::ChannelJoinStarted);
      AV_CO_TRY(MsgId info, add_info_msg(ctx, channel, text));
      (void)info;
      co_return channel;
    }
    case QrInvite::Kind::Contact:
      // With the key already stored no note is added, even when the shortcut was not taken.
      if (!key_stored) {
        InfoMsg wait;
        wait.text = stock_translated(ctx, StockMessage::EstablishingConnection);
        wait.cmd = SystemMessage::SecurejoinWait;
        AV_CO_TRY(MsgId info, add_info_msg_with(ctx, private_chat, wait));
        (void)info;
      }
      co_return private_chat;
  }
  co_return private_chat;
}

}  // namespace avelin
