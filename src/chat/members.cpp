/*
 * Keeps chat membership in chats_contacts, where a row counts as current while add_timestamp >=
 * remove_timestamp and as past otherwise. Adding and removing first check the chat and contact,
 * then change the row, then tell others. In a promoted chat that is a message sent to the chat; in
 * an unpromoted one the whole member list is queued for the user's own devices. Queries, edits and
 * sync all depend on the same timestamp comparison, so a change to it has to be made in each of
 * them.
 */
#include "chat/members.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "base/unicode.hpp"
#include "chat/chat_sync.hpp"
#include "chat/groups.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "e2ee/key.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/send_msg.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "sync/sync.hpp"
#include "tools/saturating.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {
Result<std::vector<ContactId>> contact_ids(const Context& ctx, std::string_view sql,
                                           SqlValues values) {
  // The statement must select the contact id as its first column; the row order of the query is
  // kept.
  return ctx.sql.query_list(sql, values, [](const Row& r) { return r.get<ContactId>(0); });
}
}  // namespace

Result<std::vector<ContactId>> get_chat_contacts(const Context& ctx, ChatId chat_id) {
  // The comparison c.id=1 yields 0 or 1, which puts contact 1 after the others. Equal timestamps
  // count as current, which the re-add in add_to_chat_contacts_table depends on.
  return contact_ids(ctx,
                     "SELECT cc.contact_id\nFROM chats_contacts cc\nLEFT JOIN contacts c\n"
                     "ON c.id=cc.contact_id\n"
                     "WHERE cc.chat_id=? AND cc.add_timestamp >= cc.remove_timestamp\n"
                     "ORDER BY c.id=1, c.last_seen DESC, c.id DESC;",
                     {chat_id});
}

Result<std::vector<ContactId>> get_past_chat_contacts(const Context& ctx, ChatId chat_id) {
  // 5'184'000 seconds are 60 days; a member whose removal is exactly that old is already left out,
  // since the query compares strictly.
  int64_t cutoff = unix_time_now() - 5'184'000;
  return contact_ids(ctx,
                     "SELECT cc.contact_id\nFROM chats_contacts cc\nLEFT JOIN contacts c\n"
                     "ON c.id=cc.contact_id\nWHERE cc.chat_id=?\n"
                     "AND cc.add_timestamp < cc.remove_timestamp\nAND ? < cc.remove_timestamp\n"
                     "ORDER BY c.id=1, cc.remove_timestamp DESC, c.id DESC",
                     {chat_id, cutoff});
}

Result<bool> is_contact_in_chat(const Context& ctx, ChatId chat_id, ContactId contact_id) {
  return ctx.sql.exists(
      "SELECT COUNT(*) FROM chats_contacts\nWHERE chat_id=? AND contact_id=?\n"
      "AND add_timestamp >= remove_timestamp",
      {chat_id, contact_id});
}

Result<int64_t> chat_created_timestamp_query(const Context& ctx, ChatId chat_id) {
  AV_TRY(auto v, ctx.sql.query_value<int64_t>("SELECT created_timestamp FROM chats WHERE id=?",
                                              {chat_id}));
  return v.value_or(0);
}

Result<bool> Chat::member_list_is_stale(const Context& ctx) const {
  int64_t now = unix_time_now();
  // Falls back to the chat's creation time when no member list time is stored, and to 0 if the
  // chat has no row, which counts as stale.
  auto ts = param.get_i64(Param::MemberListTimestamp);
  if (!ts) {
    AV_TRY(ts, chat_created_timestamp_query(ctx, id));
  }
  // The list turns stale 60 seconds before the 60 days are up: with a stored time of 1,000,000
  // that is from 6,183,940 on. Saturating sums keep extreme stored times from overflowing.
  return saturating_add(now, 60) >= saturating_add(*ts, 5'184'000);
}

Result<void> replace_chat_members(Context& ctx, ChatId chat_id, const std::set<ContactId>& ids) {
  // Deleting and inserting in one transaction keeps readers from seeing a chat without members.
  // The new rows name no timestamps and so take the column defaults; an empty set clears the list.
  return ctx.sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(c.execute("DELETE FROM chats_contacts WHERE chat_id=?", {chat_id}));
    for (ContactId id : ids)
      AV_CHECK(c.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, ?)",
                         {chat_id, id}));
    return ok();
  });
}

