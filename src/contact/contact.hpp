// Address tools of the contacts subsystem that the database layer needs (first version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "e2ee/key.hpp"

namespace avelin {

// Splits an address at its last '@' into local part and domain.
Result<std::pair<std::string, std::string>> split_email_address(std::string_view addr);

// True when both addresses are equal after trimming, lower-casing and removing "mailto:".
bool address_equals(std::string_view a, std::string_view b);

struct EmailAddress {
  std::string local;
  std::string domain;
  static Result<EmailAddress> parse(std::string_view text);
};

class Context;

// The contact record (first version: the fields the message code shows).
struct Contact {
  uint32_t id = 0;
  std::string name;
  std::string authname;
  std::string addr;
  static Result<Contact> get_by_id(const Context& ctx, uint32_t id);
  // The name, else the authorised name, else the address.
  std::string get_display_name() const;
  // "Name (addr)", the authorised name in that form, or the bare address.
  std::string get_name_and_addr() const;
};

// The display name of the one contact of a vCard whose address is plausible; none for
// anything else (not text, no vCard, two or more contacts).
std::optional<std::string> vcard_summary(const std::vector<uint8_t>& bytes);

// A public key from the base64 of its binary form (white space anywhere is ignored).
Result<PublicKey> public_key_from_base64(std::string_view text);

}  // namespace avelin
