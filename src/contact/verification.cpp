// Verification of key-contacts, their keys, and the fingerprints the user can compare.
#include <unicode/utf8.h>

#include <boost/asio/awaitable.hpp>

#include "async/task_fwd.hpp"
#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "stock_str/stock_context.hpp"

namespace avelin {

// Records who vouched for a contact, in one transaction, so the checks and the update see the same
// rows. The `verifier` column carries three meanings: 0 for not verified, the contact's own id for
// verified by someone unrecorded, and another id for that verifier. Without a `verifier` argument
// the contact's own id is therefore what gets stored. Passing the contact itself is refused, since
// it would look the same as the unrecorded case.
Result<void> mark_contact_id_as_verified(Context& ctx, ContactId id, std::optional<ContactId> verifier) {
  if (id == contact_id::SELF) return fail("The user's own contact cannot be marked as verified");
  if (verifier && *verifier == id) return fail("Contact cannot be verified by self");
  ContactId new_verifier = verifier.value_or(id);
  // An empty optional compares unequal to SELF, so `force` is set only when the user is named as
  // the verifier.
  const bool force = verifier == contact_id::SELF;
  return ctx.sql.transaction([&](Connection& tx) -> Result<void> {
    AV_TRY(std::string fpr, tx.query_row("SELECT fingerprint FROM contacts WHERE id=?", {id},
                                         [](const Row& r) { return r.get<std::string>(0); }));
    if (fpr.empty()) return fail("Non-key-contact " + contact_id::display(id) + " cannot be verified");
    // SELF needs no row check. For the unrecorded case this reads the contact's own row again, and
    // the test for an unverified verifier skips it, because a contact being verified for the first
    // time still has 0 there.
    if (new_verifier != contact_id::SELF) {
      struct V {
        std::string fpr;
        ContactId verifier;
      };
      AV_TRY(V v, tx.query_row("SELECT fingerprint, verifier FROM contacts WHERE id=?", {new_verifier},
                               [](const Row& r) -> Result<V> {
                                 V v;
                                 AV_TRY(v.fpr, r.get<std::string>(0));
                                 AV_TRY(v.verifier, r.get<ContactId>(1));
                                 return v;
                               }));
      if (v.fpr.empty())
        return fail("Contact " + contact_id::display(id) + " cannot be verified by non-key-contact " +
                    contact_id::display(new_verifier));
      if (new_verifier != id && v.verifier == ContactId{})
        return fail("Contact " + contact_id::display(id) + " cannot be verified by unverified contact " +
                    contact_id::display(new_verifier));
      // A verifier that holds its own id was verified by someone unrecorded, so the chain back to
      // the user is unknown and must not be recorded as known. With 11 storing 11, verifying 10
      // through 11 writes 10 into row 10, not 11.
      if (v.verifier == new_verifier) new_verifier = id;
    }
    // A known verifier is kept unless `force` is set: the row changes only while it holds 0 or its
    // own id. When the condition matches no row, the call still succeeds and leaves the earlier
    // verifier in place.
    AV_CHECK(tx.execute(
        "UPDATE contacts SET verifier=?1\n                 WHERE id=?2 AND (verifier=0 OR verifier=id OR ?3)",
        {new_verifier, id, force}));
    return ok();
  });
}

// Decodes the column into three results: nothing for 0, `unrecorded` for the contact's own id, and
// otherwise the verifier's id. A missing row is an error, so a deleted contact is not mistaken for
// an unverified one.
Result<std::optional<VerifiedBy>> Contact::get_verifier_id(const Context& ctx) const {
  AV_TRY(auto v, ctx.sql.query_value<ContactId>("SELECT verifier FROM contacts WHERE id=?", {id}));
  if (!v) return fail("Contact " + contact_id::display(id) + " does not exist");
  if (*v == ContactId{}) return std::optional<VerifiedBy>();
  if (*v == id) return std::optional<VerifiedBy>(VerifiedBy{true, ContactId{}});
  return std::optional<VerifiedBy>(VerifiedBy{false, *v});
}

// SELF is answered without a query, because its row can never be marked by
// `mark_contact_id_as_verified`.
Result<bool> Contact::is_verified(const Context& ctx) const {
  if (id == contact_id::SELF) return true;
  AV_TRY(auto v, get_verifier_id(ctx));
  return v.has_value();
}

// An empty result covers both a contact without a fingerprint and a fingerprint whose key is not
// stored. Stored bytes that do not parse as a key are an error instead.
Result<std::optional<PublicKey>> Contact::peer_public_key(const Context& ctx) const {
  if (!fingerprint) return std::optional<PublicKey>();
  AV_TRY(auto bytes, ctx.sql.query_value<std::vector<uint8_t>>(
                         "SELECT public_key\n                     FROM public_keys\n"
                         "                     WHERE fingerprint=?",
                         {*fingerprint}));
  if (!bytes) return std::optional<PublicKey>();
  AV_TRY(auto key, public_key_from_bytes(*bytes));
  return std::optional<PublicKey>(std::move(key));
}

async::Task<std::optional<PublicKey>> Contact::public_key(Context& ctx) const {
  if (id == contact_id::SELF) {
    AV_CO_TRY(auto key, co_await self_public_key(ctx));
    co_return std::optional<PublicKey>(std::move(key));
  }
  co_return peer_public_key(ctx);
}

// Removes white space, including non-ASCII kinds such as U+00A0, before decoding, so a key pasted
// with line breaks still loads.
Result<PublicKey> public_key_from_base64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {  // ASCII: most of a key, one byte at a time
      if (!unicode::is_white_space(p[i])) compact += static_cast<char>(p[i]);
      ++i;
      continue;
    }
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past the whole sequence and sets `c` negative when it is malformed. Such
    // bytes are copied rather than dropped, so the decoder gets to judge them. For a no-break
    // space at 2, `i` goes from 2 to 4 and nothing is appended.
    U8_NEXT(p, i, n, c);
    if (c >= 0 && unicode::is_white_space(static_cast<char32_t>(c))) continue;
    compact.append(text.substr(size_t(start), size_t(i - start)));
  }
  auto bytes = base64::decode(compact);
  if (!bytes) return fail("Invalid base64 text");
  return public_key_from_bytes(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

std::string fingerprint_display(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    // Every multiple of 20 is also one of 4, so the line break must be tested first. A 40-digit
    // fingerprint becomes two lines of five groups, with the break before digit 20.
    if (i > 0 && i % 20 == 0)
      out += '\n';
    else if (i > 0 && i % 4 == 0)
      out += ' ';
    out += hex[i];
  }
  return out;
}

