// The connection of the SMTP client state: reuse while fresh, login over the candidates in
// order of their connection history, stream set-up with implicit TLS, STARTTLS or none.
#include "net/connect.hpp"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/task_fwd.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/candidates.hpp"
#include "net/dns.hpp"
#include "net/logging_stream.hpp"
#include "net/login_rule.hpp"
#include "net/oauth2.hpp"
#include "net/race.hpp"
#include "net/tls.hpp"
#include "provider/provider.hpp"
#include "smtp/smtp.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"
#include "transport/transports.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;
using smtp_proto::Client;
using smtp_proto::ClientOptions;

namespace {

// Counted from the last success; at exactly 60 seconds a connection is still reused.
constexpr int64_t kStaleSeconds = 60;
// Also the key for the DNS lookup and the connection history, so a new value would miss the
// history stored under the old one.
const std::string kAlpnLabel = "smtp";

std::atomic<int64_t> g_io_timeout_ms{std::chrono::milliseconds(net::kIoTimeout).count()};

ClientOptions session_options() {
  ClientOptions o;
  // A fixed literal, so nothing about the device's own name or address is told in EHLO.
  o.client_identity = "[127.0.0.1]";
  o.smtputf8 = true;
  o.pipelining = true;
  return o;
}

// Offered for implicit TLS, except on 465, where servers may refuse an unknown name.
std::string smtp_alpn(uint16_t port) {
  return port == 465 ? std::string() : kAlpnLabel;
}

// After STARTTLS this is the second EHLO: what the server announced before the handshake no longer
// counts, and AUTH is often announced only inside TLS.
async::Task<void> smtp_start_session(Client& client) {
  auto r = co_await client.ehlo();
  if (!r) co_return fail(std::move(r).error().context("Failed to send EHLO command"));
  co_return ok();
}

async::Task<void> smtp_starttls_upgrade(const Context& ctx, Client& client, const std::string& host,
                                        uint16_t port, bool strict_tls) {
  auto e = co_await client.ehlo();
  if (!e) co_return fail(std::move(e).error().context("Failed to send EHLO command"));
  if (!client.has_extension("STARTTLS")) co_return fail("server does not support STARTTLS");
  // The upgrade callback holds this and the other names by reference; they live until starttls has
  // finished, as it is awaited here.
  const std::string no_alpn;
  Client::Upgrade upgrade = [&](stream::StreamPtr plain) {
    return net::tls_wrap(ctx, strict_tls, host, port, false, no_alpn, std::move(plain));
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
async::Task<Client> smtp_set_up(const Context& ctx, stream::StreamPtr stream,
                                const std::string& host, uint16_t port, ConnectionSecurity security,
                                bool strict_tls) {
  // Implicit TLS wraps the stream before the first byte of SMTP; STARTTLS needs the greeting and
  // an EHLO in the clear first. With Plain neither happens. The client returned has not yet sent
  // EHLO on its final stream; smtp_start_session does that.
  if (security == ConnectionSecurity::Tls) {
    const std::string alpn = smtp_alpn(port);
    auto wrap = net::tls_wrap(ctx, strict_tls, host, port, true, alpn, std::move(stream));
    AV_CO_TRY(stream, co_await std::move(wrap));
  }
  Client client(std::move(stream), session_options());
  AV_CO_CHECK(co_await client.read_greeting());
  if (security == ConnectionSecurity::Starttls) {
    AV_CO_CHECK(co_await smtp_starttls_upgrade(ctx, client, host, port, strict_tls));
  }
  co_return std::move(client);
}

// Applies the SMTP limits to the stream's TCP layer.
void limit(stream::Stream& s) {
  if (auto* t = net::timed_stream_of(s)) {
    t->set_read_timeout(smtp_io_timeout());
    t->set_write_timeout(smtp_io_timeout());
  }
}

// Without a proxy: the addresses race (staggered starts), each attempt up to the greeting
// and STARTTLS, so that a TLS failure on one address lets the next go ahead.
async::Task<Client> smtp_connect_direct(Context& ctx, const ConnectionCandidate& c, bool strict_tls,
                                        bool load_cache) {
  auto resolve = net::resolve_host_cached(ctx, c.host, c.port, kAlpnLabel, load_cache);
  AV_CO_TRY(auto addrs, co_await std::move(resolve));
  // The same condition under which the caller sets `load_cache`: Plain, or checks that are not
  // strict, keep the cache out.
  const bool cache_dns = c.security != ConnectionSecurity::Plain && strict_tls;
  auto steps = net::mail_attempt_steps<Client>({ctx, "SMTP", kAlpnLabel, c.host, c.port, cache_dns});
  // Sets up one connected address. It refers to the parameters of this coroutine, which stay alive
  // because the race is awaited here.
  steps.set_up = [&](std::unique_ptr<net::TimedStream> tcp,
                     asio::ip::tcp::endpoint) -> async::Task<Client> {
    // Set before the stream is wrapped, so that the greeting and the handshake are limited too.
    limit(*tcp);
    // The log layer lies below TLS, so once TLS runs it sees only encrypted bytes.
    auto logged = net::LoggingStream::create(std::move(tcp), ctx.get_id(), ctx.events());
    AV_CO_TRY(auto stream, std::move(logged));
    auto op = smtp_set_up(ctx, std::move(stream), c.host, c.port, c.security, strict_tls);
    co_return co_await std::move(op);
  };
  auto race = net::connect_race(std::move(addrs), std::move(steps));
  co_return co_await std::move(race);
}

}  // namespace

std::chrono::milliseconds smtp_io_timeout() {
  return std::chrono::milliseconds(g_io_timeout_ms.load());
}

// Streams take the value when they are opened; a change does not reach those already open.
void set_smtp_io_timeout(std::chrono::milliseconds limit) { g_io_timeout_ms = limit.count(); }

async::Task<Client> smtp_open_stream(Context& ctx, const std::optional<ProxyConfig>& proxy,
                                     bool strict_tls, const ConnectionCandidate& candidate) {
  if (proxy) {
    // The host goes to the proxy by name, and no race between addresses takes place here.
    auto op = proxy->connect(ctx, candidate.host, candidate.port, strict_tls, smtp_io_timeout());
    AV_CO_TRY(auto stream, co_await std::move(op));
    AV_CO_TRY(auto client, co_await smtp_set_up(ctx, std::move(stream), candidate.host, candidate.port,
                                                candidate.security, strict_tls));
    // A proxy hides the server's address: the host stands for it.
    auto written = net::record_connection_success(ctx, kAlpnLabel, candidate.host, candidate.port,
                                                  candidate.host, unix_time_now());
    // A connection whose success cannot be recorded is closed and counts as failed.
    if (!written) {
      co_await client.close();
      co_return fail(std::move(written).error());
    }
    co_return std::move(client);
  }
  // The persistent cache only for connections whose certificate is checked strictly.
  const bool load_cache = candidate.security != ConnectionSecurity::Plain && strict_tls;
  co_return co_await smtp_connect_direct(ctx, candidate, strict_tls, load_cache);
}

async::Task<Client> smtp_connect_and_login(Context& ctx, const std::optional<ProxyConfig>& proxy,
                                           bool strict_tls, const ConnectionCandidate& candidate,
                                           bool oauth2, const std::string& addr,
                                           const std::string& user, const std::string& password,
                                           Socket entered_security) {
  auto opened = co_await smtp_open_stream(ctx, proxy, strict_tls, candidate);
  if (!opened) co_return fail(std::move(opened).error().context("SMTP failed to connect"));
  Client client = std::move(*opened);
  // A lambda, so that each way of failing ends at one place below, where the client is closed.
  auto login = [&]() -> async::Task<void> {
    // Must come first: the test for AUTH and the choice of mechanism use the extensions from this
    // EHLO.
    AV_CO_CHECK(co_await smtp_start_session(client));
    smtp_proto::Credentials creds{user, password};
    std::vector<smtp_proto::Mechanism> acceptable{smtp_proto::Mechanism::Plain,
                                                  smtp_proto::Mechanism::Login};
    // No secret in the clear unless the user chose plain security for this server; a server
    // that asks for no login is used as it is.
    if (candidate.security == ConnectionSecurity::Plain && !net::password_allowed(false, entered_security)) {
      if (!client.has_extension("AUTH")) co_return ok();
      co_return fail(net::check_password_login(false, entered_security).error().context("SMTP failed to login"));
    }
    if (oauth2) {
      // Has three outcomes: an error, no token, or a token that takes the place of the password as
      // the secret.
      auto token_op = net::oauth2_get_access_token(ctx, addr, password, false);
      auto token = co_await std::move(token_op);
      if (!token)
        co_return fail(std::move(token).error().context("SMTP failed to get OAUTH2 access token"));
      if (!*token) co_return fail("SMTP OAuth 2 error " + addr);
      creds.secret = **token;
      // Leaves XOAUTH2 alone in the list, so the token is not sent as a password by PLAIN or
      // LOGIN.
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

// Tries the candidates one after the other and keeps the first client that logs in. Success sets
// `transport`, `executor` and `last_success` together; when all fail these stay as they were,
// though `from` is already changed.
async::Task<void> Smtp::connect(Context& ctx,
                                const std::vector<ConfiguredServerLoginParam>& servers,
                                const std::string& password,
                                const std::optional<ProxyConfig>& proxy, const std::string& addr,
                                bool strict_tls, bool oauth2, Socket entered_security) {
  // Succeeds without looking at the new parameters; a caller that wants them used must call
  // disconnect first.
  if (transport) {
    log_warn(ctx, "SMTP already connected.");
    co_return ok();
  }
  auto checked = smtp_proto::Address::parse(addr);
  if (!checked) co_return fail(std::move(checked).error().context("Invalid address " + text::quoted(addr)));
  from = addr;
  AV_CO_TRY(auto sorted, net::sort_candidates_by_history(ctx, servers, kAlpnLabel));
  std::optional<Error> first;
  for (const auto& s : sorted) {
    log_info(ctx, "SMTP trying to connect to " + candidate_text(s.connection) + ".");
    auto c = co_await smtp_connect_and_login(ctx, proxy, strict_tls, s.connection, oauth2, addr,
                                             s.user, password, entered_security);
    if (!c) {
      log_warn(ctx, "SMTP failed to connect and authenticate: " + c.error().to_string() + ".");
      // Of three failures A, B and C, A is returned, while B and C appear only in the log.
      if (!first) first = c.error();
      continue;
    }
    transport.emplace(std::move(*c));
    // disconnect is no coroutine and needs this to start the QUIT.
    executor = co_await asio::this_coro::executor;
    last_success = unix_time_now();
    ctx.emit_event(event::SmtpConnected{"SMTP-LOGIN as " + s.user + " ok"});
    co_return ok();
  }
  // No error and no success means that the list was empty.
  if (!first) co_return fail("No SMTP connection candidates provided");
  co_return fail(std::move(*first));
}

async::Task<void> Smtp::connect_configured(Context& ctx) {
  // With the last success at 100, a call at 160 keeps the connection and one at 161 closes it. A
  // clock set back counts as no time passed.
  if (last_success && std::max<int64_t>(0, unix_time_now() - *last_success) > kStaleSeconds) {
    log_info(ctx, "Closing stale connection.");
    // Must come before the test of `transport`, which would otherwise reuse the stale one.
    disconnect();
  }
  if (transport) co_return ok();
  // Reached only when a new connection is needed, so reuse does not touch the connectivity here.
  set_connectivity_on_connect(connectivity, ctx);
  AV_CO_TRY(auto loaded, load_configured_transport(ctx));
  if (!loaded) co_return fail("Not configured");
  AV_CO_TRY(auto proxy, net::ProxyConfig::load(ctx));
  const auto& p = loaded->param;
  // The answer depends on whether a proxy is used, so the proxy is loaded first.
  const bool strict = p.strict_tls(proxy.has_value());
  AV_CO_TRY(Socket entered, entered_smtp_security(ctx, loaded->id));
  co_return co_await connect(ctx, p.smtp, p.smtp_password, proxy, p.addr, strict, p.oauth2, entered);
}

void Smtp::disconnect() {
  std::optional<Client> old = std::move(transport);
  // A moved-from optional still holds a value, so without the reset connect would take the state
  // for connected.
  transport.reset();
  last_success.reset();
  // The task owns the old client and runs detached: disconnect does not wait for it, and a new
  // connection can start while QUIT is still on its way.
  if (old && executor) asio::co_spawn(executor, smtp_quit_task(std::move(*old)), asio::detached);
}

awaitable<void> smtp_quit_task(Client client) {
  (void)co_await client.quit();
  // Follows whether or not QUIT succeeded, as its result is ignored.
  co_await client.close();
}

}  // namespace avelin
