// Adding, looking up and renaming contacts.
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "log/log.hpp"
#include "sql/kept_reads.hpp"
#include "transport/transports.hpp"

namespace avelin {

namespace {

bool is_noreply_addr(std::string_view addr) {
  return addr.find("noreply") != std::string_view::npos ||
         addr.find("no-reply") != std::string_view::npos || addr.starts_with("notifications@") ||
         (addr.size() > 50 && addr.find('+') != std::string_view::npos);
}

std::optional<std::string> normalized_or_null(std::string_view s) { return normalize_text(s); }

// A contact row as find_row read it, the basis for deciding what a new sighting changes. NULL
// names are held as empty strings.
struct Found {
  ContactId id;
  std::string name, addr;
  int64_t origin;
  std::string authname;
  // Tells how the row was found, by fingerprint or by address; it is not a column of its own.
  bool key_contact;
  bool blocked;
};

// Hands the columns just read to the caller, who then needn't query the row again. The other
// results leave this part empty.
AddedContact unchanged_as_read(const Found& row) {
  return AddedContact{row.id, ContactModifier::Unchanged, SelfMatch::NotSelf,
                      AddedContact::AsRead{row.addr, row.blocked, row.origin}};
}

// With a fingerprint the address plays no part in the search; without one only contacts that have
// no key are found. One address can therefore belong to a key-contact and to an address-contact at
// once. Among several matches the lowest id wins, so repeated lookups agree.
Result<std::optional<Found>> find_row(Connection& c, std::string_view addr, std::string_view fpr) {
  auto found = [&](const Row& r) -> Result<Found> {
    Found f;
    AV_TRY(f.id, r.get<ContactId>(0));
    AV_TRY(auto n, r.get<std::optional<std::string>>(1));
    AV_TRY(f.addr, r.get<std::string>(2));
    AV_TRY(f.origin, r.get<int64_t>(3));
    AV_TRY(auto a, r.get<std::optional<std::string>>(4));
    AV_TRY(f.blocked, r.get<bool>(5));
    f.name = n.value_or("");
    f.authname = a.value_or("");
    f.key_contact = !fpr.empty();
    return f;
  };
  if (!fpr.empty())
    return c.query_optional_row("SELECT id, name, addr, origin, authname, blocked FROM contacts "
                                "WHERE fingerprint=? ORDER BY id LIMIT 1",
                                {fpr}, found);
  // By the address index: "+" keeps SQLite off the key index, where all address-contacts
  // share the empty key and a lookup would read every one of them.
  return c.query_optional_row("SELECT id, name, addr, origin, authname, blocked FROM contacts "
                              "WHERE +fingerprint='' AND addr=? COLLATE NOCASE ORDER BY id LIMIT 1",
                              {addr}, found);
}

struct Updates {
  bool name = false, authname = false, addr = false;
  // A higher origin alone is a change that must be written, even if no text differs.
  bool none(int64_t o, const Found& row) const { return !name && !authname && !addr && o <= row.origin; }
};

// Decides what a sighting changes, without writing. The reader's quick check and the write
// transaction both use it, so they can't disagree on what counts as unchanged.
Updates updates_of(const Found& row, std::string_view name, std::string_view addr, Origin origin,
                   bool manual, AddrAuth auth) {
  const int64_t o = static_cast<int64_t>(origin);
  Updates u;
  // A manual name always replaces the stored one, even by an empty name, and touches only `name`.
  // Names from other sources go to `authname`, never when empty, and only from an origin at least
  // as high as the stored one, from the From header of an incoming message, or when there is none
  // yet.
  u.name = manual && name != row.name;
  u.authname = !manual && name != row.authname && !name.empty() &&
               (o >= row.origin || origin == Origin::IncomingFrom || row.authname.empty());
  // A key-contact is named by its key: only a source that vouches for the address
  // (a signed message, secure join) may move it to another one.
  u.addr = o >= row.origin && addr != row.addr &&
           (!row.key_contact || auth == AddrAuth::Authenticated);
  return u;
}

Result<AddedContact> lookup_and_write(const Context& ctx, Connection& tx, std::string_view name,
                                      std::string_view addr, std::string_view fpr, Origin origin,
                                      bool manual, AddrAuth auth) {
  // Looks again inside the transaction, although the caller may have looked before: another thread
  // can have added or changed the contact in between, and acting on the older read could insert it
  // twice.
  AV_TRY(auto found, find_row(tx, addr, fpr));
  const int64_t o = static_cast<int64_t>(origin);
  if (found) {
    const Found& row = *found;
    const Updates u = updates_of(row, name, addr, origin, manual, auth);
    if (u.none(o, row)) return unchanged_as_read(row);
    std::string new_name = u.name ? std::string(name) : row.name;
    std::string new_authname = u.authname ? std::string(name) : row.authname;
    std::string new_addr = u.addr ? std::string(addr) : row.addr;
    // The normalised name follows the name that is shown: the user's own choice first, then
    // `authname`.
    auto normalized = normalized_or_null(new_name.empty() ? new_authname : new_name);
    // The origin can only rise: a contact stored with a high origin keeps it when it is seen again
    // with a lower one.
    AV_CHECK(tx.execute(
        "UPDATE contacts SET name=?, name_normalized=?, addr=?, origin=?, authname=? WHERE id=?",
        {new_name, normalized, new_addr, std::max(o, row.origin), new_authname, row.id}));
    if (u.name || u.authname) AV_CHECK(update_chat_names(ctx, tx, row.id));
    return AddedContact{row.id, ContactModifier::Modified, SelfMatch::NotSelf, std::nullopt};
  }
  // A new contact's name goes into one of the two columns, the other stays empty; the normalised
  // form is made from it in both cases.
  std::string_view stored_name = manual ? name : std::string_view();
  std::string_view stored_authname = manual ? std::string_view() : name;
  AV_CHECK(tx.execute(
      "INSERT INTO contacts (name, name_normalized, addr, fingerprint, origin, authname) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {stored_name, normalized_or_null(name), addr, fpr, o, stored_authname}));
  int64_t rowid = tx.last_insert_rowid();
  // SQLite row ids have 64 bits, contact ids 32. A larger id is refused rather than cut down to
  // one that belongs to another contact.
  if (!std::in_range<uint32_t>(rowid))
    return fail("contact row id out of range: " + std::to_string(rowid));
  auto id = ContactId{static_cast<uint32_t>(rowid)};
  if (fpr.empty())
    log_info(ctx, "Added contact id=" + std::to_string(id_value(id)) +
                      " addr=" + std::string(addr) + ".");
  else
    log_info(ctx, "Added contact id=" + std::to_string(id_value(id)) + " fpr=" + std::string(fpr) +
                      " addr=" + std::string(addr) + ".");
  return AddedContact{id, ContactModifier::Created, SelfMatch::NotSelf, std::nullopt};
}

}  // namespace

// Answers in three stages: the user's own identity first, then a read without the write lock, and
// the write transaction only if the contact is new or would change. Before an account is
// configured there is no own identity to compare with, so the first stage is skipped.
Result<AddedContact> Contact::add_or_lookup_ex(Context& ctx, std::string_view name,
                                               std::string_view addr, std::string_view fpr,
                                               Origin origin, AddrAuth auth,
                                               std::optional<bool> known_own_addr) {
  if (addr.empty() && fpr.empty()) return fail("Can not add_or_lookup empty address");
  if (origin == Origin::Undefined) return fail("Missing valid origin");
  AV_TRY(bool configured, is_configured(ctx));
  if (configured) {
    bool own_addr = false;
    // A caller that already knows whether the address is the user's own passes the answer and
    // saves this query.
    if (known_own_addr) {
      own_addr = *known_own_addr;
    } else {
      AV_TRY(own_addr, ctx.is_own_address(addr));
    }
    std::optional<std::string> own_fpr;
    if (!fpr.empty() || own_addr) {
      AV_TRY(own_fpr, context(self_fingerprint_opt(ctx), "self_fingerprint"));
    }
    // The key is compared before the address, so a match on both is reported as OwnKey.
    bool own_key = !fpr.empty() && own_fpr && *own_fpr == fpr;
    if (own_key)
      return AddedContact{contact_id::SELF, ContactModifier::Unchanged, SelfMatch::OwnKey,
                          std::nullopt};
    if (own_addr)
      return AddedContact{contact_id::SELF, ContactModifier::Unchanged, SelfMatch::OwnAddress,
                          std::nullopt};
  }
  std::string clean_name = sanitize_name(name);
  // Automatic senders are stored hidden and without a name. This has to come before the steps
  // below, since the manual flag, the comparison with the stored row and the write all use the
  // changed origin and name.
  if (origin <= Origin::OutgoingRecipient && is_noreply_addr(addr)) {
    log_info(ctx, "hiding contact " + std::string(addr));
    origin = Origin::Hidden;
    clean_name.clear();
  }
  bool manual = origin_is_manual(origin);
  // Most lookups find the contact as it is: a reader answers those without the write lock,
  // and a transaction that looked before answers again from what it found.
  static thread_local KeptReads<std::pair<std::string, std::string>, std::optional<Found>> kept(
      Pool::kKeptContacts);
  AV_TRY(auto seen, kept.get(ctx.sql, {std::string(addr), std::string(fpr)}, [&] {
    return ctx.sql.call(true, [&](Connection& c) { return find_row(c, addr, fpr); });
  }));
  // Goes on to the transaction both when nothing was found and when the row found would change.
  if (seen && updates_of(*seen, clean_name, addr, origin, manual, auth)
                  .none(static_cast<int64_t>(origin), *seen))
    return unchanged_as_read(*seen);
  return ctx.sql.transaction([&](Connection& tx) {
    return lookup_and_write(ctx, tx, clean_name, addr, fpr, origin, manual, auth);
  });
}

Result<AddedContact> Contact::add_or_lookup(Context& ctx, std::string_view name,
                                            const ContactAddress& addr, Origin origin) {
  // The empty fingerprint limits this to address-contacts; a key-contact with the same address is
  // not returned.
  return add_or_lookup_ex(ctx, name, addr.str(), "", origin);
}

// Brings the name of the one-to-one chat in line with its contact. Call it in the same transaction
// and after the contact was updated, because it reads the names back from the table. A contact
// without such a chat is fine and changes nothing.
Result<void> update_chat_names(const Context& ctx, Connection& tx, ContactId id) {
  AV_TRY(auto chat, tx.query_value<ChatId>(
                        "SELECT id FROM chats WHERE type=? AND id IN(SELECT chat_id FROM "
                        "chats_contacts WHERE contact_id=?)",
                        {static_cast<uint32_t>(Chattype::Single), id}));
  if (!chat) return ok();
  AV_TRY(auto names, tx.query_row("SELECT addr, name, authname FROM contacts WHERE id=?", {id},
                                  [](const Row& r) -> Result<std::array<std::string, 3>> {
                                    std::array<std::string, 3> out;
                                    for (int i = 0; i < 3; ++i) {
                                      AV_TRY(auto v, r.get<std::optional<std::string>>(i));
                                      out[size_t(i)] = v.value_or("");
                                    }
                                    return out;
                                  }));
  // The first non-empty one of the user's name, `authname` and the address: with no name of the
  // user's and an authname of "Alice" the chat is called "Alice".
  const std::string& chat_name = !names[1].empty() ? names[1] : !names[2].empty() ? names[2] : names[0];
  // The comparison with the stored name makes the count 0 when nothing changes, and then no events
  // go out.
  AV_TRY(size_t changed,
         tx.execute("UPDATE chats SET name=?1, name_normalized=?2 WHERE id=?3 AND name!=?1",
                    {chat_name, normalize_text(chat_name), *chat}));
  if (changed) {
    ctx.emit_event(event::ChatModified{*chat});
    ctx.emit_event(event::ChatlistItemChanged{});
  }
  return ok();
}

Result<ContactId> Contact::create_ex(Context& ctx, bool sync, std::string_view name,
                                     std::string_view addr_text) {
  auto [clean_name, addr_part] = parse_name_and_addr(name, addr_text);
  AV_TRY(auto addr, ContactAddress::parse(addr_part));
  AV_TRY_CTX(auto added, add_or_lookup(ctx, clean_name, addr, Origin::UserCreated), "add_or_lookup");
  // The lookup can return a contact that existed before and is blocked. Creating it by hand lifts
  // the block, also when the contact itself was unchanged.
  AV_TRY(bool blocked, is_blocked_load(ctx, added.id));
  if (added.modifier != ContactModifier::Unchanged)
    ctx.emit_event(event::ContactsChanged{added.id});
  if (blocked) AV_CHECK(block_contact(ctx, false, added.id, false));
  // The contact is already stored at this point, so a failure to queue the sync item is only
  // logged.
  if (sync && added.modifier != ContactModifier::Unchanged)
    (void)log_err(ctx, queue_chat_sync_item(ctx, SyncId::contact_addr(addr.str()),
                                            SyncAction::rename(clean_name)));
  return added.id;
}

Result<void> Contact::set_name_ex(Context& ctx, bool sync, ContactId id, std::string_view name_in) {
  // Stored as given, spaces included, but never with controls that reorder what is shown.
  const std::string name = strip_bidi_control_chars(name_in);
  struct Stored {
    std::string addr, fingerprint;
  };
  // The result is empty when the stored name was the same already; then neither an event nor a
  // sync item follows.
  AV_TRY(auto stored, ctx.sql.transaction([&](Connection& tx) -> Result<std::optional<Stored>> {
    std::string to_normalize = name;
    // An empty name takes back the user's choice, and `authname` is shown again. The normalised
    // form must come from that name, or it would no longer match what is displayed.
    if (name.empty()) {
      AV_TRY(auto authname, tx.query_row("SELECT authname FROM contacts WHERE id=?", {id},
                                         [](const Row& r) { return r.get<std::optional<std::string>>(0); }));
      to_normalize = authname.value_or("");
    }
    AV_TRY(size_t changed,
           tx.execute("UPDATE contacts SET name=?1, name_normalized=?2 WHERE id=?3 AND name!=?1",
                      {name, normalize_text(to_normalize), id}));
    if (!changed) return std::optional<Stored>();
    AV_CHECK(update_chat_names(ctx, tx, id));
    // Contact ids hold only on this device, so the address and fingerprint are fetched to name the
    // contact in the sync item.
    AV_TRY(auto s, tx.query_row("SELECT addr, fingerprint FROM contacts WHERE id=?", {id},
                                [](const Row& r) -> Result<Stored> {
                                  Stored s;
                                  AV_TRY(s.addr, r.get<std::string>(0));
                                  AV_TRY(s.fingerprint, r.get<std::string>(1));
                                  return s;
                                }));
    return std::optional<Stored>(std::move(s));
  }));
  if (!stored) return ok();
  ctx.emit_event(event::ContactsChanged{id});
  if (sync) {
    (void)log_err(ctx, queue_chat_sync_item(ctx, contact_sync_id(stored->addr, stored->fingerprint),
                                            SyncAction::rename(name)));
  }
  return ok();
}

Result<std::optional<ContactId>> Contact::lookup_id_by_addr(const Context& ctx,
                                                            std::string_view addr_in,
                                                            Origin min_origin,
                                                            std::optional<Blocked> blocked) {
  if (addr_in.empty()) return fail("lookup_id_by_addr: empty address");
  std::string addr = normalize_address(addr_in);
  AV_TRY(bool configured, is_configured(ctx));
  // The user's own address gives SELF at once, whatever `min_origin` and `blocked` ask for.
  if (configured) {
    AV_TRY(bool own, ctx.is_own_address(addr));
    if (own) return std::optional<ContactId>(contact_id::SELF);
  }
  // Without a `blocked` filter the value is 0 and the contact test is switched off by the flag
  // bound before it. The chat count in the ordering still uses the value, so it then counts chats
  // whose blocked column is 0.
  uint32_t state = blocked ? static_cast<uint32_t>(*blocked) : 0;
  // Both key-contacts and address-contacts can match. Those with a one-to-one chat come first,
  // then the one seen last. On a tie the descending fingerprint puts a key-contact before an
  // address-contact, whose fingerprint is empty and sorts lowest.
  return ctx.sql.query_value<ContactId>(
      "SELECT id FROM contacts\n"
      "                 WHERE addr=?1 COLLATE NOCASE\n"
      "                     AND id>?2 AND origin>=?3 AND (? OR blocked=?)\n"
      "                 ORDER BY\n"
      "                     (\n"
      "                         SELECT COUNT(*) FROM chats c\n"
      "                         INNER JOIN chats_contacts cc\n"
      "                         ON c.id=cc.chat_id\n"
      "                         WHERE c.type=?\n"
      "                             AND c.id>?\n"
      "                             AND c.blocked=?\n"
      "                             AND cc.contact_id=contacts.id\n"
      "                     ) DESC,\n"
      "                     last_seen DESC, fingerprint DESC\n"
      "                 LIMIT 1",
      {addr, contact_id::LAST_SPECIAL, static_cast<int64_t>(min_origin), !blocked.has_value(), state,
       static_cast<uint32_t>(Chattype::Single), contact_id::LAST_SPECIAL, state});
}

}  // namespace avelin
