// Blocking, deleting and raising the origin of contacts.
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"

namespace avelin {

namespace {

// Chat types as integers, the form in which they are bound to the SQL parameters below.
constexpr uint32_t kSingle = static_cast<uint32_t>(Chattype::Single);
constexpr uint32_t kMailinglist = static_cast<uint32_t>(Chattype::Mailinglist);
constexpr uint32_t kInBroadcast = static_cast<uint32_t>(Chattype::InBroadcast);

}  // namespace

// The contact is read before the transaction because its row serves three purposes: its blocked
// flag tells whether there is anything to do, its origin and address lead to a list's chat, and
// its address and fingerprint name it in the sync item.
Result<void> block_contact(Context& ctx, bool sync, ContactId id, bool block) {
  if (contact_id::is_special(id)) return fail("Can't block special contact " + contact_id::display(id));
  AV_TRY(Contact contact, Contact::get_by_id(ctx, id));
  // When the contact is already in the wanted state, nothing is written, ContactsChanged is not
  // sent and nothing is queued for sync; only the chat list event at the end goes out.
  if (contact.blocked != block) {
    // One transaction: a contact is never left blocked with its chats open, and a failing
    // step is reported instead of being dropped.
    AV_CHECK(ctx.sql.transaction([&](Connection& tx) -> Result<void> {
      AV_CHECK(tx.execute("UPDATE contacts SET blocked=? WHERE id=?;", {block ? 1 : 0, id}));
      // Limited to one-to-one chats: groups that the contact belongs to keep their state.
      AV_CHECK(tx.execute(
          "UPDATE chats SET blocked=? WHERE type=? AND id IN (SELECT chat_id FROM chats_contacts "
          "WHERE contact_id=?)",
          {block ? 1 : 0, kSingle, id}));
      // Runs in both directions: messages of this contact that are still fresh become noticed on
      // unblocking as well.
      AV_CHECK(tx.execute("UPDATE msgs SET state=? WHERE from_id=? AND state=?;",
                          {static_cast<uint32_t>(MessageState::InNoticed),
                           id, static_cast<uint32_t>(MessageState::InFresh)}));
      // Such a contact was made by blocked_lists_as_contacts, which stores the grpid of the chat
      // as the address. That is why addr is compared with grpid here; the update above cannot
      // reach this chat, as it only touches one-to-one chats.
      if (!block && contact.origin == Origin::ListAddress) {
        // The list's chat comes back with its contact.
        AV_CHECK(tx.execute("UPDATE chats SET blocked=0 WHERE grpid=? AND id>9 AND (type=? OR type=?)",
                            {contact.addr, kMailinglist, kInBroadcast}));
      }
      return ok();
    }));
    // Sent after the transaction has succeeded, so a listener that reads the contact finds the new
    // state.
    ctx.emit_event(event::ContactsChanged{id});
    // Queueing comes after the commit and its failure is only logged, so the block stands even
    // when the sync item is lost.
    if (sync) {
      const auto action = block ? SyncAction::Kind::Block : SyncAction::Kind::Unblock;
      (void)log_err(ctx, queue_chat_sync_item(
                             ctx, contact_sync_id(contact.addr, contact.fingerprint.value_or("")),
                             SyncAction::of(action)));
    }
  }
  emit_chatlist_changed(ctx);
  return ok();
}

Result<void> delete_contact(Context& ctx, ContactId id) {
  if (contact_id::is_special(id)) return fail("Can not delete special contact");
  AV_CHECK(ctx.sql.transaction([&](Connection& tx) -> Result<void> {
    // The condition sits inside the DELETE, so the row count answers whether a chat still refers
    // to the contact. With one row in chats_contacts the count is 1, nothing is deleted, and the
    // origin becomes Hidden (0x8) instead. An id without a row passes both statements and still
    // ends in success.
    AV_TRY(size_t deleted,
           tx.execute("DELETE FROM contacts WHERE id=? AND (SELECT COUNT(*) FROM chats_contacts "
                      "WHERE contact_id=?)=0;",
                      {id, id}));
    if (!deleted)
      AV_CHECK(tx.execute("UPDATE contacts SET origin=? WHERE id=?;",
                          {static_cast<uint32_t>(Origin::Hidden), id}));
    return ok();
  }));
  ctx.emit_event(event::ContactsChanged{});
  return ok();
}

// Gives each blocked list or incoming channel a contact whose address is the chat's grpid. It can
// run again and again: the row is inserted once, and each run refreshes its name from the chat.
Result<void> blocked_lists_as_contacts(Connection& tx) {
  struct ListChat {
    std::string name, grpid;
    uint32_t type;
  };
  AV_TRY(auto lists, tx.query_list("SELECT name, grpid, type FROM chats WHERE (type=? OR type=?) AND blocked=?",
                                   {kMailinglist, kInBroadcast, 1}, [](const Row& r) -> Result<ListChat> {
                                     ListChat l;
                                     AV_TRY(auto n, r.get<std::optional<std::string>>(0));
                                     AV_TRY(auto g, r.get<std::optional<std::string>>(1));
                                     AV_TRY(l.type, r.get<uint32_t>(2));
                                     l.name = n.value_or("");
                                     l.grpid = g.value_or("");
                                     return l;
                                   }));
  for (const auto& l : lists) {
    AV_TRY(auto n, tx.query_value<int64_t>("SELECT COUNT(id) FROM contacts WHERE addr=?", {l.grpid}));
    if (n.value_or(0) == 0) AV_CHECK(tx.execute("INSERT INTO contacts (addr) VALUES (?)", {l.grpid}));
    // An empty chat name leaves name_normalized as it was. The fingerprint text makes a channel
    // load as a key-contact, whereas the empty string of a mailing list loads as no fingerprint.
    AV_CHECK(tx.execute(
        "UPDATE contacts SET name=?1, name_normalized=IIF(?1='',name_normalized,?2), origin=?3, "
        "blocked=1, fingerprint=?4 WHERE addr=?5",
        {l.name, normalize_text(l.name), static_cast<uint32_t>(Origin::ListAddress),
         l.type == kInBroadcast ? "Blocked_broadcast" : "", l.grpid}));
  }
  return ok();
}

// Writes before it reads, hence the non-const context: the rows for blocked lists must be there
// before the query collects the ids.
Result<std::vector<ContactId>> Contact::get_all_blocked(Context& ctx) {
  AV_CHECK_CTX(ctx.sql.transaction([](Connection& tx) { return blocked_lists_as_contacts(tx); }),
               "cannot update blocked mailinglist contacts");
  return ctx.sql.query_list("SELECT id FROM contacts WHERE id>? AND blocked!=0 ORDER BY last_seen DESC, id DESC;",
                            {contact_id::LAST_SPECIAL}, [](const Row& r) { return r.get<ContactId>(0); });
}

Result<void> scaleup_origin(Context& ctx, std::span<const ContactId> ids, Origin origin) {
  // Mostly every contact stands at the origin already (each send raises the same
  // recipients): a read finds that without taking the write lock.
  AV_TRY(bool below, ctx.sql.call(true, [&](Connection& c) -> Result<bool> {
    // One contact below the origin is enough to need the write, so the search stops at the first
    // hit. An empty list finds none and ends without a transaction.
    for (ContactId id : ids) {
      AV_TRY(auto hit, c.query_value<int64_t>(
                           "SELECT 1 FROM contacts WHERE id = ?2 AND origin < ?1",
                           {static_cast<uint32_t>(origin), id}));
      if (hit) return true;
    }
    return false;
  }));
  if (!below) return ok();
  // The condition on origin is repeated in the UPDATE because rows may change between the read and
  // this transaction, and because contacts that stand higher must not be lowered. For 0x4000, a
  // contact at 0x10 rises and one at 0x4000000 stays.
  return ctx.sql.transaction([&](Connection& tx) -> Result<void> {
    for (ContactId id : ids)
      AV_CHECK(tx.execute("UPDATE contacts SET origin=?1 WHERE id = ?2 AND origin < ?1",
                          {static_cast<uint32_t>(origin), id}));
    return ok();
  });
}

}  // namespace avelin
