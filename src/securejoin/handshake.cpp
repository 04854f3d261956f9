// The received steps of the handshake: the inviter's answers to requests, the joiner's
// answers to the inviter, and what the user's other devices learn from the user's own steps.
#include <boost/asio/awaitable.hpp>

#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "contact/contact.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "mimeparser/mime_parser.hpp"
#include "receive/pipeline.hpp"
#include "securejoin/securejoin.hpp"
#include "token/token.hpp"
#include "send/send_msg.hpp"
#include "sql/sql.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// Seven days: a younger authentication code verifies the joiner, an older one only admits.
constexpr int64_t kAuthCodeVerifies = 604800;

// Nullopt means the header is absent; a header present with an empty value comes back as an empty
// string. The value is a copy, independent of the message.
std::optional<std::string> header(const ParsedMessage& m, std::string_view name) {
  auto it = m.headers.find(name);
  if (it == m.headers.end()) return std::nullopt;
  return it->second;
}

std::string braced(std::string_view s) { return std::string(s); }

// The own key travels in the message's gossip under one of the user's addresses: the sender
// encrypted to the key the user really has.
async::Task<bool> has_self_gossip(Context& ctx, const ParsedMessage& m) {
  AV_CO_TRY(PublicKey own, co_await self_public_key(ctx));
  Fingerprint own_fpr = key_fingerprint(own);
  for (const auto& [addr, key] : m.gossiped_keys) {
    // The key is compared first, so the address lookup runs just for entries that carry the user's
    // own key. A matching key under a foreign address does not count.
    if (key_fingerprint(key.public_key) != own_fpr) continue;
    AV_CO_TRY(bool self, ctx.is_own_address(addr));
    if (self) co_return true;
  }
  co_return false;
}

// Later messages to the contact's chats gossip the members' keys again.
Result<void> reset_gossip_of_contact(Context& ctx, ContactId contact_id) {
  // A contact is a current member while add_timestamp is not below remove_timestamp: added at 100
  // and removed at 50 counts, removed at 200 does not. Dropping the stored times of those chats
  // makes the next gossip due.
  AV_TRY(auto n, ctx.sql.execute(
                     "DELETE FROM gossip_timestamp WHERE chat_id IN (SELECT chat_id FROM "
                     "chats_contacts WHERE contact_id=? AND add_timestamp >= remove_timestamp)",
                     {id_value(contact_id)}));
  (void)n;
  return ok();
}

// --- inviter ---------------------------------------------------------------------------

async::Task<HandshakeOutcome> inviter_request(Context& ctx, const ParsedMessage& m,
                                              ContactId, const std::string& step) {
  // First step on the inviter's side. The sender has to know an invite number this device issued,
  // and nothing is verified yet; that waits for the auth code in inviter_request_with_auth.
  auto invitenumber = header(m, "secure-join-invitenumber");
  if (!invitenumber) {
    log_warn(ctx, "Secure-join denied (invitenumber missing)");
    co_return HandshakeOutcome::Ignored;
  }
  AV_CO_TRY(bool known, token_exists(ctx, TokenNamespace::InviteNumber, *invitenumber));
  if (!known) {
    log_warn(ctx, "Secure-join denied (bad invitenumber).");
    co_return HandshakeOutcome::Ignored;
  }
  AV_CO_TRY(ContactAddress addr, ContactAddress::parse(m.from.addr));
  // The answer goes to the contact found from the From address together with the Autocrypt
  // fingerprint, not to the id the dispatcher received. Without such a fingerprint an empty one is
  // passed.
  AV_CO_TRY(auto added, Contact::add_or_lookup_ex(ctx, "", addr.str(),
                                                  m.autocrypt_fingerprint.value_or(""),
                                                  Origin::IncomingFrom));
  // Keeps the flavour of the request: "vg-request" gives "vg" and so "vg-auth-required",
  // "vc-request" gives "vc-auth-required". This relies on the dispatcher letting just those two
  // names through.
  std::string answer = step.substr(0, 2) + "-auth-required";
  auto sent = co_await send_inviter_step_message(ctx, added.id, answer);
  if (!sent)
    co_return std::unexpected(
        std::move(sent).error().context("failed sending auth-required handshake message"));
  co_return HandshakeOutcome::Consumed;
}

