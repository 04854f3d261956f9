// Contacts: one row of `contacts` per address or key the account knows, with the origin of
// that knowledge, blocking, verification and profile. Contacts come into being only
// through Contact::add_or_lookup_ex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "blob/blob.hpp"
#include "contact-tools/address.hpp"
#include "contact-tools/vcard.hpp"
#include "e2ee/key.hpp"
#include "ids/ids.hpp"
#include "message/message.hpp"
#include "message/param.hpp"

namespace avelin {

class Context;
class Connection;

using contact_tools::address_equals;
using contact_tools::ContactAddress;
using contact_tools::EmailAddress;
using contact_tools::may_be_valid_addr;
using contact_tools::normalize_address;
using contact_tools::normalize_single_line;
using contact_tools::parse_name_and_addr;
using contact_tools::sanitize_name;
using contact_tools::strip_bidi_control_chars;
using contact_tools::VcardContact;

// The special contact ids 0 to 9; they never stand for a correspondent.
namespace contact_id {
inline constexpr ContactId UNDEFINED{};
inline constexpr ContactId SELF{1};
inline constexpr ContactId INFO{2};
inline constexpr ContactId DEVICE{5};
inline constexpr ContactId LAST_SPECIAL{9};

constexpr bool is_special(ContactId id) { return id <= LAST_SPECIAL; }
// "Contact#Self", "Contact#Special3", "Contact#17": the form of log lines and error texts.
std::string display(ContactId id);
// "ContactId(17)".
std::string debug(ContactId id);
}  // namespace contact_id

inline constexpr std::string_view kDeviceAddr = "device@localhost";

// How the system learned of a contact; a larger value is a more trustworthy source. The
// stored origin only rises, except that deleting a referenced contact hides it.
enum class Origin : uint32_t {
  Undefined = 0x0,
  ListAddress = 0x2,
  Hidden = 0x8,
  IncomingFrom = 0x10,
  Reserved20 = 0x20,
  IncomingToUnknownSender = 0x40,
  QrScan = 0x80,
  SecurejoinQrScan = 0x81,
  IncomingKnown = 0x100,
  Reserved200 = 0x200,
  IncomingToKnownSender = 0x400,
  ChatCreated = 0x800,
  Reserved1000 = 0x1000,
  Reserved2000 = 0x2000,
  OutgoingRecipient = 0x4000,
  SpecialContact = 0x40000,
  Reserved80000 = 0x80000,
  SecurejoinInvitee = 0x1000000,
  SecurejoinJoinStart = 0x2000000,
  UserCreated = 0x4000000,
};
// One of the twenty values, or none.
std::optional<Origin> origin_from_u32(int64_t v);
// A name given with a manual origin is the user's own name for the contact.
bool origin_is_manual(Origin o);

enum class ContactModifier : uint8_t { Unchanged = 0, Modified = 1, Created = 2 };

// Why add_or_lookup_ex answered SELF. An own address alone proves nothing about the sender:
// mail is the user's own only when it is signed with an own key.
enum class SelfMatch : uint8_t { NotSelf, OwnKey, OwnAddress };

struct AddedContact {
  ContactId id{};
  ContactModifier modifier = ContactModifier::Unchanged;
  SelfMatch self_match = SelfMatch::NotSelf;
  // The row as the lookup read it, when it found one and wrote nothing: the sender lookup
  // of received mail needs these and need not read them again.
  struct AsRead {
    std::string addr;
    bool blocked = false;
    int64_t origin = 0;
  };
  std::optional<AsRead> as_read;
};

// Whether the source vouches for the address given with a key: only an authenticated
// source (a message signed with that key, secure join, the user's own device) may move an
// existing key-contact to another address; any source may create one.
enum class AddrAuth : uint8_t { Unauthenticated, Authenticated };

// Who verified a contact: by whom is not recorded, or through this contact (SELF: the user).
struct VerifiedBy {
  bool unrecorded = false;
  ContactId contact{};
  friend bool operator==(const VerifiedBy&, const VerifiedBy&) = default;
};

struct Contact {
  ContactId id{};
  std::string name;      // the user's own name for the contact
  std::string authname;  // the name the contact gives itself
  std::string addr;
  std::optional<std::string> fingerprint;  // upper-case hex; set for key-contacts
  bool blocked = false;
  int64_t last_seen = 0;
  Origin origin = Origin::Undefined;
  Params param;
  std::string status;
  bool is_bot = false;

  // --- loading ---
  static Result<std::optional<Contact>> load_from_db(const Context& ctx, ContactId id);
  // Fails with "contact Contact#17 not found".
  static Result<Contact> get_by_id(const Context& ctx, ContactId id);
  // False for special ids without reading anything.
  static Result<bool> real_exists_by_id(const Context& ctx, ContactId id);
  // The name, else the authname, else the address.
  const std::string& get_display_name() const;
  // "Name (addr)", or the bare address when there is no name.
  std::string get_name_and_addr() const;
  bool is_key_contact() const { return fingerprint.has_value(); }

  // --- adding and looking up ---
  // Finds the key-contact of `fingerprint` (or, without one, the address-contact of
  // `addr`), creates it when there is none and merges name, address and origin into it,
  // in one transaction. Sets no events: that is the caller's business. `own_addr`, when
  // the caller knows it, is whether `addr` is one of the account's own addresses, asked of
  // the settings otherwise.
  static Result<AddedContact> add_or_lookup_ex(Context& ctx, std::string_view name,
                                               std::string_view addr, std::string_view fingerprint,
                                               Origin origin,
                                               AddrAuth auth = AddrAuth::Unauthenticated,
                                               std::optional<bool> own_addr = std::nullopt);
  static Result<AddedContact> add_or_lookup(Context& ctx, std::string_view name,
                                            const ContactAddress& addr, Origin origin);
  // Creates or updates an address-contact by hand ("Name <addr>" accepted).
  static Result<ContactId> create_ex(Context& ctx, bool sync, std::string_view name,
                                     std::string_view addr);
  static Result<void> set_name_ex(Context& ctx, bool sync, ContactId id, std::string_view name);
  // `blocked`: none matches every state.
  static Result<std::optional<ContactId>> lookup_id_by_addr(const Context& ctx,
                                                            std::string_view addr, Origin min_origin,
                                                            std::optional<Blocked> blocked);

