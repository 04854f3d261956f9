// Stored contacts as vCards, and vCards as stored contacts.
#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "async/task_fwd.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

std::string bytes_to_base64(std::span<const uint8_t> bytes) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// An id that cannot be loaded, or whose key or image lookup fails, fails the whole export. An
// image file that cannot be read is only logged, and its card goes out without a photo. No ids
// give an empty text.
async::Task<std::string> make_vcard(Context& ctx, std::vector<ContactId> ids) {
  const int64_t now = unix_time_now();
  std::vector<VcardContact> cards;
  for (ContactId id : ids) {
    AV_CO_TRY(Contact c, Contact::get_by_id(ctx, id));
    AV_CO_TRY(auto key, co_await c.public_key(ctx));
    // The contact's own image only: the icon shown for address-contacts is not their photo.
    AV_CO_TRY(auto avatar, c.get_profile_image_ex(ctx, false));
    VcardContact card;
    card.addr = c.addr;
    // The name the contact gave itself; the name the user chose locally (c.name) is not exported.
    card.display_name = c.authname;
    if (key) card.key = bytes_to_base64(key_to_bytes(*key));
    if (avatar) {
      // Reading the file may block, so it runs away from the coroutine's executor. The job owns a
      // copy of the path but refers to ctx, which must outlive it.
      auto job = [&ctx, path = *avatar] { return read_file(ctx, path); };
      auto bytes = log_err(ctx, co_await async::spawn_blocking(std::move(job)));
      if (bytes) card.profile_image = bytes_to_base64(*bytes);
    }
    if (!c.status.empty()) card.biography = c.status;
    card.timestamp = now;
    cards.push_back(std::move(card));
  }
  co_return contact_tools::write_vcard(cards);
}

// Only a bad address, a failed lookup or a failed image store makes this fail; an undecodable key
// or photo is logged and left out.
Result<ContactId> import_vcard_contact(Context& ctx, const VcardContact& card) {
  AV_TRY_CTX(auto addr, ContactAddress::parse(card.addr), "Invalid address");
  std::string fpr;
  if (card.key) {
    auto key = public_key_from_base64(*card.key);
    // On failure `fpr` stays empty, so the card becomes an address-contact instead of being lost.
    if (!key) {
      (void)log_err(ctx, context(std::move(key), "import_vcard_contact: Cannot decode key for " + card.addr));
    } else {
      fpr = key_fingerprint(*key).hex();
      // The key is stored before the contact that refers to its fingerprint. A key already present
      // is kept as it is.
      AV_CHECK(ctx.sql.execute(
          "INSERT INTO public_keys (fingerprint, public_key)\n                 VALUES (?, ?)\n"
          "                 ON CONFLICT (fingerprint)\n                 DO NOTHING",
          {fpr, key_to_bytes(*key)}));
    }
  }
  // A vCard is no proof of who owns a key: it may add a key-contact but never move an
  // existing one to another address.
  AV_TRY_CTX(auto added,
             Contact::add_or_lookup_ex(ctx, card.display_name, addr.str(), fpr, Origin::ChatCreated,
                                       AddrAuth::Unauthenticated),
             "Contact::add_or_lookup() failed");
  // The order of these exits sets what a card may change. The account's own contact and unchanged
  // ones return without an event, a modified one (say, a raised origin) is announced, and only a
  // newly created contact goes on to take photo and biography. Existing contacts therefore keep
  // theirs.
  if (added.id == contact_id::SELF) return added.id;
  if (added.modifier == ContactModifier::Unchanged) return added.id;
  ctx.emit_event(event::ContactsChanged{added.id});
  if (added.modifier == ContactModifier::Modified) return added.id;
  if (card.profile_image) {
    AV_TRY(auto blob, store_base64_blob(ctx, *card.profile_image));
    if (!blob) {
      log_warn(ctx, "import_vcard_contact: Could not decode avatar for " + card.addr + ".");
    } else if (auto r = Contact::update_avatar_param(ctx, added.id, *blob); !r) {
      log_warn(ctx, "import_vcard_contact: Could not set avatar for " + card.addr + ": " +
                        r.error().to_string() + ".");
    }
  }
  if (card.biography) {
    if (auto r = Contact::set_status(ctx, added.id, *card.biography); !r)
      log_warn(ctx, "import_vcard_contact: Could not set biography for " + card.addr + ": " +
                        r.error().to_string() + ".");
  }
  return added.id;
}

// Failed cards are logged and skipped, so the result can be shorter than the list of cards and its
// positions need not match theirs.
std::vector<ContactId> import_vcard(Context& ctx, std::string_view vcard) {
  std::vector<ContactId> ids;
  for (const auto& card : contact_tools::parse_vcard(vcard)) {
    auto r = import_vcard_contact(ctx, card);
    if (r)
      ids.push_back(*r);
    else
      (void)log_err(ctx, context(std::move(r), "import_vcard_contact() failed for " + card.addr));
  }
  return ids;
}

std::optional<std::string> vcard_summary(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto cards = contact_tools::parse_vcard(text);
  // Exactly one card is needed; the size is tested first, so cards[0] exists when its address is
  // checked.
  if (cards.size() != 1 || !may_be_valid_addr(cards[0].addr)) return std::nullopt;
  return cards[0].get_display_name();
}

}  // namespace avelin
