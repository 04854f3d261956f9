// The API records of accounts: `Account` for the account switcher, and `EnteredLoginParam`,
// the flat form of one transport's login settings as the user typed them.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/types/json_reader.hpp"
#include "api/types/schema.hpp"
#include "async/task_fwd.hpp"
#include "transport/login_param.hpp"

namespace avelin::api {

// "Unconfigured" with the id alone, or "Configured"; may create the own key pair.
async::Task<boost::json::value> account_to_rpc(Context& ctx);

enum class SocketSecurity : uint8_t { Automatic, Ssl, Starttls, Plain };
enum class CertificateChecks : uint8_t { Automatic, Strict, AcceptInvalidCertificates };

struct EnteredLoginParam {
  std::string addr;
  std::string password;
  std::optional<std::string> imap_server;
  std::optional<uint16_t> imap_port;
  std::optional<SocketSecurity> imap_security;
  std::optional<std::string> imap_user;
  std::optional<std::string> smtp_server;
  std::optional<uint16_t> smtp_port;
  std::optional<SocketSecurity> smtp_security;
  std::optional<std::string> smtp_user;
  std::optional<std::string> smtp_password;
  std::optional<CertificateChecks> certificate_checks;
  std::optional<bool> oauth2;
  bool operator==(const EnteredLoginParam&) const = default;

  static Result<EnteredLoginParam> deserialize_api(JsonIn& in);
  boost::json::value to_json() const;
  avelin::EnteredLoginParam to_core() const;
  static EnteredLoginParam from_core(const avelin::EnteredLoginParam& core);
};

// Member name to its number in declaration order; none for other names.
std::optional<size_t> read_login_record_member_name(std::string_view name);
Result<std::optional<SocketSecurity>> read_optional_socket_security(JsonIn& in);
Result<std::optional<CertificateChecks>> read_optional_certificate_checks(JsonIn& in);

std::vector<std::pair<std::string, schema::Type>> account_schemas();

}  // namespace avelin::api
