// Login parameters of an account and their JSON forms (first version: what the transport
// migration needs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "provider/provider.hpp"

namespace avelin {

class Context;

struct EnteredServerLoginParam {
  std::string server;
  uint16_t port = 0;
  Socket security = Socket::Automatic;
  std::string user;
  std::string password;
};

// 0 automatic, 1 strict, 2 accept invalid certificates (3 is the old value of 2).
enum class EnteredCertificateChecks : int {
  Automatic = 0,
  Strict = 1,
  AcceptInvalidCertificates = 2,
  AcceptInvalidCertificates2 = 3
};

struct EnteredLoginParam {
  std::string addr;
  EnteredServerLoginParam imap;
  EnteredServerLoginParam smtp;
  EnteredCertificateChecks certificate_checks = EnteredCertificateChecks::Automatic;
  bool oauth2 = false;

  // Built from the legacy per-account configuration keys.
  static Result<EnteredLoginParam> load(const Context& ctx);
};

enum class ConfiguredCertificateChecks : int {
  OldAutomatic = 0,
  Strict = 1,
  AcceptInvalidCertificates = 2,
  AcceptInvalidCertificates2 = 3,
  Automatic = 4
};

struct ConnectionCandidate {
  std::string host;
  uint16_t port = 0;
  Socket security = Socket::Automatic;
};

struct ConfiguredServerLoginParam {
  ConnectionCandidate connection;
  std::string user;
};

struct ConfiguredLoginParamJson {
  std::string addr;
  std::vector<ConfiguredServerLoginParam> imap;
  std::string imap_user;
  std::string imap_password;
  std::vector<ConfiguredServerLoginParam> smtp;
  std::string smtp_user;
  std::string smtp_password;
  std::optional<std::string> provider_id;
  ConfiguredCertificateChecks certificate_checks = ConfiguredCertificateChecks::OldAutomatic;
  bool oauth2 = false;
};

// JSON texts of the stored forms.
Result<std::string> to_json_string(const EnteredLoginParam& p);
Result<std::string> save_transport_json(const ConfiguredLoginParamJson& p);
Result<std::vector<ConfiguredServerLoginParam>> parse_configured_servers(const std::string& json);
Result<EnteredLoginParam> parse_entered_login_param(const std::string& json);
Result<ConfiguredLoginParamJson> parse_configured_login_param(const std::string& json);

// Connection candidates of one IMAP and one SMTP setting: empty hosts and zero ports are
// filled in from the domain and the socket security.
struct ServerSetting {
  std::string host;
  uint16_t port = 0;
  Socket security = Socket::Automatic;
  std::string user;
};
std::pair<std::vector<ConfiguredServerLoginParam>, std::vector<ConfiguredServerLoginParam>>
expand_server_settings(const ServerSetting& imap, const ServerSetting& smtp,
                       const std::string& addr, const std::string& domain);

// The provider entry's servers of one protocol as candidates for `addr`.
std::vector<ConfiguredServerLoginParam> provider_servers(const Provider& provider,
                                                         Protocol protocol,
                                                         const std::string& addr);

// The recipient limit of one SMTP message.
Result<uint32_t> max_smtp_recipients(const Context& ctx);

}  // namespace avelin
