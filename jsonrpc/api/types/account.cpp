#include "api/types/account.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "api/types/contact.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "tools/text_tools.hpp"

namespace avelin::api {

using boost::json::object;
using boost::json::value;

namespace {

constexpr std::array<std::string_view, 13> kLoginFields = {
    "addr",       "password",     "imapServer",   "imapPort",     "imapSecurity",      "imapUser", "smtpServer",
    "smtpPort",   "smtpSecurity", "smtpUser",     "smtpPassword", "certificateChecks", "oauth2"};
constexpr std::array<std::string_view, 4> kSocketNames = {"automatic", "ssl", "starttls", "plain"};
constexpr std::array<std::string_view, 3> kChecksNames = {"automatic", "strict", "acceptInvalidCertificates"};

template <class T>
value opt(const std::optional<T>& v) {
  return v ? value(*v) : value(nullptr);
}
value opt_name(const auto& v, const auto& names) {
  return v ? value(names[static_cast<size_t>(*v)]) : value(nullptr);
}
std::optional<std::string> non_empty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

}  // namespace

async::Task<value> account_to_rpc(Context& ctx) {
  uint64_t id = ctx.get_id();
  AV_CO_TRY(bool configured, is_configured(ctx));
  if (!configured) co_return value(object{{"kind", "Unconfigured"}, {"id", id}});
  AV_CO_TRY(auto name, ctx.get_config(Config::Displayname));
  AV_CO_TRY(auto addr, ctx.get_config(Config::Addr));
  AV_CO_TRY(auto avatar, ctx.get_config(Config::Selfavatar));
  AV_CO_TRY(Contact self, Contact::get_by_id(ctx, kSelfContactId));
  std::string fingerprint;
  if (self.fingerprint) {
    fingerprint = *self.fingerprint;
  } else {
    // Creates the key pair when the account has none yet.
    auto key = co_await self_public_key(ctx);
    if (!key) co_return std::unexpected(std::move(key).error());
    fingerprint = key_fingerprint(*key).hex();
  }
  AV_CO_TRY(auto tag, ctx.get_config(Config::PrivateTag));
  co_return value(object{{"kind", "Configured"},
                         {"id", id},
                         {"displayName", opt_string(name)},
                         {"addr", opt_string(addr)},
                         {"profileImage", opt_string(avatar)},
                         {"color", color_int_to_hex_string(str_to_color(fingerprint))},
                         {"privateTag", opt_string(tag)}});
}

std::optional<size_t> read_login_record_member_name(std::string_view name) {
  for (size_t i = 0; i < kLoginFields.size(); ++i)
    if (kLoginFields[i] == name) return i;
  return std::nullopt;
}

Result<std::optional<SocketSecurity>> read_optional_socket_security(JsonIn& in) {
  return read_optional(in, [](JsonIn& v) -> Result<SocketSecurity> {
    AV_TRY(size_t i, read_unit_variant(v, kSocketNames));
    return static_cast<SocketSecurity>(i);
  });
}

Result<std::optional<CertificateChecks>> read_optional_certificate_checks(JsonIn& in) {
  return read_optional(in, [](JsonIn& v) -> Result<CertificateChecks> {
    AV_TRY(size_t i, read_unit_variant(v, kChecksNames));
    return static_cast<CertificateChecks>(i);
  });
}

Result<EnteredLoginParam> EnteredLoginParam::deserialize_api(JsonIn& in) {
  EnteredLoginParam p;
  auto text = [](JsonIn& v) { return read_optional(v, read_string); };
  auto port = [](JsonIn& v) { return read_optional(v, read_u16); };
  AV_CHECK(read_record(in, "struct EnteredLoginParam", kLoginFields, 0b11, [&](size_t k, JsonIn& v) -> Result<void> {
    switch (k) {
      case 0: { AV_TRY(p.addr, read_string(v)); break; }
      case 1: { AV_TRY(p.password, read_string(v)); break; }
      case 2: { AV_TRY(p.imap_server, text(v)); break; }
      case 3: { AV_TRY(p.imap_port, port(v)); break; }
      case 4: { AV_TRY(p.imap_security, read_optional_socket_security(v)); break; }
      case 5: { AV_TRY(p.imap_user, text(v)); break; }
      case 6: { AV_TRY(p.smtp_server, text(v)); break; }
      case 7: { AV_TRY(p.smtp_port, port(v)); break; }
      case 8: { AV_TRY(p.smtp_security, read_optional_socket_security(v)); break; }
      case 9: { AV_TRY(p.smtp_user, text(v)); break; }
      case 10: { AV_TRY(p.smtp_password, text(v)); break; }
      case 11: { AV_TRY(p.certificate_checks, read_optional_certificate_checks(v)); break; }
      default: { AV_TRY(p.oauth2, read_optional(v, read_bool)); break; }
    }
    return ok();
  }));
  return p;
}

value EnteredLoginParam::to_json() const {
  auto port = [](const std::optional<uint16_t>& v) { return v ? value(static_cast<uint64_t>(*v)) : value(nullptr); };
  return object{{"addr", addr},
                {"certificateChecks", opt_name(certificate_checks, kChecksNames)},
                {"imapPort", port(imap_port)},
                {"imapSecurity", opt_name(imap_security, kSocketNames)},
                {"imapServer", opt_string(imap_server)},
                {"imapUser", opt_string(imap_user)},
                {"oauth2", opt(oauth2)},
                {"password", password},
                {"smtpPassword", opt_string(smtp_password)},
                {"smtpPort", port(smtp_port)},
                {"smtpSecurity", opt_name(smtp_security, kSocketNames)},
                {"smtpServer", opt_string(smtp_server)},
                {"smtpUser", opt_string(smtp_user)}};
}

avelin::EnteredLoginParam EnteredLoginParam::to_core() const {
  avelin::EnteredLoginParam c;
  c.addr = addr;
  c.imap.password = password;
  c.imap.server = imap_server.value_or("");
  c.imap.user = imap_user.value_or("");
  c.imap.port = imap_port.value_or(0);
  c.imap.security = static_cast<Socket>(imap_security.value_or(SocketSecurity::Automatic));
  c.smtp.server = smtp_server.value_or("");
  c.smtp.user = smtp_user.value_or("");
  c.smtp.password = smtp_password.value_or("");
  c.smtp.port = smtp_port.value_or(0);
  c.smtp.security = static_cast<Socket>(smtp_security.value_or(SocketSecurity::Automatic));
  switch (certificate_checks.value_or(CertificateChecks::Automatic)) {
    case CertificateChecks::Automatic: c.certificate_checks = EnteredCertificateChecks::Automatic; break;
    case CertificateChecks::Strict: c.certificate_checks = EnteredCertificateChecks::Strict; break;
    case CertificateChecks::AcceptInvalidCertificates:
      c.certificate_checks = EnteredCertificateChecks::AcceptInvalidCertificates;
      break;
  }
  c.oauth2 = oauth2.value_or(false);
  return c;
}

EnteredLoginParam EnteredLoginParam::from_core(const avelin::EnteredLoginParam& c) {
  auto security = [](Socket s) -> std::optional<SocketSecurity> {
    if (s == Socket::Automatic) return std::nullopt;
    return static_cast<SocketSecurity>(s);
  };
  auto port = [](uint16_t p) { return p == 0 ? std::nullopt : std::optional<uint16_t>(p); };
  EnteredLoginParam p;
  p.addr = c.addr;
  p.password = c.imap.password;
  p.imap_server = non_empty(c.imap.server);
  p.imap_port = port(c.imap.port);
  p.imap_security = security(c.imap.security);
  p.imap_user = non_empty(c.imap.user);
  p.smtp_server = non_empty(c.smtp.server);
  p.smtp_port = port(c.smtp.port);
  p.smtp_security = security(c.smtp.security);
  p.smtp_user = non_empty(c.smtp.user);
  p.smtp_password = non_empty(c.smtp.password);
  switch (c.certificate_checks) {
    case EnteredCertificateChecks::Automatic: break;
    case EnteredCertificateChecks::Strict: p.certificate_checks = CertificateChecks::Strict; break;
    case EnteredCertificateChecks::AcceptInvalidCertificates:
    case EnteredCertificateChecks::AcceptInvalidCertificates2:
      p.certificate_checks = CertificateChecks::AcceptInvalidCertificates;
      break;
  }
  if (c.oauth2) p.oauth2 = true;
  return p;
}

std::vector<std::pair<std::string, schema::Type>> account_schemas() {
  namespace s = schema;
  std::vector<std::string_view> sockets(kSocketNames.begin(), kSocketNames.end());
  std::vector<std::string_view> checks(kChecksNames.begin(), kChecksNames.end());
  return {
      {"Account", s::tagged({{"Configured",
                              {{"id", s::account_id()},
                               {"displayName", s::nullable(s::string())},
                               {"addr", s::nullable(s::string())},
                               {"profileImage", s::nullable(s::string())},
                               {"color", s::color()},
                               {"privateTag", s::nullable(s::string())}}},
                             {"Unconfigured", {{"id", s::account_id()}}}},
                            "An account as the account switcher shows it.")},
      {"SocketSecurity", s::one_of_names(sockets)},
      {"CertificateChecks", s::one_of_names(checks)},
      {"EnteredLoginParam", s::record({{"addr", s::string()},
                                       {"password", s::string()},
                                       {"imapServer", s::nullable(s::string())},
                                       {"imapPort", s::nullable(s::u16())},
                                       {"imapSecurity", s::nullable(s::ref("SocketSecurity"))},
                                       {"imapUser", s::nullable(s::string())},
                                       {"smtpServer", s::nullable(s::string())},
                                       {"smtpPort", s::nullable(s::u16())},
                                       {"smtpSecurity", s::nullable(s::ref("SocketSecurity"))},
                                       {"smtpUser", s::nullable(s::string())},
                                       {"smtpPassword", s::nullable(s::string())},
                                       {"certificateChecks", s::nullable(s::ref("CertificateChecks"))},
                                       {"oauth2", s::nullable(s::boolean())}},
                                      "Login settings of one transport as entered.")},
  };
}

}  // namespace avelin::api
