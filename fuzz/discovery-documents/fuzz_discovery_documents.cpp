/*
 * Gives the same bytes to both discovery readers and aborts if an accepted Mozilla result names a
 * protocol other than IMAP or SMTP, or an Outlook server already has a user name.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "configure/discovery_documents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = read_mozilla_autoconfig(text, "me@x.example")) {
    for (const auto& s : *r)
      if (s.protocol != Protocol::Imap && s.protocol != Protocol::Smtp) std::abort();
  }
  if (auto r = read_outlook_autodiscover(text)) {
    // The result may hold another alternative than a server list; then there is nothing to check.
    if (auto* servers = std::get_if<std::vector<DiscoveredServer>>(&*r))
      for (const auto& s : *servers)
        if (!s.username.empty()) std::abort();  // the address is filled in later
  }
  return 0;
}
