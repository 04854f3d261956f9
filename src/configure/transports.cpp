#include "configure/transports.hpp"

#include "base/text.hpp"
#include "context/context.hpp"

namespace avelin {

namespace {

std::string_view security_text(Socket s) {
  switch (s) {
    case Socket::Ssl:
      return "tls";
    case Socket::Starttls:
      return "starttls";
    case Socket::Plain:
      return "plain";
    case Socket::Automatic:
      break;
  }
  return "automatic";
}

std::string_view checks_text(ConfiguredCertificateChecks c) {
  switch (c) {
    case ConfiguredCertificateChecks::OldAutomatic:
      return "old_automatic";
    case ConfiguredCertificateChecks::Strict:
      return "strict";
    case ConfiguredCertificateChecks::AcceptInvalidCertificates:
      return "accept_invalid_certificates";
    case ConfiguredCertificateChecks::AcceptInvalidCertificates2:
      return "accept_invalid_certificates2";
    case ConfiguredCertificateChecks::Automatic:
      break;
  }
  return "automatic";
}

std::string servers_text(const std::vector<ConfiguredServerLoginParam>& servers) {
  std::string out;
  for (const auto& s : servers) {
    if (!out.empty()) out += ", ";
    out += s.connection.host + ":" + text::uint_text(s.connection.port) + ":" +
           std::string(security_text(s.connection.security)) + ":" + s.user;
  }
  return out;
}

}  // namespace

Result<bool> is_configured(const Context& ctx) {
  AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(*) FROM transports"));
  return n > 0;
}

Result<void> send_transports_sync(const Context&) {
  return ok();
}

Result<std::vector<ConfiguredTransport>> load_all_transports(const Context& ctx) {
  return ctx.sql.query_list("SELECT id, configured_param FROM transports", {},
                            [](const Row& r) -> Result<ConfiguredTransport> {
                              AV_TRY(uint32_t id, r.get<uint32_t>(0));
                              AV_TRY(std::string json, r.get<std::string>(1));
                              AV_TRY(auto param, parse_configured_login_param(json));
                              return ConfiguredTransport{id, std::move(param)};
                            });
}

std::string configured_login_param_text(const ConfiguredLoginParamJson& p) {
  return p.addr + " imap:[" + servers_text(p.imap) + "] smtp:[" + servers_text(p.smtp) +
         "] provider:" + p.provider_id.value_or("none") + " cert_" +
         std::string(checks_text(p.certificate_checks));
}

}  // namespace avelin
