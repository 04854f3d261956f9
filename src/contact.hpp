// Address tools of the contacts subsystem that the database layer needs (first version).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "key.hpp"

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

// A public key from the base64 of its binary form (white space anywhere is ignored).
Result<PublicKey> public_key_from_base64(std::string_view text);

}  // namespace avelin