Result<void> add_to_chat_contacts_table(Context& ctx, int64_t timestamp, ChatId chat_id,
                                        const std::vector<ContactId>& ids) {
  return ctx.sql.transaction([&](Connection& c) -> Result<void> {
    // A re-added member must end up with add_timestamp no lower than remove_timestamp. If the
    // removal was at 200 and the given time is 150, MAX stores 200, and 200 >= 200 makes the
    // contact current again.
    for (ContactId id : ids)
      AV_CHECK(c.execute(
          "INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp) VALUES(?1, ?2, ?3)\n"
          "ON CONFLICT (chat_id, contact_id)\n"
          "DO UPDATE SET add_timestamp=MAX(remove_timestamp, ?3)",
          {chat_id, id, timestamp}));
    return ok();
  });
}

Result<void> remove_member_row(Context& ctx, ChatId chat_id, ContactId contact_id) {
  // Deletes the row outright, so unlike the timestamped removal the contact does not appear among
  // past members.
  AV_CHECK(ctx.sql.execute("DELETE FROM chats_contacts\nWHERE chat_id=? AND contact_id=?",
                           {chat_id, contact_id}));
  return ok();
}

Result<std::optional<int64_t>> chat_timestamp_query(const Context& ctx, ChatId chat_id) {
  // MAX over no rows would still return one row holding NULL; the HAVING clause drops it, so an
  // empty chat gives none.
  return ctx.sql.query_value<int64_t>(
      "SELECT MAX(timestamp)\nFROM msgs\nWHERE chat_id=?\nHAVING COUNT(*) > 0", {chat_id});
}

Result<void> queue_member_list_sync(Context& ctx, const Chat& chat) {
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  if (!encrypted) {
    // The user's own row holds no usable address; the configured one stands for the user,
    // so that the other device maps it back to its own contact.
    AV_TRY(auto self_addr, ctx.get_config(Config::ConfiguredAddr));
    AV_TRY(auto rows, ctx.sql.query_list(
                          "SELECT c.id, c.addr FROM contacts c INNER JOIN chats_contacts cc ON "
                          "c.id=cc.contact_id WHERE cc.chat_id=? AND cc.add_timestamp >= "
                          "cc.remove_timestamp",
                          {chat.id}, [](const Row& r) -> Result<std::pair<ContactId, std::string>> {
                            AV_TRY(ContactId id, r.get<ContactId>(0));
                            AV_TRY(auto addr, r.get<std::string>(1));
                            return std::pair{id, addr};
                          }));
    std::vector<std::string> addrs;
    for (auto& [id, addr] : rows) {
      if (id == kSelfContactId) {
        // With no configured address the user is left out of the list, while the other members are
        // still sent.
        if (self_addr) addrs.push_back(*self_addr);
      } else {
        addrs.push_back(std::move(addr));
      }
    }
    return chat.sync(ctx, SyncAction::set_contacts(std::move(addrs)));
  }
  AV_TRY(auto own, self_fingerprint_opt(ctx));
  // Without an own key there is no fingerprint to stand for the user, so nothing is queued and the
  // call succeeds.
  if (!own) return ok();
  AV_TRY(auto rows,
         ctx.sql.query_list(
             "SELECT c.id, c.fingerprint, c.addr\nFROM contacts c INNER JOIN chats_contacts cc\n"
             "ON c.id=cc.contact_id\n"
             "WHERE cc.chat_id=? AND cc.add_timestamp >= cc.remove_timestamp",
             {chat.id}, [&](const Row& r) -> Result<std::pair<std::string, std::string>> {
               AV_TRY(ContactId id, r.get<ContactId>(0));
               // The user's entry takes the fingerprint from the own key and an empty address,
               // since the contact row is not used for it.
               if (id == kSelfContactId) return std::pair{*own, std::string()};
               AV_TRY(auto fp, r.get<std::string>(1));
               AV_TRY(auto addr, r.get<std::string>(2));
               return std::pair{fp, addr};
             }));
  return chat.sync(ctx, SyncAction::set_pgp_contacts(std::move(rows)));
}

