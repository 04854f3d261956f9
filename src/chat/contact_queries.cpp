/*
 * Runs the SQL that reads, creates, raises and blocks single contacts, handing database failures
 * back as Result values. Ids up to 9 are reserved, so the existence check, the lookup and blocking
 * leave them out. A stored empty fingerprint marks a contact known by address, any other value one
 * known by its key, and that split decides which query finds it.
 */
#include "chat/contact_queries.hpp"

#include <algorithm>

#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "events/emit.hpp"
#include "message/message.hpp"

namespace avelin {

Result<std::optional<ContactRow>> load_contact_row(const Context& ctx, ContactId id) {
  return ctx.sql.query_optional_row(
      "SELECT id, addr, name, authname, fingerprint, blocked FROM contacts WHERE id=?", {id},
      [](const Row& r) -> Result<ContactRow> {
        ContactRow c;
        AV_TRY(c.id, r.get<uint32_t>(0));
        AV_TRY(c.addr, r.get<std::string>(1));
        AV_TRY(auto name, r.get<std::optional<std::string>>(2));
        AV_TRY(auto authname, r.get<std::optional<std::string>>(3));
        AV_TRY(auto fp, r.get<std::optional<std::string>>(4));
        AV_TRY(auto blocked, r.get<std::optional<int64_t>>(5));
        // The first non-empty of name, authname and address wins: name '' with authname 'Ann'
        // shows 'Ann', and with both empty or NULL the address is shown.
        if (name && !name->empty())
          c.display_name = *name;
        else if (authname && !authname->empty())
          c.display_name = *authname;
        else
          c.display_name = c.addr;
        // An empty column becomes none, matching the '' that contact_add_or_lookup stores for
        // address-contacts, so callers can test the optional alone.
        if (fp && !fp->empty()) c.fingerprint = *fp;
        c.blocked = blocked.value_or(0) != 0;
        return c;
      });
}

Result<ContactRow> get_contact_row(const Context& ctx, ContactId id) {
  AV_TRY(auto c, load_contact_row(ctx, id));
  if (!c) return fail("Contact " + std::to_string(id) + " not found");
  return std::move(*c);
}

Result<bool> contact_real_exists(const Context& ctx, ContactId id) {
  if (id <= 9) return false;
  return ctx.sql.exists("SELECT COUNT(*) FROM contacts WHERE id=?", {id});
}

Result<void> contact_scaleup_origin(Context& ctx, ContactId id, uint32_t origin) {
  // The origin<? condition makes this a one-way raise: with 0x800 stored, a call with 0x8 changes
  // nothing. An unknown id updates no row and still succeeds.
  AV_CHECK(ctx.sql.execute("UPDATE contacts SET origin=? WHERE id=? AND origin<?",
                           {origin, id, origin}));
  return ok();
}

Result<bool> public_key_exists(const Context& ctx, std::string_view fingerprint) {
  return ctx.sql.exists("SELECT COUNT(*) FROM public_keys WHERE fingerprint=?", {fingerprint});
}

Result<ContactId> contact_add_or_lookup(Context& ctx, std::string_view addr,
                                        std::string_view fingerprint, uint32_t origin) {
  // With a fingerprint only the key decides whether this is the user; the address is not compared,
  // so the user's own address under another key still leads to a separate contact.
  if (!fingerprint.empty()) {
    AV_TRY(auto own, self_fingerprint_opt(ctx));
    if (own && *own == fingerprint) return kSelfContactId;
  } else {
    AV_TRY(bool own, ctx.is_own_address(addr));
    if (own) return kSelfContactId;
  }
  // Lookup and insert share one transaction, so no other writer can add the same contact between
  // them.
  return ctx.sql.transaction([&](Connection& c) -> Result<ContactId> {
    std::optional<uint32_t> found;
    if (fingerprint.empty()) {
      AV_TRY(found, c.query_value<uint32_t>(
                        "SELECT id FROM contacts WHERE addr=? COLLATE NOCASE AND fingerprint='' "
                        "AND id>9",
                        {addr}));
    } else {
      AV_TRY(found, c.query_value<uint32_t>(
                        "SELECT id FROM contacts WHERE fingerprint=? AND id>9", {fingerprint}));
    }
    if (found) {
      AV_CHECK(c.execute("UPDATE contacts SET origin=? WHERE id=? AND origin<?",
                         {origin, *found, origin}));
      return *found;
    }
    AV_CHECK(c.execute("INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('',?,?,?)",
                       {addr, origin, fingerprint}));
    int64_t row = c.last_insert_rowid();
    // SQLite rowids are 64-bit while contact ids are 32-bit, so a larger value fails here instead
    // of being cut to some other contact's id.
    if (!std::in_range<uint32_t>(row)) return fail("contact table rowid overflows u32");
    return static_cast<ContactId>(row);
  });
}

Result<void> contact_set_blocked(Context& ctx, ContactId id, bool block) {
  if (id <= 9) return fail("Can't block special contact " + std::to_string(id));
  AV_CHECK(ctx.sql.execute("UPDATE contacts SET blocked=? WHERE id=?", {block, id}));
  AV_CHECK(ctx.sql.execute(
      "UPDATE chats SET blocked=? WHERE type=100 AND id>9 AND id IN "
      "(SELECT chat_id FROM chats_contacts WHERE contact_id=?)",
      {block ? 1 : 0, id}));
  ctx.emit_event(event::ContactsChanged{id});
  return ok();
}

}  // namespace avelin