async::Task<std::string> Contact::get_encryption_info(Context& ctx, ContactId id) {
  if (contact_id::is_special(id)) co_return fail("Can not provide encryption info for special contact");
  AV_CO_TRY(Contact contact, get_by_id(ctx, id));
  AV_CO_TRY(auto self_addr_opt, ctx.get_config(Config::ConfiguredAddr));
  const std::string self_addr = self_addr_opt.value_or("");
  std::optional<Fingerprint> fpr;
  // A fingerprint that is not valid hex is treated like an absent one, which ends in the short "no
  // encryption" text.
  if (contact.fingerprint)
    if (auto f = Fingerprint::from_hex(*contact.fingerprint)) fpr = std::move(*f);
  if (!fpr) co_return stock_translated(ctx, StockMessage::NoEncryption);
  AV_CO_TRY(auto key, contact.peer_public_key(ctx));
  // A known fingerprint without a stored key changes just the first line; both fingerprints are
  // still listed for comparison.
  std::string out = stock_translated(ctx, key ? StockMessage::E2eAvailable : StockMessage::NoEncryption);
  out += ".\n" + stock_translated(ctx, StockMessage::Fingerprints) + ":";
  AV_CO_TRY(PublicKey own, co_await self_public_key(ctx));
  const std::string own_fpr = fingerprint_display(key_fingerprint(own).hex());
  auto block = [](std::string_view name, std::string_view addr, std::string_view f) {
    return "\n\n" + std::string(name) + " (" + std::string(addr) + "):\n" + std::string(f);
  };
  std::string me = block(stock_me(ctx.stock_strings()), self_addr, own_fpr);
  std::string them = block(contact.get_display_name(), contact.addr, fingerprint_display(fpr->hex()));
  // Ordered by address, so that both sides of the conversation see the same order.
  out += self_addr < contact.addr ? me + them : them + me;
  co_return out;
}

}  // namespace avelin
