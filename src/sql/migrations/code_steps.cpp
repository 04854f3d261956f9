// Code migrations: splitting queued SMTP jobs, the first transport, copies to self.
#include "base/text.hpp"
#include "configure/login_param.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "provider/provider.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"

namespace avelin::migrations {

Result<void> split_smtp_jobs(Connection& c, uint32_t max_recipients) {
  if (max_recipients == 0) max_recipients = 1;
  AV_TRY(int64_t max_id, c.query_row("SELECT IFNULL((SELECT MAX(id) FROM smtp), 0)", {},
                                     [](const Row& r) { return r.get<int64_t>(0); }));
  struct Job {
    int64_t id;
    std::string rfc724_mid, mime;
    int64_t msg_id;
    std::string recipients;
    int64_t retries;
  };
  while (true) {
    AV_TRY(auto job, c.query_optional_row(
                         "SELECT id, rfc724_mid, mime, msg_id, recipients, retries FROM smtp "
                         "WHERE id<=? LIMIT 1",
                         {max_id}, [](const Row& r) -> Result<Job> {
                           Job j;
                           AV_TRY(j.id, r.get<int64_t>(0));
                           AV_TRY(j.rfc724_mid, r.get<std::string>(1));
                           AV_TRY(j.mime, r.get<std::string>(2));
                           AV_TRY(j.msg_id, r.get<int64_t>(3));
                           AV_TRY(j.recipients, r.get<std::string>(4));
                           AV_TRY(j.retries, r.get<int64_t>(5));
                           return j;
                         }));
    if (!job) break;
    AV_CHECK(c.execute("DELETE FROM smtp WHERE id=?", {job->id}));
    std::vector<std::string_view> rcpts;
    std::string_view rest = job->recipients;
    while (true) {
      auto sp = rest.find(' ');
      rcpts.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    for (size_t i = 0; i < rcpts.size(); i += max_recipients) {
      std::string group;
      for (size_t j = i; j < std::min(rcpts.size(), i + max_recipients); ++j) {
        if (j > i) group += ' ';
        group += rcpts[j];
      }
      AV_CHECK(c.execute(
          "INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients, retries) VALUES (?, ?, ?, ?, ?)",
          {job->rfc724_mid, job->mime, job->msg_id, group, job->retries}));
    }
  }
  return ok();
}

namespace {

Socket security_of(std::optional<int32_t> v) {
  if (v && *v >= 0 && *v <= 3) return static_cast<Socket>(*v);
  return Socket::Automatic;
}

Result<ConfiguredLoginParamJson> load_configured(const Context& ctx) {
  ConfiguredLoginParamJson p;
  AV_TRY(auto addr, ctx.get_config(Config::ConfiguredAddr));
  p.addr = std::string(text::trim_ascii(addr.value_or("")));
  AV_TRY(auto checks, ctx.get_config_parsed<int32_t>(Config::ConfiguredImapCertificateChecks));
  AV_TRY(auto checks_text, ctx.get_config(Config::ConfiguredImapCertificateChecks));
  if (checks_text) {
    if (!checks || *checks < 0 || *checks > 4)
      return fail("Invalid configured_imap_certificate_checks value");
    p.certificate_checks = static_cast<ConfiguredCertificateChecks>(*checks);
  }
  AV_TRY(auto send_pw, ctx.get_config(Config::ConfiguredSendPw));
  if (!send_pw) return fail("SMTP password is not configured");
  p.smtp_password = *send_pw;
  AV_TRY(auto mail_pw, ctx.get_config(Config::ConfiguredMailPw));
  if (!mail_pw) return fail("IMAP password is not configured");
  p.imap_password = *mail_pw;
  AV_TRY(auto flags, ctx.get_config_parsed<int32_t>(Config::ConfiguredServerFlags));
  p.oauth2 = flags && (*flags & 6) == 2;
  AV_TRY(auto provider_id, ctx.get_config(Config::ConfiguredProvider));
  const Provider* provider = provider_id ? get_provider_by_id(*provider_id) : nullptr;
  if (provider) p.provider_id = provider->id;
  AV_TRY(auto imap_user, ctx.get_config(Config::ConfiguredMailUser));
  p.imap_user = imap_user.value_or("");
  AV_TRY(auto smtp_user, ctx.get_config(Config::ConfiguredSendUser));
  p.smtp_user = smtp_user.value_or("");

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
    auto email = EmailAddress::parse(p.addr);
    if (!email) return std::unexpected(std::move(email).error().context("Bad email-address"));
    if (!provider->server.empty()) {
      p.imap = provider_servers(*provider, Protocol::Imap, p.addr);
      p.smtp = provider_servers(*provider, Protocol::Smtp, p.addr);
    } else {
      AV_TRY(auto imap, single(Config::ConfiguredMailServer, Config::ConfiguredMailPort,
                               Config::ConfiguredMailSecurity, p.imap_user));
      AV_TRY(auto smtp, single(Config::ConfiguredSendServer, Config::ConfiguredSendPort,
                               Config::ConfiguredSendSecurity, p.smtp_user));
      auto [i, s] = expand_server_settings(imap, smtp, p.addr, email->domain);
      p.imap = std::move(i);
      p.smtp = std::move(s);
    }
  } else if (imap_servers && smtp_servers) {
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

Result<void> check_and_write_version(Connection& c, int version) {
  AV_TRY(auto text,
         c.query_row("SELECT IFNULL(value, ?) FROM config WHERE keyname=?;", {"0", "dbversion"},
                     [](const Row& r) { return r.get<std::string>(0); }));
  auto current = text::parse_int<int32_t>(text);
  if (!current) return fail("invalid stored dbversion " + text::quoted(text));
  if (version <= *current) return fail("Db version must be increased");
  return set_db_version_trans(c, version);
}

}  // namespace

Result<void> migrate_transports(const Context& ctx, Sql& sql) {
  AV_TRY(auto entered, EnteredLoginParam::load(ctx));
  AV_TRY(bool configured, ctx.get_config_bool(Config::Configured));
  std::optional<ConfiguredLoginParamJson> conf;
  if (configured) {
    AV_TRY(auto c, load_configured(ctx));
    conf = std::move(c);
  }
  AV_CHECK(context(sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(check_and_write_version(c, 131));
    AV_CHECK(
        c.execute_batch("CREATE TABLE transports (\n"
                        "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                        "  addr TEXT NOT NULL,\n"
                        "  entered_param TEXT NOT NULL,\n"
                        "  configured_param TEXT NOT NULL,\n"
                        "  UNIQUE(addr)\n"
                        ");"));
    if (!conf) return ok();
    const std::string entered_json = to_json_string(entered);
    const std::string configured_json = to_json_string(*conf);
    AV_CHECK(
        c.execute("INSERT INTO transports (addr, entered_param, configured_param) "
                  "VALUES (?, ?, ?)",
                  {conf->addr, entered_json, configured_json}));
    return ok();
  }),
                   "execute_migration failed for version 131"));
  ConfigCacheWriter cache(sql);
  cache.clear();
  return ok();
}

Result<void> bcc_self_for_existing(Connection& c) {
  AV_TRY(auto brisko,
         c.query_value<std::string>("SELECT value FROM config WHERE keyname='is_brisko'"));
  if (brisko && *brisko == "1") return ok();
  AV_CHECK(
      c.execute("INSERT OR IGNORE INTO config (keyname, value) VALUES (?, ?)", {"bcc_self", "1"}));
  return ok();
}

}  // namespace avelin::migrations
