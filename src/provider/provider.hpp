// The built-in provider database (first version: a small table; the full table joins with
// the account configuration subsystem).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avelin {

enum class Socket : int { Automatic = 0, Ssl = 1, Starttls = 2, Plain = 3 };

enum class Protocol { Imap, Smtp };

enum class UsernamePattern { Email, Emaillocalpart };

struct ProviderServer {
  Protocol protocol;
  Socket socket;
  std::string hostname;
  uint16_t port;
  UsernamePattern username_pattern = UsernamePattern::Email;
};

struct Provider {
  std::string id;
  std::vector<ProviderServer> server;
  std::optional<uint32_t> max_smtp_rcpt_to;
  bool oauth2 = false;  // logins use OAuth2 tokens of the built-in entry
};

// The provider of the first pattern that matches the lower-cased domain ('*' as wildcard).
const Provider* get_provider_by_domain(std::string_view domain);
const Provider* get_provider_by_id(std::string_view id);

}  // namespace avelin
