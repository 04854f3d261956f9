// The few contact reads and writes that chats need, on the `contacts` table directly
// (interim: the contacts module will provide them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

inline constexpr uint32_t kOriginHidden = 0x8;
inline constexpr uint32_t kOriginChatCreated = 0x800;
inline constexpr uint32_t kOriginUserCreated = 0x4000000;

struct ContactRow {
  ContactId id = 0;
  std::string addr;
  std::string display_name;
  std::optional<std::string> fingerprint;  // upper-case hex; none for address-contacts
  bool blocked = false;
};

Result<std::optional<ContactRow>> load_contact_row(const Context& ctx, ContactId id);
Result<ContactRow> get_contact_row(const Context& ctx, ContactId id);
// True for a stored contact above the special ids.
Result<bool> contact_real_exists(const Context& ctx, ContactId id);
// Raises the stored origin to at least `origin`.
Result<void> contact_scaleup_origin(Context& ctx, ContactId id, uint32_t origin);
Result<bool> public_key_exists(const Context& ctx, std::string_view fingerprint);
// Finds the contact of the address (address-contacts) or fingerprint (key-contacts), or
// adds one with the origin; the own fingerprint gives the user's own contact.
Result<ContactId> contact_add_or_lookup(Context& ctx, std::string_view addr,
                                        std::string_view fingerprint, uint32_t origin);
// Blocks or unblocks the contact and its one-to-one chats.
Result<void> contact_set_blocked(Context& ctx, ContactId id, bool block);

}  // namespace avelin