// Second step on the inviter's side. All checks run before the first write, so a message refused
// with Ignored leaves the contact, its chats and the group as they were. Once they pass, the
// contact is updated, then either added to the group or sent a confirmation.
async::Task<HandshakeOutcome> inviter_request_with_auth(Context& ctx, const ParsedMessage& m,
                                                        ContactId from_id, const std::string& step) {
  auto fpr_text = header(m, "secure-join-fingerprint");
  if (!fpr_text) {
    log_warn(ctx, "Ignoring " + step + " message because fingerprint is not provided.");
    co_return HandshakeOutcome::Ignored;
  }
  // Text that does not parse as a fingerprint ends the step with an error, not with Ignored.
  AV_CO_TRY(Fingerprint fpr, Fingerprint::from_hex(*fpr_text));
  // The header is merely a claim by the joiner; this ties it to the key that the message itself
  // was sent with.
  if (!check_encrypted_and_signed(ctx, m, fpr)) {
    log_warn(ctx, "Ignoring " + step + " message because the message is not encrypted.");
    co_return HandshakeOutcome::Ignored;
  }
  auto auth = header(m, "secure-join-auth");
  if (!auth) {
    log_warn(ctx, "Ignoring " + step + " message because of missing auth code.");
    co_return HandshakeOutcome::Ignored;
  }
  AV_CO_TRY(auto token, lookup_auth_token(ctx, *auth));
  if (!token) {
    log_warn(ctx, "Ignoring " + step + " message because of invalid auth code.");
    co_return HandshakeOutcome::Ignored;
  }
  std::optional<ChatId> group_chat;
  // An auth token with a foreign key belongs to a group invitation and names the group by its
  // grpid; an empty one means a plain contact invitation. Resolving the group here keeps a
  // vanished group from leaving a verified contact behind.
  if (!token->foreign_key.empty()) {
    AV_CO_TRY(auto found, get_chat_id_by_grpid(ctx, token->foreign_key));
    if (!found) {
      log_warn(ctx, "Ignoring " + step + " message: unknown grpid " + braced(token->foreign_key) + ".");
      co_return HandshakeOutcome::Ignored;
    }
    group_chat = found->id;
  }
  AV_CO_TRY(Contact contact, Contact::get_by_id(ctx, from_id));
  // The contact record has to hold the same key as the message, because the verification below is
  // recorded on the contact id. Contacts without a fingerprint are refused.
  if (!contact.fingerprint || *contact.fingerprint != fpr.hex()) {
    log_warn(ctx, "Ignoring " + step + " message because of fingerprint mismatch.");
    co_return HandshakeOutcome::Ignored;
  }
  log_info(ctx, "Fingerprint verified via Auth code.");
  // For a token stamped 1000000 the last verifying second is 1604799. From 1604800 on this line is
  // skipped, while the remaining steps still run and let the joiner in.
  if (unix_time_now() < token->timestamp + kAuthCodeVerifies)
    AV_CO_CHECK(mark_contact_id_as_verified(ctx, from_id, contact_id::SELF));
  // Runs before the joiner is added to the group below, so it acts on the chats already shared
  // with the contact.
  AV_CO_CHECK(reset_gossip_of_contact(ctx, from_id));
  ContactId ids[] = {from_id};
  AV_CO_CHECK(scaleup_origin(ctx, ids, Origin::SecurejoinInvitee));
  // A contact invitation opens an unblocked one-to-one chat; for a group invitation the group is
  // the place to talk, and no such chat is made here.
  if (!group_chat) AV_CO_CHECK(create_chat_for_contact_with_blocked(ctx, from_id, Blocked::Not));
  ctx.emit_event(event::ContactsChanged{from_id});

  if (group_chat) {
    // The returned flag is not used: either value leads on to the completion event, and an error
    // alone stops here.
    auto added_r = co_await add_contact_to_chat_ex(ctx, false, *group_chat, from_id, true);
    AV_CO_TRY(bool added, std::move(added_r));
    (void)added;
    // The type is read from the chat itself, since the token tells just the grpid and the event
    // has to report the kind of chat.
    AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, *group_chat));
    emit_securejoin_inviter_done(ctx, from_id, chat.id, chat.typ);
    co_return HandshakeOutcome::Consumed;
  }
  AV_CO_TRY(ChatIdBlocked chat, ChatIdBlocked::get_for_contact(ctx, from_id, Blocked::Not));
  // The confirmation goes out before completion is reported, so a failed send returns an error and
  // the user sees no finished join.
  auto sent = co_await send_inviter_step_message(ctx, from_id, std::string("vc-contact-confirm"));
  if (!sent)
    co_return std::unexpected(
        std::move(sent).error().context("failed sending vc-contact-confirm message"));
  emit_securejoin_inviter_done(ctx, from_id, chat.id, Chattype::Single);
  // Ignored does not mean refused here: the request has been accepted and answered.
  co_return HandshakeOutcome::Ignored;
}

