// Address tools of the contacts subsystem that the database layer needs (first version).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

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

}  // namespace avelin
