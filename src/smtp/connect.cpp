// The connection of the SMTP client state: reuse while fresh, login over the candidates in
// order of their connection history, stream set-up with implicit TLS, STARTTLS or none.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/connect.hpp"
#include "net/dns.hpp"
#include "provider/provider.hpp"
#include "smtp/interim.hpp"
#include "smtp/smtp.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;
using smtp_proto::Client;
using smtp_proto::ClientOptions;

namespace {

constexpr int64_t kStaleSeconds = 60;
const std::string kAlpnLabel = "smtp";

ClientOptions session_options() {
  ClientOptions o;
  o.client_identity = "[127.0.0.1]";
  o.smtputf8 = true;
  o.pipelining = true;
  return o;
}

// Offered for implicit TLS, except on 465, where servers may refuse an unknown name.
std::string smtp_alpn(uint16_t port) {
  return port == 465 ? std::string() : kAlpnLabel;
}

awaitable<Result<void>> smtp_start_session(Client& client) {
  auto r = co_await client.ehlo();
  if (!r) co_return fail(std::move(r).error().context("Failed to send EHLO command"));
  co_return ok();
}

awaitable<Result<void>> smtp_starttls_upgrade(Client& client, const std::string& host,
                                              bool strict_tls) {
  auto e = co_await client.ehlo();
  if (!e) co_return fail(std::move(e).error().context("Failed to send EHLO command"));
  if (!client.has_extension("STARTTLS")) co_return fail("server does not support STARTTLS");
  const std::string no_alpn;
  Client::Upgrade upgrade = [&](smtp_proto::StreamPtr plain) {
    return interim::tls_wrap(strict_tls, host, no_alpn, std::move(plain));
  };
  auto r = co_await client.starttls(upgrade);
  if (!r) {
    // A refused STARTTLS command keeps the client's own error; a failed handshake says so.
    if (client.last_refusal() && !r.error().is(smtp_proto::SmtpErrc::Tls))
      co_return fail(std::move(r).error());
    co_return fail(std::move(r).error().context("STARTTLS upgrade failed"));
  }
  co_return ok();
}

// Greeting and, where asked, STARTTLS over a connected stream.
awaitable<Result<Client>> smtp_set_up(smtp_proto::StreamPtr stream, const std::string& host,
                                      uint16_t port, Socket security, bool strict_tls) {
  if (security == Socket::Ssl) {
    const std::string alpn = smtp_alpn(port);
    AV_CO_TRY(stream, co_await interim::tls_wrap(strict_tls, host, alpn, std::move(stream)));
  }
  Client client(std::move(stream), session_options());
  AV_CO_CHECK(co_await client.read_greeting());
  if (security == Socket::Starttls) {
    AV_CO_CHECK(co_await smtp_starttls_upgrade(client, host, strict_tls));
  }
  co_return std::move(client);
}

awaitable<Result<Client>> smtp_connect_stream(Context& ctx, const std::string& host,
                                              asio::ip::tcp::endpoint addr, uint16_t port,
                                              Socket security, bool strict_tls) {
  const std::string ip = addr.address().to_string();
  const std::string shown = addr.address().is_v6() ? "[" + ip + "]:" + std::to_string(addr.port())
                                                   : ip + ":" + std::to_string(addr.port());
  log_info(ctx, "Attempting SMTP connection to " + host + " (" + shown + ").");
  auto set_up = [&]() -> awaitable<Result<Client>> {
    AV_CO_TRY(auto stream, co_await interim::tcp_connect_one_addr(addr));
    co_return co_await smtp_set_up(std::move(stream), host, port, security, strict_tls);
  };
  auto client = co_await set_up();
  if (!client) {
    log_warn(ctx, "Failed to connect to " + host + " (" + shown + "): " +
                      client.error().to_string() + ".");
    co_return client;
  }
  auto written = [&]() -> Result<void> {
    if (security != Socket::Plain && strict_tls) AV_CHECK(net::store_dns_cache_entry(ctx, host, ip));
    return net::record_connection_success(ctx, kAlpnLabel, host, port, ip, unix_time_now());
  }();
  if (!written) {
    co_await client->close();
    co_return fail(std::move(written).error());
  }
  co_return client;
}

}  // namespace

std::string candidate_text(const ConnectionCandidate& c) {
  std::string_view sec = c.security == Socket::Ssl        ? "tls"
                         : c.security == Socket::Starttls ? "starttls"
                         : c.security == Socket::Plain    ? "plain"
                                                          : "automatic";
  return c.host + ":" + std::to_string(c.port) + ":" + std::string(sec);
}

awaitable<Result<Client>> smtp_open_stream(Context& ctx, const std::optional<ProxyConfig>& proxy,
                                           bool strict_tls, const ConnectionCandidate& candidate) {
  if (proxy) co_return fail("Connecting through a proxy is not supported yet");
  // The persistent cache only for connections whose certificate is checked strictly.
  const bool load_cache = candidate.security != Socket::Plain && strict_tls;
  AV_CO_TRY(auto addrs,
            co_await interim::resolve_host(ctx, candidate.host, candidate.port, load_cache));
  // One address after another for now; the first failure is what the caller hears.
  std::optional<Error> first;
  for (const auto& a : addrs) {
    auto c = co_await smtp_connect_stream(ctx, candidate.host, a, candidate.port,
                                          candidate.security, strict_tls);
    if (c) co_return c;
    if (!first) first = c.error();
  }
  if (!first) co_return fail("No connection attempts were made");
  co_return fail(std::move(*first));
}