// --- joiner ----------------------------------------------------------------------------

async::Task<HandshakeOutcome> joiner_auth_required(Context& ctx, const ParsedMessage& m) {
  // The message is matched to waiting joins by the inviter's key, not by an id. Two rows for the
  // same inviter, say a contact and a group invitation, are therefore both answered by one
  // message. When no row matches, the outcome is Ignored.
  AV_CO_TRY(auto states, load_all_bobstates(ctx));
  log_info(ctx, "Bob Step 4 - handling {vc,vg}-auth-required message.");
  bool handled = false;
  for (const auto& state : states) {
    const QrInvite& invite = state.invite;
    // The expected fingerprint comes from the invitation, so a message sent with another key
    // cannot advance this join.
    if (!check_encrypted_and_signed(ctx, m, invite.fingerprint)) continue;
    AV_CO_TRY(Contact inviter, Contact::get_by_id(ctx, invite.contact_id));
    // The contact may hold a different key than the invitation; marking it verified would then
    // vouch for a key nobody checked.
    if (!inviter.fingerprint || *inviter.fingerprint != invite.fingerprint.hex()) continue;
    AV_CO_CHECK(mark_contact_id_as_verified(ctx, invite.contact_id, contact_id::SELF));
    log_info(ctx, "Fingerprint verified.");
    // For a group or broadcast the one-to-one chat merely carries the handshake, so it is
    // requested as blocked and does not appear as a new conversation.
    Blocked create_blocked = invite.is_contact() ? Blocked::Not : Blocked::Yes;
    auto chat_r = create_chat_for_contact_with_blocked(ctx, invite.contact_id, create_blocked);
    if (!chat_r)
      co_return std::unexpected(std::move(chat_r).error().context(
          "can't create chat for contact " + contact_id::display(invite.contact_id)));
    // A leftover waiting notice is no reason to abandon the join, so a failure here is just
    // logged.
    auto deleted = delete_securejoin_wait_msg(ctx, *chat_r);
    if (!deleted)
      log_warn(ctx, "delete_securejoin_wait_msg: " + deleted.error().to_string());
    // The row is deleted after the send succeeds. If sending fails, the invitation stays stored
    // and a later auth-required message can be answered again.
    AV_CO_CHECK(co_await send_joiner_step_message(ctx, invite, *chat_r, true));
    AV_CO_CHECK(delete_bobstate(ctx, state.id));
    // Only a group gets its chat at this point, so that the info message has a place to go. An
    // existing chat with this grpid is unblocked and reused; otherwise one is created from the
    // name and grpid in the invitation.
    if (invite.kind == QrInvite::Kind::Group) {
      std::string text = stock_replace1(stock_translated(ctx, StockMessage::SecureJoinReplied),
                                        stock_contact_name(ctx, invite.contact_id));
      AV_CO_TRY(auto existing, get_chat_id_by_grpid(ctx, invite.grpid));
      ChatId group{};
      if (existing) {
        AV_CO_CHECK(chat_unblock_ex(ctx, existing->id, false));
        group = existing->id;
      } else {
        AV_CO_TRY(group, create_chat_record(ctx, Chattype::Group, invite.name, invite.grpid,
                                            Blocked::Not, std::nullopt,
                                            ctx.smeared_timestamp().current()));
      }
      AV_CO_TRY(MsgId info, add_info_msg(ctx, group, text));
      (void)info;
    }
    // An intermediate value: 1000 follows with vc-contact-confirm or with the member-added message
    // that names this user.
    ctx.emit_event(event::SecurejoinJoinerProgress{invite.contact_id, 400});
    handled = true;
  }
  co_return handled ? HandshakeOutcome::Consumed : HandshakeOutcome::Ignored;
}

