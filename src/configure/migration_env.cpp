/*
 * Gathers what the database migrations need from an account: logging, provider lookups, the
 * recipient limit, and the old login settings converted into a first transport. The migrations
 * receive these as callbacks, so the settings are read only when a callback runs, not when the
 * environment is built. The last function runs the migrations and afterwards recodes the avatar if
 * they ask for it.
 */
#include "configure/migration_env.hpp"

#include "base/text.hpp"
#include "blob/blob.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "provider/provider.hpp"
#include "transport/login_param.hpp"

namespace avelin {

namespace {

Socket security_of(std::optional<int32_t> v) {
  if (v && *v >= 0 && *v <= 3) return static_cast<Socket>(*v);
  return Socket::Automatic;
}

// Rebuilds the configured login from single keys. Server candidates come from the first source
// that applies: the provider entry, then the two saved candidate lists, then the single server
// keys.
Result<ConfiguredLoginParamJson> load_configured(const Context& ctx) {
  ConfiguredLoginParamJson p;
  AV_TRY(auto addr, ctx.get_config(Config::ConfiguredAddr));
  p.addr = std::string(text::trim_ascii(addr.value_or("")));
  AV_TRY(auto checks, ctx.get_config_parsed<int32_t>(Config::ConfiguredImapCertificateChecks));
  AV_TRY(auto checks_text, ctx.get_config(Config::ConfiguredImapCertificateChecks));
  // The raw text tells whether the key is set at all. A set key must give a number from 0 to 4, so
  // 5 fails; an unset one keeps OldAutomatic.
  if (checks_text) {
    if (!checks || *checks < 0 || *checks > 4)
      return fail("Invalid configured_imap_certificate_checks value");
    p.certificate_checks = static_cast<ConfiguredCertificateChecks>(*checks);
  }
  AV_TRY(auto send_pw, ctx.get_config(Config::ConfiguredSendPw));
  // Only an unset password is an error; an empty string gets past this test and the IMAP one
  // below.
  if (!send_pw) return fail("SMTP password is not configured");
  p.smtp_password = *send_pw;
  AV_TRY(auto mail_pw, ctx.get_config(Config::ConfiguredMailPw));
  if (!mail_pw) return fail("IMAP password is not configured");
  p.imap_password = *mail_pw;
  AV_TRY(auto flags, ctx.get_config_parsed<int32_t>(Config::ConfiguredServerFlags));
  p.oauth2 = flags && (*flags & 6) == 2;
  AV_TRY(auto provider_id, ctx.get_config(Config::ConfiguredProvider));
  // An id that is not in the provider database gives null, and the account is then treated as one
  // without a provider.
  const Provider* provider = provider_id ? get_provider_by_id(*provider_id) : nullptr;
  if (provider) p.provider_id = provider->id;
  AV_TRY(auto imap_user, ctx.get_config(Config::ConfiguredMailUser));
  p.imap_user = imap_user.value_or("");
  AV_TRY(auto smtp_user, ctx.get_config(Config::ConfiguredSendUser));
  p.smtp_user = smtp_user.value_or("");

  // Reads one server from its three keys. A missing host or port stays empty or zero, which is how
  // expand_server_settings knows what to fill in.
  auto single = [&](Config host_key, Config port_key, Config sec_key,
                    const std::string& user) -> Result<ServerSetting> {
    ServerSetting s;
    AV_TRY(auto host, ctx.get_config(host_key));
    s.host = host.value_or("");
    AV_TRY(auto port, ctx.get_config_parsed<uint16_t>(port_key));
    s.port = port.value_or(0);
    AV_TRY(auto sec, ctx.get_config_parsed<int32_t>(sec_key));
    s.security = security_of(sec);
    s.user = user;
    return s;
  };

  AV_TRY(auto imap_servers, ctx.get_config(Config::ConfiguredImapServers));
  AV_TRY(auto smtp_servers, ctx.get_config(Config::ConfiguredSmtpServers));
  if (provider) {
    // The address has to parse whenever there is a provider, although only the branch without
    // listed servers uses its domain.
    auto email = contact_tools::EmailAddress::parse(p.addr);
    if (!email) return std::unexpected(std::move(email).error().context("Bad email-address"));
    if (!provider->server.empty()) {
      p.imap = provider_servers(*provider, Protocol::Imap, p.addr);
      p.smtp = provider_servers(*provider, Protocol::Smtp, p.addr);
    } else {
      AV_TRY(auto imap, single(Config::ConfiguredMailServer, Config::ConfiguredMailPort,
                               Config::ConfiguredMailSecurity, p.imap_user));
      AV_TRY(auto smtp, single(Config::ConfiguredSendServer, Config::ConfiguredSendPort,
                               Config::ConfiguredSendSecurity, p.smtp_user));
      // The domain matters only when a host is empty: for example.org the guesses are
      // imap.example.org or smtp.example.org, then mail.example.org.
      auto [i, s] = expand_server_settings(imap, smtp, p.addr, email->domain);
      p.imap = std::move(i);
      p.smtp = std::move(s);
    }
  } else if (imap_servers && smtp_servers) {
    // Taken only when both lists are set; with just one of them, the single server keys are used
    // and the list is ignored.
    AV_TRY_CTX(p.imap, parse_configured_servers(*imap_servers),
               "Failed to parse configured IMAP servers");
    AV_TRY_CTX(p.smtp, parse_configured_servers(*smtp_servers),
               "Failed to parse configured SMTP servers");
  } else {
    AV_TRY(auto imap, single(Config::ConfiguredMailServer, Config::ConfiguredMailPort,
                             Config::ConfiguredMailSecurity, p.imap_user));
    AV_TRY(auto send_server, ctx.get_config(Config::ConfiguredSendServer));
    if (!send_server) return fail("SMTP server is not configured");
    AV_TRY(auto smtp, single(Config::ConfiguredSendServer, Config::ConfiguredSendPort,
                             Config::ConfiguredSendSecurity, p.smtp_user));
    // A stored server has a concrete security; an automatic one is tried both ways.
    auto [i, s] = expand_server_settings(imap, smtp, p.addr, "");
    p.imap = std::move(i);
    p.smtp = std::move(s);
  }
  return p;
}

// The first transport from the settings of before transports; none when not configured.
Result<std::optional<MigratedTransport>> first_transport(const Context& ctx) {
  // Read before the configured check, so an invalid entered setting fails the call even for an
  // account that was never configured.
  AV_TRY(auto entered, EnteredLoginParam::load(ctx));
  AV_TRY(bool configured, ctx.get_config_bool(Config::Configured));
  // An empty optional is a success meaning there is nothing to migrate, distinct from a failed
  // read.
  if (!configured) return std::optional<MigratedTransport>();
  AV_TRY(auto conf, load_configured(ctx));
  return std::optional<MigratedTransport>(
      MigratedTransport{conf.addr, to_json_string(entered), to_json_string(conf)});
}

}  // namespace

MigrationEnv migration_env(const Context& ctx) {
  MigrationEnv env;
  // This and the other callbacks capturing the context hold it by reference and use it at each
  // call.
  env.log_info = [&ctx](std::string_view text, const std::source_location& loc) {
    log_info(ctx, text, loc);
  };
  env.log_warn = [&ctx](std::string_view text, const std::source_location& loc) {
    log_warn(ctx, text, loc);
  };
  env.provider_id_for_domain = [](std::string_view domain) -> std::optional<std::string> {
    if (const Provider* p = get_provider_by_domain(domain)) return std::string(p->id);
    return std::nullopt;
  };
  env.max_smtp_recipients = [&ctx] { return max_smtp_recipients(ctx); };
  env.first_transport = [&ctx] { return first_transport(ctx); };
  return env;
}

// Declared with the migrations, which the database runs as it opens; here beside the
// account view they run on, above the blob folder that the avatar is recoded in.
Result<void> run_migrations_and_fix_avatar(Context& ctx) {
  AV_TRY_CTX(bool recode, run_migrations(migration_env(ctx), ctx.sql), "failed to run migrations");
  // The flag returned by the migrations decides whether the avatar is touched at all.
  if (!recode) return ok();
  AV_TRY(auto avatar, ctx.get_config(Config::Selfavatar));
  if (!avatar) return ok();
  AV_TRY(auto blob, blob_from_path(ctx, *avatar));
  auto recoded = selfavatar_recode(blob, ctx);
  // An avatar that cannot be recoded is dropped with a warning, so a bad image does not fail the
  // whole call. Failing to find its blob just above is returned as an error.
  if (!recoded) {
    log_warn(ctx, "Migrations can't recode avatar, removing. " + recoded.error().to_string());
    AV_CHECK(ctx.set_config(Config::Selfavatar, std::nullopt));
    return ok();
  }
  auto path = blob.to_abs_path().string();
  // The setting is stored as text, so a path that is not UTF-8 is not written. The old value stays
  // and the call still succeeds.
  if (!text::is_valid_utf8(path)) {
    log_warn(ctx, "Setting selfavatar failed: non-UTF-8 filename");
    return ok();
  }
  return ctx.set_config(Config::Selfavatar, path);
}

}  // namespace avelin