awaitable<Result<Client>> smtp_connect_and_login(Context& ctx,
                                                 const std::optional<ProxyConfig>& proxy,
                                                 bool strict_tls,
                                                 const ConnectionCandidate& candidate,
                                                 bool oauth2, const std::string& addr,
                                                 const std::string& user,
                                                 const std::string& password) {
  auto opened = co_await smtp_open_stream(ctx, proxy, strict_tls, candidate);
  if (!opened) co_return fail(std::move(opened).error().context("SMTP failed to connect"));
  Client client = std::move(*opened);
  auto login = [&]() -> awaitable<Result<void>> {
    AV_CO_CHECK(co_await smtp_start_session(client));
    smtp_proto::Credentials creds{user, password};
    std::vector<smtp_proto::Mechanism> acceptable{smtp_proto::Mechanism::Plain,
                                                  smtp_proto::Mechanism::Login};
    if (oauth2) {
      auto token = co_await interim::oauth2_get_access_token(ctx, addr, password, false);
      if (!token)
        co_return fail(std::move(token).error().context("SMTP failed to get OAUTH2 access token"));
      if (!*token) co_return fail("SMTP OAuth 2 error " + addr);
      creds.secret = **token;
      acceptable = {smtp_proto::Mechanism::Xoauth2};
    }
    auto r = co_await client.login(creds, acceptable);
    if (!r && r.error().is(smtp_proto::SmtpErrc::NoAuthMechanism)) {
      // Nothing acceptable announced: the server is used as it is.
      plog::info("No supported authentication mechanisms available");
      co_return ok();
    }
    if (!r) co_return fail(std::move(r).error().context("SMTP failed to login"));
    co_return ok();
  };
  auto done = co_await login();
  if (!done) {
    co_await client.close();
    co_return fail(std::move(done).error());
  }
  co_return std::move(client);
}

awaitable<Result<void>> Smtp::connect(Context& ctx,
                                      const std::vector<ConfiguredServerLoginParam>& servers,
                                      const std::string& password,
                                      const std::optional<ProxyConfig>& proxy,
                                      const std::string& addr, bool strict_tls, bool oauth2) {
  if (transport) {
    log_warn(ctx, "SMTP already connected.");
    co_return ok();
  }
  auto checked = smtp_proto::Address::parse(addr);
  if (!checked) co_return fail(std::move(checked).error().context("Invalid address " + text::quoted(addr)));
  from = addr;
  AV_CO_TRY(auto sorted, interim::sort_candidates_by_history(ctx, servers, kAlpnLabel));
  std::optional<Error> first;
  for (const auto& s : sorted) {
    log_info(ctx, "SMTP trying to connect to " + candidate_text(s.connection) + ".");
    auto c = co_await smtp_connect_and_login(ctx, proxy, strict_tls, s.connection, oauth2, addr,
                                             s.user, password);
    if (!c) {
      log_warn(ctx, "SMTP failed to connect and authenticate: " + c.error().to_string() + ".");
      if (!first) first = c.error();
      continue;
    }
    transport.emplace(std::move(*c));
    executor = co_await asio::this_coro::executor;
    last_success = unix_time_now();
    ctx.emit_event(event::SmtpConnected{"SMTP-LOGIN as " + s.user + " ok"});
    co_return ok();
  }
  if (!first) co_return fail("No SMTP connection candidates provided");
  co_return fail(std::move(*first));
}

awaitable<Result<void>> Smtp::connect_configured(Context& ctx) {
  if (last_success && std::max<int64_t>(0, unix_time_now() - *last_success) > kStaleSeconds) {
    log_info(ctx, "Closing stale connection.");
    disconnect();
  }
  if (transport) co_return ok();
  set_connectivity_on_connect(connectivity, ctx);
  AV_CO_TRY(auto loaded, interim::load_configured_transport(ctx));
  if (!loaded) co_return fail("Not configured");
  AV_CO_TRY(auto proxy, interim::load_proxy_config(ctx));
  const auto& p = loaded->param;
  const Provider* provider = p.provider_id ? get_provider_by_id(*p.provider_id) : nullptr;
  const bool strict = interim::configured_strict_tls(provider, p.certificate_checks, proxy.has_value());
  co_return co_await connect(ctx, p.smtp, p.smtp_password, proxy, p.addr, strict, p.oauth2);
}

void Smtp::disconnect() {
  std::optional<Client> old = std::move(transport);
  transport.reset();
  last_success.reset();
  if (old && executor) asio::co_spawn(executor, smtp_quit_task(std::move(*old)), asio::detached);
}

awaitable<void> smtp_quit_task(Client client) {
  (void)co_await client.quit();
  co_await client.close();
}

}  // namespace avelin