async::Task<HandshakeOutcome> joiner_member_added(Context& ctx, const ParsedMessage& m,
                                                  ContactId from_id) {
  // Only reports progress. Each path without an error ends in PassOn, because the message is also
  // an ordinary membership change that still has to be processed.
  auto added = header(m, "chat-group-member-added");
  if (!added) {
    log_warn(ctx, "vg-member-added without Chat-Group-Member-Added header.");
    co_return HandshakeOutcome::PassOn;
  }
  AV_CO_TRY(bool self, ctx.is_own_address(*added));
  // Members hear of other people's joins through the same message, so the joiner's progress
  // finishes only when the added address is one of the user's own.
  if (self) {
    ctx.emit_event(event::SecurejoinJoinerProgress{from_id, 1000});
    co_return HandshakeOutcome::PassOn;
  }
  log_info(ctx, "Member " + *added + " added by unrelated SecureJoin process.");
  co_return HandshakeOutcome::PassOn;
}

}  // namespace

// Value 1000 marks the join as complete. The inviting device passes the real chat id, while
// observe_own_securejoin_message passes an empty one.
void emit_securejoin_inviter_done(const Context& ctx, ContactId contact_id, ChatId chat_id,
                                  Chattype chat_type) {
  ctx.emit_event(event::SecurejoinInviterProgress{contact_id, chat_id, chat_type, 1000});
}

// Callers differ in where the expected key comes from: the joiner's header on the inviter's side,
// the stored invitation on the joiner's side, and the user's own key when observing another
// device.
bool check_encrypted_and_signed(const Context& ctx, const ParsedMessage& m,
                                const Fingerprint& expected) {
  return check_sender_fingerprint(ctx, m, expected);
}

async::Task<void> send_inviter_step_message(Context& ctx, ContactId contact_id, std::string step) {
  Message msg = Message::new_text("Secure-Join: " + step);
  // A technical message: it travels, but the chat does not show it.
  msg.hidden = true;
  msg.param.set_cmd(SystemMessage::SecurejoinMessage);
  // The step travels as a parameter beside the command, separate from the readable text above.
  msg.param.set(Param::Arg, step);
  msg.param.set_int(Param::GuaranteeE2ee, 1);
  // Sending needs a chat. Blocked::Yes keeps an auth-required answer from opening a visible
  // conversation with someone who has so far shown nothing but an invite number.
  AV_CO_TRY(ChatIdBlocked chat, ChatIdBlocked::get_for_contact(ctx, contact_id, Blocked::Yes));
  AV_CO_TRY(MsgId id, co_await send_msg(ctx, chat.id, msg));
  (void)id;
  co_return ok();
}

