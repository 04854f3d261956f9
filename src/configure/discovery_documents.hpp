// Readers of the two published server-description documents: the autoconfiguration
// format (one document per domain) and the autodiscover format (which can redirect).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "provider/provider.hpp"

namespace avelin {

// One server as any discovery source found it; empty host, port 0 and empty user are
// filled in by guessing.
struct DiscoveredServer {
  Protocol protocol = Protocol::Imap;
  Socket socket = Socket::Automatic;
  std::string hostname;
  uint16_t port = 0;
  std::string username;
  bool operator==(const DiscoveredServer&) const = default;
};

// The texts of the readers' errors.
std::string invalid_email_address_text(std::string_view addr);
std::string invalid_xml_text(size_t position, std::string_view what);
inline constexpr std::string_view kRedirectLimitText = "Number of redirection is exceeded";

// "%EMAILADDRESS%", then "%EMAILLOCALPART%", then "%EMAILDOMAIN%" (exact case).
std::string replace_autoconfig_placeholders(std::string_view text, std::string_view addr,
                                            std::string_view local, std::string_view domain);

// The IMAP and SMTP servers of an autoconfiguration document, with placeholders replaced.
Result<std::vector<DiscoveredServer>> read_mozilla_autoconfig(std::string_view xml,
                                                              std::string_view addr);

// An autodiscover document: its servers, or the URL it redirects to.
struct AutodiscoverRedirect {
  std::string url;
};
using AutodiscoverDocument = std::variant<std::vector<DiscoveredServer>, AutodiscoverRedirect>;
Result<AutodiscoverDocument> read_outlook_autodiscover(std::string_view xml);

}  // namespace avelin