  // --- blocking ---
  static Result<bool> is_blocked_load(const Context& ctx, ContactId id);
  // Blocked contacts, most recently seen first; blocked mailing lists and incoming
  // broadcast channels appear as contacts of their own.
  static Result<std::vector<ContactId>> get_all_blocked(Context& ctx);

  // --- verification and keys ---
  Result<std::optional<VerifiedBy>> get_verifier_id(const Context& ctx) const;
  Result<bool> is_verified(const Context& ctx) const;
  // SELF: the own key (generated when missing); address-contacts: none.
  async::Task<std::optional<PublicKey>> public_key(Context& ctx) const;
  // The key of a non-SELF contact; none for address-contacts and missing keys.
  Result<std::optional<PublicKey>> peer_public_key(const Context& ctx) const;
  // Whether encryption is available and the two fingerprints to compare.
  static async::Task<std::string> get_encryption_info(Context& ctx, ContactId id);

  // --- profile ---
  Result<std::optional<std::filesystem::path>> get_profile_image(Context& ctx) const;
  // `fallback`: address-contacts get the "unencrypted" icon.
  Result<std::optional<std::filesystem::path>> get_profile_image_ex(Context& ctx,
                                                                    bool fallback) const;
  uint32_t get_color() const;
  // `avatar` must be a blob reference ("$BLOBDIR/name") of an acceptable blob; none removes
  // the avatar.
  static Result<void> update_avatar_param(Context& ctx, ContactId id,
                                          std::optional<std::string_view> avatar);
  static Result<void> set_status(Context& ctx, ContactId id, std::string_view status);
  // The same for a non-special contact whose status was read as `stored`: written, with the
  // event, only when it differs.
  static Result<void> set_status(Context& ctx, ContactId id, std::string_view status,
                                 std::string_view stored);
  Result<void> update_param(Context& ctx) const;
  bool was_seen_recently() const;
};

// The contact's display name as stock texts show it; when it cannot be loaded, the contact
// id's text form ("Contact#Special7", "Contact#42"), the load error being dropped.
std::string stock_contact_name(const Context& ctx, ContactId contact_id);

// Keeps the name of the contact's one-to-one chat equal to its display name; inside the
// caller's transaction.
Result<void> update_chat_names(const Context& ctx, Connection& tx, ContactId id);

// Blocks or unblocks the contact and its one-to-one chats, in one transaction.
Result<void> block_contact(Context& ctx, bool sync, ContactId id, bool block);
// Removes the contact, or hides it while chats still refer to it.
Result<void> delete_contact(Context& ctx, ContactId id);
// Inside a transaction: contact rows for the blocked mailing lists and broadcast channels.
Result<void> blocked_lists_as_contacts(Connection& tx);
// Raises the origin of the contacts to at least `origin`, all or none.
Result<void> scaleup_origin(Context& ctx, std::span<const ContactId> ids, Origin origin);

// Verification: `verifier` none means unrecorded.
Result<void> mark_contact_id_as_verified(Context& ctx, ContactId id,
                                         std::optional<ContactId> verifier);
// White space anywhere is ignored; the Base64 must be canonical.
Result<PublicKey> public_key_from_base64(std::string_view text);

// 24-bit RGB of a text, from its SHA-1 (the own contact without key is 0x808080).
uint32_t str_to_color(std::string_view text);
// The blob behind a stored image reference ("$BLOBDIR/name"), or none for anything that is
// not one: only files of the blob folder are shown, whatever an old row may hold.
std::optional<BlobObject> avatar_blob(const Context& ctx, std::string_view ref);
// A built-in icon ("icon-..."), written to the blob folder on first use.
Result<std::filesystem::path> get_asset_icon(Context& ctx, std::string_view name,
                                             std::span<const uint8_t> bytes);
// The blob reference of the decoded image, or none when the text is not Base64.
Result<std::optional<std::string>> store_base64_blob(const Context& ctx, std::string_view base64);

// Contact list flags.
inline constexpr uint32_t LIST_ADD_SELF = 0x02;
inline constexpr uint32_t LIST_ADDRESS_CONTACTS = 0x04;
// Known, non-blocked contacts (key-contacts, or address-contacts with the flag), most
// recently seen first; with a query only those whose name or address contains it.
Result<std::vector<ContactId>> get_contacts(const Context& ctx, uint32_t flags,
                                            std::optional<std::string_view> query);

// vCards of stored contacts, and stored contacts from vCards.
async::Task<std::string> make_vcard(Context& ctx, std::vector<ContactId> ids);
// The ids of the imported cards, in card order; a failing card is logged and skipped.
std::vector<ContactId> import_vcard(Context& ctx, std::string_view vcard);
Result<ContactId> import_vcard_contact(Context& ctx, const VcardContact& card);
// What a message shows for an attached vCard: the name of its one card whose address is
// plausible; none for anything else (not UTF-8, no card, two or more).
std::optional<std::string> vcard_summary(std::span<const uint8_t> bytes);

// A fingerprint's upper-case hex in groups of four, a line break after every twenty digits.
std::string fingerprint_display(std::string_view hex);

}  // namespace avelin
