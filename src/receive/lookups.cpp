// The sender lookup and the parent search, shared by the pipeline and the IMAP prefetch.
#include "context/context.hpp"
#include "contact-tools/address.hpp"
#include "log/log.hpp"
#include "receive/receive_imf.hpp"

namespace avelin {

namespace {

struct StoredSender {
  std::string addr;
  bool blocked = false;
  Origin origin = Origin::Undefined;
};

Result<Origin> stored_origin(int64_t origin) {
  auto o = origin_from_u32(origin);
  if (!o) return fail(detail::out_of_range(origin, 2));
  return *o;
}

// What the sender lookup needs of the contact: as the lookup read it when it wrote nothing,
// else read alone; a special contact is loaded whole, as part of it is not in its row.
Result<StoredSender> stored_sender(const Context& ctx, const AddedContact& added) {
  const ContactId id = added.id;
  if (contact_id::is_special(id)) {
    AV_TRY(auto contact, Contact::get_by_id(ctx, id));
    return StoredSender{std::move(contact.addr), contact.blocked, contact.origin};
  }
  if (added.as_read) {
    AV_TRY(Origin origin, stored_origin(added.as_read->origin));
    return StoredSender{added.as_read->addr, added.as_read->blocked, origin};
  }
  AV_TRY(auto row,
         ctx.sql.query_optional_row(
             "SELECT addr, blocked, origin FROM contacts WHERE id=?", {id},
             [](const Row& r) -> Result<StoredSender> {
               StoredSender s;
               AV_TRY(auto addr, r.get<std::optional<std::string>>(0));
               s.addr = std::move(addr).value_or("");
               AV_TRY(s.blocked, r.get<bool>(1));
               AV_TRY(int64_t origin, r.get<int64_t>(2));
               AV_TRY(s.origin, stored_origin(origin));
               return s;
             }));
  if (!row) return fail("contact " + contact_id::display(id) + " not found");
  return std::move(*row);
}

}  // namespace

Result<std::optional<SenderContact>> from_field_to_contact_id(
    Context& ctx, const AddressInfo& from, const std::optional<Fingerprint>& fingerprint,
    bool no_rename, bool find_key_contact_by_addr, std::optional<bool> from_own) {
  std::string fpr = fingerprint ? fingerprint->hex() : std::string();
  std::string name = no_rename ? std::string() : from.display_name.value_or("");
  auto addr = ContactAddress::parse(from.addr);
  if (!addr) {
    log_warn(ctx, "Cannot create a contact for the given From field: " +
                      addr.error().to_string() + ".");
    return std::nullopt;
  }
  if (fpr.empty() && find_key_contact_by_addr) {
    AV_TRY(auto row, ctx.sql.query_optional_row(
                         "SELECT id, origin FROM contacts\n"
                         "WHERE addr=?1 COLLATE NOCASE\n"
                         "AND fingerprint<>'' -- Only key-contacts\n"
                         "AND id>?2 AND origin>=?3 AND blocked=?4\n"
                         "ORDER BY last_seen DESC\n"
                         "LIMIT 1",
                         {contact_tools::normalize_address(addr->str()), contact_id::LAST_SPECIAL,
                          int64_t{static_cast<int64_t>(Origin::IncomingFrom)}, int64_t{0}},
                         [](const Row& r) -> Result<std::pair<ContactId, int64_t>> {
                           AV_TRY(auto id, r.get<ContactId>(0));
                           AV_TRY(auto origin, r.get<int64_t>(1));
                           return std::pair{id, origin};
                         }));
    // Provisional: nothing but the From line ties this mail to that key.
    if (row)
      return SenderContact{row->first, false,
                           origin_from_u32(row->second).value_or(Origin::Undefined), true};
  }
  // The contact's address is the From address normalised; normalised once more it stays
  // the same (always but for a doubled "mailto:" and the like), and then it is an own
  // address exactly when the From address is.
  if (from_own && contact_tools::normalize_address(addr->str()) != addr->str())
    from_own.reset();
  AV_TRY(auto added, Contact::add_or_lookup_ex(ctx, name, addr->str(), fpr, Origin::IncomingFrom,
                                               AddrAuth::Unauthenticated, from_own));
  if (added.id == contact_id::SELF)
    return SenderContact{contact_id::SELF, false, Origin::Reserved1000, false};
  AV_TRY(auto contact, stored_sender(ctx, added));
  // The stored address takes the form of the latest From; an unchanged one is not rewritten.
  if (contact.addr != addr->str())
    AV_CHECK(ctx.sql.execute("UPDATE contacts SET addr=? WHERE id=?", {addr->str(), added.id}));
  return SenderContact{added.id, contact.blocked, contact.origin, false};
}

Result<std::optional<Message>> find_parent_message(const Context& ctx,
                                                   const std::optional<std::string>& references,
                                                   const std::optional<std::string>& in_reply_to) {
  std::vector<std::string> mids;
  if (in_reply_to) mids = split_message_ids(*in_reply_to);
  if (references)
    for (auto& id : split_message_ids(*references)) mids.push_back(std::move(id));
  if (mids.empty()) return std::nullopt;
  return get_latest_by_rfc724_mids(ctx, mids);
}

Result<std::optional<Message>> find_parent_message_in_headers(
    const Context& ctx, const std::vector<mime::Header>& headers) {
  return find_parent_message(ctx, raw_header_value(headers, KnownHeader::References),
                             raw_header_value(headers, KnownHeader::InReplyTo));
}

}  // namespace avelin
