// Where users are sent with questions and bug reports: a deployment setting, empty until
// set. Texts that point there leave the pointer out while it is empty.
#pragma once

#include <string>

namespace avelin {

struct SupportContact {
  std::string email;  // "support@example.org"
  std::string url;    // a forum or help page, "https://forum.example.org"
};

void set_support_contact(SupportContact contact);
SupportContact support_contact();

// "<email> or <url>", "<email>", "<url>", or empty when neither is set.
std::string support_contact_text(const SupportContact& contact);

}  // namespace avelin