// Removes the waiting notice only while it is the newest visible message of the chat; once
// anything visible follows it, it stays. Hidden messages are left out of the search, otherwise the
// technical handshake messages could count as newest. In a chat without visible messages MAX
// yields NULL, no row matches and the call succeeds.
Result<void> delete_securejoin_wait_msg(Context& ctx, ChatId chat_id) {
  struct Row_ {
    MsgId id;
    std::string param;
  };
  AV_TRY(auto newest,
         ctx.sql.query_optional_row(
             "SELECT id, param FROM msgs WHERE chat_id=? AND hidden=0 AND timestamp=(SELECT "
             "MAX(timestamp) FROM msgs WHERE chat_id=? AND hidden=0) LIMIT 1",
             {id_value(chat_id), id_value(chat_id)}, [](const Row& r) -> Result<Row_> {
               AV_TRY(MsgId id, r.get<MsgId>(0));
               AV_TRY(auto p, r.get<std::optional<std::string>>(1));
               return Row_{id, p.value_or("")};
             }));
  if (!newest) return ok();
  auto params = Params::from_str(newest->param);
  // Parameters that cannot be parsed are treated like those of any other message: nothing is
  // deleted.
  if (!params || params->get_cmd() != SystemMessage::SecurejoinWait) return ok();
  // The database changes before the events go out, so a view that reloads on them no longer finds
  // the notice.
  AV_CHECK(insert_tombstone(ctx, newest->id, true));
  ctx.emit_event(event::MsgDeleted{chat_id, newest->id});
  emit_msgs_changed_without_msg_id(ctx, chat_id);
  emit_chatlist_item_changed(ctx, chat_id);
  // a change of no chat in particular, for views that list messages across chats
  ctx.emit_event(event::MsgsChanged{ChatId{}, MsgId{}});
  emit_chatlist_changed(ctx);
  return ok();
}

namespace {

// The step a handshake message names, logged as `doing` ("Received", "Observing").
Result<std::string> step_of(Context& ctx, const ParsedMessage& m, ContactId contact_id,
                            std::string_view doing) {
  // Both entry points pass through here. A special id or a missing header is an error, unlike an
  // unknown step name, which the callers answer with Ignored.
  if (contact_id::is_special(contact_id)) return fail("Can not be called with special contact ID");
  auto step = header(m, "secure-join");
  if (!step) return fail("Not a Secure-Join message");
  log_info(ctx, std::string(doing) + " secure-join message " + *step + ".");
  return std::string(*step);
}

}  // namespace

// Entry point for handshake messages from others. It reads the step, demands proof that the sender
// used the user's real key, then hands over to the inviter's or the joiner's function. Messages
// sent by the user's own devices go to observe_own_securejoin_message.
async::Task<HandshakeOutcome> handle_securejoin_handshake(Context& ctx, const ParsedMessage& m,
                                                          ContactId from_id) {
  AV_CO_TRY(std::string step, step_of(ctx, m, from_id, "Received"));
  // The two requests open the exchange and are exempt, otherwise a joiner whose request lacks this
  // gossip could never start. Other steps, unknown names included, are dropped without it.
  if (step != "vg-request" && step != "vc-request") {
    AV_CO_TRY(bool gossip, co_await has_self_gossip(ctx, m));
    if (!gossip) {
      log_warn(ctx, "Step " + step + ": No self addr+pubkey gossip found.");
      co_return HandshakeOutcome::Ignored;
    }
  }
  if (step == "vg-request" || step == "vc-request") co_return co_await inviter_request(ctx, m, from_id, step);
  if (step == "vg-auth-required" || step == "vc-auth-required")
    co_return co_await joiner_auth_required(ctx, m);
  if (step == "vg-request-with-auth" || step == "vc-request-with-auth")
    co_return co_await inviter_request_with_auth(ctx, m, from_id, step);
  // The inviter was already verified in joiner_auth_required, and its row is gone by then, so what
  // remains is to report the end of the join.
  if (step == "vc-contact-confirm") {
    ctx.emit_event(event::SecurejoinJoinerProgress{from_id, 1000});
    co_return HandshakeOutcome::Ignored;
  }
  if (step == "vg-member-added") co_return co_await joiner_member_added(ctx, m, from_id);
  // These acknowledgements need no reaction, as the inviter's work ended with the step before.
  if (step == "vg-member-added-received" || step == "vc-contact-confirm-received")
    co_return HandshakeOutcome::Consumed;
  log_warn(ctx, "invalid step: " + step);
  co_return HandshakeOutcome::Ignored;
}

