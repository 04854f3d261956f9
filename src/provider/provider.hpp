// The built-in provider database: known e-mail providers with their servers, hints and
// per-provider options, compiled in as static data (the rows are in provider_data.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace avelin {

enum class Socket : uint8_t { Automatic = 0, Ssl = 1, Starttls = 2, Plain = 3 };

enum class Protocol : uint8_t { Smtp = 1, Imap = 2 };

enum class UsernamePattern : uint8_t { EmailAddress = 1, EmailLocalPart = 2 };

enum class ProviderStatus : uint8_t { Works = 1, NeedsPreparation = 2, Broken = 3 };

enum class Oauth2Authorizer : uint8_t { Builtin = 1 };

struct ProviderServer {
  Protocol protocol;
  Socket socket;
  std::string hostname;
  uint16_t port;
  UsernamePattern username_pattern = UsernamePattern::EmailAddress;
};

struct ConfigDefault {
  Config key;
  std::string value;
};

struct Provider {
  std::string id;
  ProviderStatus status = ProviderStatus::Works;
  std::string before_login_hint;
  std::string after_login_hint;
  std::string overview_page;
  std::vector<ProviderServer> server;
  std::optional<std::vector<ConfigDefault>> config_defaults;
  std::optional<uint16_t> max_smtp_rcpt_to;
  bool strict_tls = true;
  bool delete_to_trash = false;
  std::optional<Oauth2Authorizer> oauth2_authorizer;
};

// The provider of the first domain pattern that matches the lower-cased domain: a plain
// pattern matches itself only, "*.d" every subdomain of d but not d.
const Provider* get_provider_by_domain(std::string_view domain);
// Exact, case-sensitive id; an unknown id gives none.
const Provider* get_provider_by_id(std::string_view id);

// The table itself (provider_data.cpp).
struct ProviderDomain {
  std::string_view pattern;
  const Provider* provider;
};
const std::vector<Provider>& provider_records();
const std::vector<ProviderDomain>& provider_domains();

}  // namespace avelin