async::Task<void> remove_contact_from_chat(Context& ctx, ChatId chat_id, ContactId contact_id) {
  // These checks run before any membership row changes. Special contacts are refused except the
  // user, for whom removal means leaving the chat.
  if (chat_id_is_special(chat_id))
    co_return fail("bad chat_id, can not be special chat: " + chat_id_str(chat_id));
  if (contact_id::is_special(contact_id) && contact_id != kSelfContactId)
    co_return fail("Cannot remove special contact");
  AV_CO_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  if (chat.typ == Chattype::InBroadcast) {
    if (contact_id != kSelfContactId)
      co_return fail("Cannot remove other member from incoming broadcast channel");
    // Leaving an incoming channel also drops its stored secret, so get_broadcast_secret finds none
    // for it afterwards.
    AV_CO_CHECK(ctx.sql.execute("DELETE FROM broadcast_secrets WHERE chat_id=?", {chat_id}));
  }
  if (chat.typ != Chattype::Group && chat.typ != Chattype::OutBroadcast &&
      chat.typ != Chattype::InBroadcast)
    co_return fail("Cannot remove members from non-group chats.");
  AV_CO_TRY(bool self_in, chat.is_self_in_chat(ctx));
  if (!self_in) {
    std::string msg = "Cannot remove contact " + contact_id_str(contact_id) + " from chat " +
                      chat_id_str(chat_id) + ": self not in group.";
    ctx.emit_event(event::ErrorSelfNotInGroup{msg});
    co_return fail(msg);
  }
  // Others may know the members of a promoted chat, so the removal is kept there as a timestamp;
  // in an unpromoted chat the row can simply vanish.
  bool promoted = chat.is_promoted();
  if (promoted) {
    // add_timestamp+1 guarantees the row counts as past even when the add time lies ahead of the
    // clock: added at 500 and removed at 400 stores 501.
    AV_CO_CHECK(
        ctx.sql.execute("UPDATE chats_contacts\nSET remove_timestamp=MAX(add_timestamp+1, ?)\n"
                        "WHERE chat_id=? AND contact_id=?",
                        {unix_time_now(), chat_id, contact_id}));
  } else {
    AV_CO_CHECK(remove_member_row(ctx, chat_id, contact_id));
  }
  AV_CO_TRY(auto contact, Contact::load_from_db(ctx, contact_id));
  bool sync_members = false;
  // If the contact itself is no longer stored, there is neither a message nor a list sync, only
  // the event below.
  if (contact) {
    if (promoted) {
      Message msg = Message::new_text("");
      const auto& s = ctx.stock_strings();
      if (contact_id == kSelfContactId)
        msg.text = stock_translated(s, chat.typ == Chattype::InBroadcast
                                           ? StockMessage::YouLeftChannel
                                           : StockMessage::YouLeftGroup);
      else
        msg.text = stock_replace1(stock_translated(s, StockMessage::YouRemovedMember),
                                  contact->get_display_name());
      msg.param.set_cmd(SystemMessage::MemberRemovedFromGroup);
      msg.param.set(Param::Arg, unicode::to_lower(contact->addr));
      // The fingerprint is added only for key-contacts; the lower-cased address and the contact id
      // are set for both kinds.
      if (contact->fingerprint) msg.param.set(Param::Arg4, *contact->fingerprint);
      msg.param.set_i64(Param::ContactId, id_value(contact_id));
      // A member removal that did not go out is not reported as done.
      AV_CO_CHECK(co_await send_msg(ctx, chat_id, msg));
    } else {
      // No message goes out for an unpromoted chat, so the user's other devices learn of the
      // change from the member list, queued once the row is gone.
      sync_members = true;
    }
  }
  ctx.emit_event(event::ChatModified{chat_id});
  if (sync_members) (void)log_err(ctx, queue_member_list_sync(ctx, chat));
  co_return ok();
}

async::Task<bool> add_contact_to_chat_ex(Context& ctx, bool sync, ChatId chat_id,
                                         ContactId contact_id, bool from_handshake) {
  // Reduces the outcome to a bool: an existing member, a chat without the user and an own address
  // all give false, while errors pass through.
  auto add = add_contact_to_chat_outcome(ctx, sync, chat_id, contact_id, from_handshake);
  AV_CO_TRY(AddMemberOutcome outcome, co_await std::move(add));
  co_return outcome == AddMemberOutcome::Added;
}

