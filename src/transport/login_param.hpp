// Login parameters of a transport: as the user entered them and as configuration found
// them, with their stored JSON forms and the texts of the "configure failed" log line.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "provider/provider.hpp"

namespace avelin {

class Context;

// Security of one concrete server.
enum class ConnectionSecurity : uint8_t { Tls = 0, Starttls = 1, Plain = 2 };

// 0 automatic, 1 strict, 2 accept invalid certificates (3 is the old value of 2).
enum class EnteredCertificateChecks : int32_t {
  Automatic = 0,
  Strict = 1,
  AcceptInvalidCertificates = 2,
  AcceptInvalidCertificates2 = 3
};

// Note: 0 here is the automatic mode of old accounts; today's automatic mode is 4.
enum class ConfiguredCertificateChecks : int32_t {
  OldAutomatic = 0,
  Strict = 1,
  AcceptInvalidCertificates = 2,
  AcceptInvalidCertificates2 = 3,
  Automatic = 4
};

std::string_view socket_text(Socket s);
std::string_view connection_security_text(ConnectionSecurity s);
std::string_view entered_checks_text(EnteredCertificateChecks c);
std::string_view configured_checks_text(ConfiguredCertificateChecks c);

struct EnteredServerLoginParam {
  std::string server;
  uint16_t port = 0;
  Socket security = Socket::Automatic;
  std::string user;
  std::string password;
  bool operator==(const EnteredServerLoginParam&) const = default;
};

struct EnteredLoginParam {
  std::string addr;
  EnteredServerLoginParam imap;
  EnteredServerLoginParam smtp;
  EnteredCertificateChecks certificate_checks = EnteredCertificateChecks::Automatic;
  bool oauth2 = false;
  bool operator==(const EnteredLoginParam&) const = default;

  // From the legacy per-account configuration keys, and back into them.
  static Result<EnteredLoginParam> load(const Context& ctx);
  Result<void> save(Context& ctx) const;
};

struct ConnectionCandidate {
  std::string host;
  uint16_t port = 0;
  ConnectionSecurity security = ConnectionSecurity::Tls;
  bool operator==(const ConnectionCandidate&) const = default;
};
// "host:port:tls", "starttls" or "plain" as the last part, for the log.
std::string candidate_text(const ConnectionCandidate& c);

struct ConfiguredServerLoginParam {
  ConnectionCandidate connection;
  std::string user;
  bool operator==(const ConfiguredServerLoginParam&) const = default;
};

// The stored form: the provider by its id.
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
  bool operator==(const ConfiguredLoginParamJson&) const = default;
};

struct ConfiguredLoginParam {
  std::string addr;
  std::vector<ConfiguredServerLoginParam> imap;
  std::string imap_user;
  std::string imap_password;
  std::vector<ConfiguredServerLoginParam> smtp;
  std::string smtp_user;
  std::string smtp_password;
  const Provider* provider = nullptr;  // static data, outlives every param
  ConfiguredCertificateChecks certificate_checks = ConfiguredCertificateChecks::OldAutomatic;
  bool oauth2 = false;

  ConfiguredLoginParamJson to_json() const;
  // An id the provider table does not hold gives no provider, and no error.
  static Result<ConfiguredLoginParam> from_json(std::string_view text);
  static ConfiguredLoginParam from_json(const ConfiguredLoginParamJson& j);
  // Whether server certificates must be valid; `proxy` is true when a proxy is in use.
  bool strict_tls(bool proxy) const;
};

// One transport in a transports sync item, and one removed transport.
struct TransportData {
  ConfiguredLoginParamJson configured;
  EnteredLoginParam entered;
  int64_t timestamp = 0;
  bool operator==(const TransportData&) const = default;
};
struct RemovedTransportData {
  std::string addr;
  int64_t timestamp = 0;
  bool operator==(const RemovedTransportData&) const = default;
};

// JSON: written compactly in field order. Readers refuse missing and repeated members and
// wrong types, and skip members of other names; a column text must be one complete value.
std::string to_json_string(const EnteredLoginParam& p);
std::string to_json_string(const ConfiguredLoginParamJson& p);
Result<EnteredLoginParam> parse_entered_login_param(std::string_view text);
Result<ConfiguredLoginParamJson> parse_configured_login_param(std::string_view text);
boost::json::value transport_data_json(const TransportData& d);
boost::json::value removed_transport_data_json(const RemovedTransportData& d);
// These read values that came out of parse_json_strict (repeated members already refused).
Result<TransportData> transport_data_from_json(const boost::json::value& v);
Result<RemovedTransportData> removed_transport_data_from_json(const boost::json::value& v);
// One complete JSON value; an object with a member given twice is refused.
Result<boost::json::value> parse_json_strict(std::string_view text);

// Texts for the log; passwords appear only as "***" (set) or "0" (empty).
std::string entered_login_param_text(const EnteredLoginParam& p);
std::string configured_login_param_text(const ConfiguredLoginParam& p);

// The servers of a legacy settings record as the old stored JSON arrays wrote them
// (security as socket names); used by the migration that creates the transports table.
Result<std::vector<ConfiguredServerLoginParam>> parse_configured_servers(const std::string& json);

// Legacy single server settings expanded to candidates (migration of old accounts).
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

// Socket security of a concrete server; none for Automatic.
std::optional<ConnectionSecurity> connection_security_of(Socket s);

// The recipient limit of one SMTP message.
Result<uint32_t> max_smtp_recipients(const Context& ctx);

}  // namespace avelin