// Lets this device learn from a handshake the user carried out on another one. `contact_id` is the
// other party, not the sender. Nothing is sent; the contact is verified here once the checks hold.
async::Task<HandshakeOutcome> observe_own_securejoin_message(Context& ctx, const ParsedMessage& m,
                                                             ContactId contact_id) {
  AV_CO_TRY(std::string step, step_of(ctx, m, contact_id, "Observing"));
  // These four steps are sent after the sending side has checked the other party's key. The
  // earlier ones prove nothing about the contact.
  if (step != "vg-request-with-auth" && step != "vc-request-with-auth" &&
      step != "vg-member-added" && step != "vc-contact-confirm")
    co_return HandshakeOutcome::Ignored;
  auto own = co_await self_public_key(ctx);
  if (!own) co_return std::unexpected(std::move(own).error().context("Failed to load key"));
  // The message has to be sent with the user's own key, otherwise anyone could pose as another
  // device and have a contact verified.
  if (!check_encrypted_and_signed(ctx, m, key_fingerprint(*own))) {
    log_warn(ctx, "Observed SecureJoin message is not encrypted correctly.");
    co_return HandshakeOutcome::Ignored;
  }
  AV_CO_TRY(Contact contact, Contact::get_by_id(ctx, contact_id));
  // The gossip entry tells which key the other device has for the contact. Without one there is
  // nothing to compare, and the contact stays unverified.
  auto gossip = m.gossiped_keys.find(contact.addr);
  if (gossip == m.gossiped_keys.end()) {
    log_warn(ctx, "No gossip header for " + contact.addr + " at step " + step + ".");
    co_return HandshakeOutcome::Ignored;
  }
  if (!contact.fingerprint) {
    log_warn(ctx, "Contact does not have a fingerprint.");
    co_return HandshakeOutcome::Ignored;
  }
  // Verification is recorded on the contact, so the key stored here must equal the one the other
  // device gossiped.
  if (key_fingerprint(gossip->second.public_key).hex() != *contact.fingerprint) {
    log_warn(ctx, "Fingerprint does not match.");
    co_return HandshakeOutcome::Ignored;
  }
  AV_CO_CHECK(mark_contact_id_as_verified(ctx, contact_id, contact_id::SELF));
  // These two steps come from the inviting side, so its completion is reported. The remaining two
  // are the joiner's request with the auth code.
  if (step == "vg-member-added" || step == "vc-contact-confirm") {
    // Without the member header it is a contact join; with it, a List-Id header tells a broadcast
    // from a group. A vg-member-added with both headers is thus reported as OutBroadcast.
    Chattype typ = !m.headers.contains("chat-group-member-added") ? Chattype::Single
                   : m.headers.contains("list-id")                ? Chattype::OutBroadcast
                                                                  : Chattype::Group;
    emit_securejoin_inviter_done(ctx, contact_id, ChatId{}, typ);
  } else {
    AV_CO_CHECK(create_chat_for_contact_with_blocked(ctx, contact_id, Blocked::Not));
  }
  // The member-added message also has to change the member list, which is not done here, so it is
  // passed on.
  co_return step == "vg-member-added" ? HandshakeOutcome::PassOn : HandshakeOutcome::Ignored;
}

}  // namespace avelin