async::Task<AddMemberOutcome> add_contact_to_chat_outcome(Context& ctx, bool sync, ChatId chat_id,
                                                          ContactId contact_id, bool from_handshake) {
  if (chat_id_is_special(chat_id)) co_return fail("can not add member to special chats");
  AV_CO_TRY(auto contact, Contact::get_by_id(ctx, contact_id));
  AV_CO_CHECK(ctx.sql.execute("DELETE FROM gossip_timestamp WHERE chat_id=?", {chat_id}));
  AV_CO_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  // Plain adding works for groups only; an outgoing channel gains members solely through a
  // handshake.
  if (!(chat.typ == Chattype::Group || (from_handshake && chat.typ == Chattype::OutBroadcast)))
    co_return fail(chat_id_str(chat_id) + " is not a group where one can add members");
  AV_CO_TRY(bool exists, Contact::real_exists_by_id(ctx, contact_id));
  // The user's own contact is let through although it may fail the existence check, because its id
  // is reserved.
  if (!exists && contact_id != kSelfContactId)
    co_return fail("invalid contact_id " + contact_id_str(contact_id) + " for adding to group");
  if (chat.typ == Chattype::OutBroadcast && contact_id == kSelfContactId)
    co_return fail("Cannot add SELF to broadcast channel.");
  AV_CO_TRY(bool encrypted, chat.is_encrypted(ctx));
  // A chat holds one kind of contact: key-contacts when encrypted, address-contacts when not.
  // Member sync relies on this when it sends either fingerprints or addresses.
  if (encrypted && !contact.fingerprint)
    co_return fail("Only key-contacts can be added to encrypted chats");
  if (!encrypted && contact.fingerprint)
    co_return fail("Only address-contacts can be added to unencrypted chats");
  AV_CO_TRY(bool self_in, chat.is_self_in_chat(ctx));
  // A chat the user is not in gives an outcome, not an error, so callers can tell the refusal from
  // a failure.
  if (!self_in) {
    ctx.emit_event(event::ErrorSelfNotInGroup{"Cannot add contact to group; self not in group."});
    log_warn(ctx, "Can not add contact because the account is not part of the group/broadcast.");
    co_return AddMemberOutcome::SelfNotInGroup;
  }
  // Checked before promoting: a refused address must not leave a promoted group behind
  // without any message sent.
  AV_CO_TRY(bool own_addr, ctx.is_own_address(contact.addr));
  if (own_addr) {
    log_warn(ctx, "Invalid attempt to add self e-mail address to group.");
    co_return AddMemberOutcome::OwnAddress;
  }
  bool promoted_here = false;
  // A handshake promotes the group right away. Dropping the flag before is_promoted is asked below
  // makes the announcement go out as a message instead of a list sync.
  if (from_handshake && chat.param.get_int(Param::Unpromoted) == 1) {
    chat.param.remove(Param::Unpromoted);
    chat.param.set_i64(Param::GroupNameTimestamp, ctx.smeared_timestamp().current());
    AV_CO_CHECK(chat.update_param(ctx));
    promoted_here = true;
  }
  AV_CO_TRY(bool member, is_contact_in_chat(ctx, chat_id, contact_id));
  // A handshake goes on even for an existing member, so that the addition is announced again; the
  // row is then left as it is.
  if (member && !from_handshake) co_return AddMemberOutcome::AlreadyMember;
  if (!member) AV_CO_CHECK(add_to_chat_contacts_table(ctx, unix_time_now(), chat_id, {contact_id}));
  if (chat.is_promoted()) {
    Message msg = Message::new_text("");
    std::string name = stock_contact_name(ctx, contact_id);
    // Joining a channel by handshake uses the neutral added text, because the user did not pick
    // the member by hand.
    bool channel_handshake = chat.typ == Chattype::OutBroadcast && from_handshake;
    msg.text = stock_replace1(
        stock_translated(ctx.stock_strings(), channel_handshake ? StockMessage::MemberAdded
                                                                : StockMessage::YouAddedMember),
        name);
    msg.param.set_cmd(SystemMessage::MemberAddedToGroup);
    msg.param.set(Param::Arg, contact.addr);
    // Arg2 tells a handshake addition (1) from a manual one (0).
    msg.param.set_int(Param::Arg2, from_handshake ? 1 : 0);
    if (contact.fingerprint)
      msg.param.set(Param::Arg4, *contact.fingerprint);
    else
      msg.param.remove(Param::Arg4);
    msg.param.set_i64(Param::ContactId, id_value(contact_id));
    // The message for a channel carries the shared secret along, so a missing one ends the call
    // with an error before anything is sent.
    if (chat.typ == Chattype::OutBroadcast) {
      AV_CO_TRY(auto secret, get_broadcast_secret(ctx, chat_id));
      if (!secret) co_return fail("Failed to find broadcast shared secret");
      msg.param.set(Param::Arg3, *secret);
    }
    AV_CO_CHECK(co_await send_msg(ctx, chat_id, msg));
    // The message has announced the new member, so the member list is not synced on top of it.
    sync = false;
    // Only the call that promoted the group queues this item. The inbox is woken when queuing
    // worked; a failure is just logged, as the member is already added and announced.
    if (promoted_here) {
      auto r = queue_sync_item(ctx, chat.grpid);
      if (r)
        ctx.waker().interrupt_inbox();
      else
        (void)log_err(ctx, std::move(r));
    }
  }
  ctx.emit_event(event::ChatModified{chat_id});
  // sync can still be set here only for an unpromoted chat, where no message was sent. A failed
  // sync does not undo the addition.
  if (sync) (void)log_err(ctx, queue_member_list_sync(ctx, chat));
  co_return AddMemberOutcome::Added;
}

}  // namespace avelin
