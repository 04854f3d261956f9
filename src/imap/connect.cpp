// Connecting and logging in: pacing with a growing back-off and a connect rate limit (an
// interrupt cuts the pause short), the candidates in the order of their last success, LOGIN
// or XOAUTH2, the wrong-password device message, then CAPABILITY (unless the login's answer
// carried them), ID and COMPRESS.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <mutex>
#include <random>

#include "async/task.hpp"
#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "net/candidates.hpp"
#include "net/connect.hpp"
#include "net/dns.hpp"
#include "net/logging_stream.hpp"
#include "net/login_rule.hpp"
#include "net/oauth2.hpp"
#include "net/race.hpp"
#include "net/tls.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"
#include "transport/transports.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Serves both as the ALPN name in the TLS handshake and as the key under which DNS results and
// connection successes are looked up and recorded.
const std::string kAlpn = "imap";

// Per account: the wrong-password lock and, per transport, the server ID of the last login.
// Entries of contexts that are gone are dropped.
struct AccountSlots {
  std::mutex wrong_pw;  // never held across a suspension
  std::mutex id_lock;
  // A missing key means that no login of this transport has finished yet; a key with nullopt means
  // that the last login brought no server ID.
  std::map<uint32_t, std::optional<std::map<std::string, std::string>>> server_ids;
};

// Finds or creates the slots by the context's address. Expired entries are erased first, since a
// new context may be allocated at the address of a dead one and would otherwise inherit its server
// IDs. The returned shared pointer keeps the slots valid after the registry lock is released.
std::shared_ptr<AccountSlots> slots_of(const Context& ctx) {
  struct Entry {
    std::weak_ptr<const Context> owner;
    bool shared = false;  // a context not held by a shared pointer keeps its entry
    std::shared_ptr<AccountSlots> slots;
  };
  static std::mutex lock;
  static std::map<const Context*, Entry> all;
  std::lock_guard g(lock);
  std::erase_if(all, [](const auto& kv) { return kv.second.shared && kv.second.owner.expired(); });
  auto& e = all[&ctx];
  if (!e.slots) {
    e.owner = ctx.weak_from_this();
    // An owner that was never set also counts as expired, so this flag is what tells a context
    // without a shared owner from one that is gone.
    e.shared = !e.owner.expired();
    e.slots = std::make_shared<AccountSlots>();
  }
  return e.slots;
}

// One generator per thread, because a shared one would need a lock. Use the reference at once: a
// coroutine may resume on another thread after a suspension.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 g{std::random_device{}()};
  return g;
}

// The socket security over a connected stream, and the greeting.
async::Task<ImapClient> set_up(const Context& ctx, stream::StreamPtr stream,
                               const ConnectionCandidate& c, bool strict_tls) {
  if (c.security == ConnectionSecurity::Tls) {
    // On port 993 no ALPN name is offered; for example, TLS on port 443 offers "imap", which lets
    // a server that shares the port between protocols pick the right one.
    const std::string alpn = c.port == 993 ? std::string() : kAlpn;
    AV_CO_TRY(stream, co_await net::tls_wrap(ctx, strict_tls, c.host, c.port, true, alpn,
                                             std::move(stream)));
  }
  auto client = std::make_unique<imap_proto::Client>(std::move(stream));
  // The server speaks first in IMAP, so the greeting has to be read before STARTTLS or any other
  // command is sent.
  auto greeting = co_await client->read_response();
  if (!greeting) {
    if (greeting.error().is(imap_proto::ImapError::Closed)) co_return fail("Failed to read greeting");
    co_return fail(std::move(greeting).error());
  }
  if (c.security == ConnectionSecurity::Starttls) {
    auto st = co_await client->starttls();
    if (!st) co_return fail(std::move(st).error().context("STARTTLS command failed"));
    // The bare stream is taken out of the client for the handshake. The client built on the
    // encrypted stream starts afresh, so nothing the server announced in plaintext is carried
    // over, and no second greeting is awaited because the server sends none after STARTTLS.
    AV_CO_TRY(auto plain, client->release_stream());
    const std::string no_alpn;
    auto tls = co_await net::tls_wrap(ctx, strict_tls, c.host, c.port, false, no_alpn,
                                      std::move(plain));
    if (!tls) co_return fail(std::move(tls).error().context("STARTTLS upgrade failed"));
    client = std::make_unique<imap_proto::Client>(std::move(*tls));
  }
  co_return ImapClient{std::move(client)};
}

}  // namespace

namespace {
// Atomic because it can be changed while connections are being set up on other threads.
// ImapClient::connect copies the value into each new direct stream, so a change does not reach
// streams that already have their limits.
std::atomic<int64_t> g_imap_io_timeout_ms{std::chrono::milliseconds(net::kIoTimeout).count()};
}

std::chrono::milliseconds imap_io_timeout() {
  return std::chrono::milliseconds(g_imap_io_timeout_ms.load());
}
void set_imap_io_timeout(std::chrono::milliseconds limit) { g_imap_io_timeout_ms = limit.count(); }

// Returns a copy made under the lock. The result is nullopt both before the first login and when
// the last login brought no ID.
std::optional<std::map<std::string, std::string>> imap_server_id(const Context& ctx,
                                                                 uint32_t transport_id) {
  auto s = slots_of(ctx);
  std::lock_guard g(s->id_lock);
  auto it = s->server_ids.find(transport_id);
  if (it == s->server_ids.end()) return std::nullopt;
  return it->second;
}

// Opens one candidate up to the greeting, without logging in. Through a proxy the host name itself
// is handed over and a single attempt is made; a direct connection resolves the name and races its
// addresses.
async::Task<ImapClient> ImapClient::connect(Context& ctx, std::optional<net::ProxyConfig> proxy,
                                            bool strict_tls, ConnectionCandidate c) {
  // Cached addresses are used only where a verified certificate would expose a wrong one. Plain
  // connections, and TLS with strict_tls off, go without them.
  const bool load_cache = strict_tls && c.security != ConnectionSecurity::Plain;
  if (proxy) {
    auto op = proxy->connect(ctx, c.host, c.port, load_cache, imap_io_timeout());
    AV_CO_TRY(auto s, co_await std::move(op));
    AV_CO_TRY(auto client, co_await set_up(ctx, std::move(s), c, strict_tls));
    AV_CO_CHECK(net::record_connection_success(ctx, kAlpn, c.host, c.port, c.host, unix_time_now()));
    co_return client;
  }
  AV_CO_TRY(auto addrs, co_await net::resolve_host_cached(ctx, c.host, c.port, kAlpn, load_cache));
  // Each address's attempt runs up to the greeting, so that a TLS failure on one address
  // lets the next go ahead.
  const bool cache_dns = c.security != ConnectionSecurity::Plain && strict_tls;
  auto steps = net::mail_attempt_steps<ImapClient>({ctx, "IMAP", kAlpn, c.host, c.port, cache_dns});
  // The lambda refers to ctx, c and strict_tls in this coroutine's frame, which stays alive
  // because the race is awaited before returning. The set_up it calls is the free function above,
  // not this member.
  steps.set_up = [&](std::unique_ptr<net::TimedStream> tcp,
                     asio::ip::tcp::endpoint) -> async::Task<ImapClient> {
    // The connection's inactivity limit (shortened by tests that stall a server).
    tcp->set_read_timeout(imap_io_timeout());
    // Both limits are set before the stream is moved into the logging wrapper, as tcp is empty
    // afterwards.
    tcp->set_write_timeout(imap_io_timeout());
    AV_CO_TRY(auto logged, net::LoggingStream::create(std::move(tcp), ctx.get_id(), ctx.events()));
    auto op = set_up(ctx, std::move(logged), c, strict_tls);
    co_return co_await std::move(op);
  };
  auto race = net::connect_race(std::move(addrs), std::move(steps));
  co_return co_await std::move(race);
}

Session::Session(std::unique_ptr<imap_proto::Client> inner, Capabilities caps,
                 uint32_t transport_id, async::InterruptChannel resync_request_sender)
    : inner_(std::move(inner)),
      caps_(std::move(caps)),
      transport_id_(transport_id),
      resync_(std::move(resync_request_sender)) {}

// Only gathers settings, with no network traffic; the object is ready for connect() afterwards. A
// proxy or entered security that cannot be loaded fails the whole construction.
Result<std::unique_ptr<Imap>> Imap::new_from_configured(
    Context& ctx, uint32_t transport_id, const ConfiguredLoginParamJson& param,
    async::InterruptChannel interrupt_receiver) {
  AV_TRY(auto proxy, net::ProxyConfig::load(ctx));
  auto imap = std::make_unique<Imap>();
  // The same rule as SMTP's, with the transport's own provider entry.
  imap->strict_tls = ConfiguredLoginParam::from_json(param).strict_tls(proxy.has_value());
  imap->proxy = std::move(proxy);
  imap->addr = param.addr;
  imap->login_candidates = param.imap;
  // With oauth2 set, connect() passes this to the token request instead of sending it with LOGIN.
  imap->password = param.imap_password;
  imap->oauth2 = param.oauth2;
  AV_TRY(imap->entered_security, entered_imap_security(ctx, transport_id));
  imap->transport_id = transport_id;
  imap->interrupt_receiver = std::move(interrupt_receiver);
  return imap;
}

// Makes one round over the candidates and returns the first session that logs in; repeating is up
// to the caller. A failed connection or login moves on to the next candidate, while a failed token
// request, CAPABILITY, ID or COMPRESS ends the call at once.
async::Task<Session> Imap::connect(Context& ctx, bool configuring) {
  using namespace std::chrono;
  // 1. The pause: the rest of the back-off, or the rate limit, whichever is longer.
  {
    const auto now = system_time_now();
    // If the clock was set back, the last attempt lies in the future; taking the earlier time
    // keeps the pause from growing beyond the back-off itself.
    const auto base = std::min(last_connect_attempt, now);
    auto start = now;
    // Guards the addition against overflow: a back-off that would pass the end of the clock's
    // range leaves start at now, which means no back-off pause.
    if (connect_backoff_ms <= static_cast<uint64_t>(duration_cast<milliseconds>(
                                  system_clock::time_point::max() - base).count()))
      start = base + milliseconds(connect_backoff_ms);
    auto wait = start > now ? duration_cast<nanoseconds>(start - now) : nanoseconds(0);
    wait = std::max(wait, connect_ratelimit.time_until_allowed());
    if (wait > nanoseconds(0)) {
      log_warn(ctx, "IMAP got rate limited, waiting for " +
                        format_duration_hms(static_cast<uint64_t>(duration_cast<seconds>(wait).count())) +
                        " until can connect.");
      auto timer_wait = [&]() -> awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, wait);
        // as_tuple turns the cancellation of the losing timer into a returned error code instead
        // of an exception.
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      };
      auto timer = timer_wait();
      auto interrupt = interrupt_receiver.receive();
      auto got = co_await async::race(std::move(timer), std::move(interrupt));
      // Index 1 is the interrupt, as it was given second. It ends the pause whether that came from
      // the back-off or from the rate limit.
      if (got.index() == 1)
        log_info(ctx, "Connecting to IMAP without waiting for ratelimit due to interrupt.");
    }
  }
  log_info(ctx, "Connecting to IMAP server.");
  set_connectivity_on_connect(connectivity, ctx);

  // 3. Back-off for the next call, before anything is tried.
  last_connect_attempt = system_time_now();
  // The old value is capped at 40 s, then a random half to whole of it is added. 2000 becomes 3000
  // to 4000, and 40000 or more becomes 60000 to 80000, so the pause stays at or below 80 s. The
  // random part keeps clients that lost the same server from returning together.
  connect_backoff_ms = std::min<uint64_t>(connect_backoff_ms, 40'000);
  {
    std::uniform_int_distribution<uint64_t> d(connect_backoff_ms / 2, connect_backoff_ms);
    const uint64_t add = d(rng());
    connect_backoff_ms = add > std::numeric_limits<uint64_t>::max() - connect_backoff_ms
                             ? std::numeric_limits<uint64_t>::max()
                             : connect_backoff_ms + add;
    // Without this floor a back-off of 0 would stay 0 forever, since half to whole of nothing is
    // added.
    connect_backoff_ms = std::max<uint64_t>(connect_backoff_ms, 2'000);
  }

  AV_CO_TRY(auto candidates, net::sort_candidates_by_history(ctx, login_candidates, kAlpn));
  // The caller gets the failure of the first candidate in the sorted order; later ones appear only
  // in the log.
  std::optional<Error> first_error;
  for (const auto& cand : candidates) {
    log_info(ctx, "IMAP trying to connect to " + candidate_text(cand.connection) + ".");
    auto connected = co_await ImapClient::connect(ctx, proxy, strict_tls, cand.connection);
    if (!connected) {
      Error e = std::move(connected).error().context("IMAP failed to connect");
      log_warn(ctx, e.to_string() + ".");
      if (!first_error) first_error = std::move(e);
      continue;
    }
    // Reset once the greeting has arrived, before the login. Rejected logins are therefore paced
    // by the rate limit, which counts established connections, and not by a growing back-off.
    connect_backoff_ms = 2'000;
    connect_ratelimit.note_sent();
    auto client = std::move(connected->client);

    // A secret goes over an unencrypted link only where the user chose plain security for
    // this server; LOGIN never where the server announced LOGINDISABLED.
    const bool encrypted = cand.connection.security != ConnectionSecurity::Plain;
    // LOGINDISABLED forbids only the LOGIN command, so it is not held against an account that uses
    // XOAUTH2.
    auto allowed = net::check_password_login(encrypted, entered_security,
                                             !oauth2 && client->has_capability("LOGINDISABLED"));
    if (!allowed) {
      client.reset();
      Error e = std::move(allowed).error().context("IMAP failed to login");
      log_warn(ctx, e.to_string() + ".");
      if (!first_error) first_error = std::move(e);
      continue;
    }

    Result<void> login;
    if (oauth2) {
      log_info(ctx, "Logging into IMAP server with OAuth 2.");
      auto token = co_await net::oauth2_get_access_token(ctx, addr, password, true);
      // The token belongs to the account and not to the candidate, so a failure here ends the call
      // instead of trying the next server.
      if (!token) co_return fail(std::move(token).error());
      if (!*token) co_return fail("IMAP could not get OAUTH token");
      login = co_await client->authenticate_xoauth2(cand.user, **token);
    } else {
      log_info(ctx, "Logging into IMAP server with LOGIN.");
      login = co_await client->login(cand.user, password);
    }

    if (!login) {
      client.reset();  // the connection is given up
      // Stopping the loop cuts the login short (the stream reports the cancelled read as an
      // error): that is no failed login to tell anyone of, and the task ends as cancelled.
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
      const Error& err = login.error();
      const std::string message =
          stock_replace1(stock_translated(ctx, StockMessage::CannotLogin), cand.user);
      log_warn(ctx, "IMAP failed to login: " + err.to_string() + ".");
      if (!first_error) first_error = Error(message + " (" + err.to_string() + ")");
      auto slots = slots_of(ctx);
      // Held from reading NotifyAboutWrongPw until it is cleared, so that two transports of one
      // account failing at the same moment do not both add the message. No co_await may be put
      // into this block.
      std::unique_lock g(slots->wrong_pw);
      // Only the outermost error text is searched, in lower case: one containing
      // "[AUTHENTICATIONFAILED]" counts, a dropped connection does not and clears the memory of an
      // earlier failure.
      const bool auth = text::ascii_lower(err.outermost()).find("authentication") != std::string::npos;
      if (!auth) {
        auth_failed_before = false;
      } else if (auth_failed_before && !configuring) {
        // Reached at the second authentication failure in a row outside configuration. The two may
        // come from one call: with two candidates that both reject the password, the first sets
        // the flag and the second notifies.
        AV_CO_TRY(bool notify, ctx.get_config_bool(Config::NotifyAboutWrongPw));
        if (notify) {
          Message msg = Message::new_text(message);
          auto added = add_device_msg_with_importance(ctx, std::nullopt, &msg, true);
          // When the message could not be added, the setting stays as it is, so a later failure
          // tries again.
          if (!added) {
            log_warn(ctx, "Failed to add device message: " + added.error().to_string() + ".");
          } else {
            (void)log_err(ctx, ctx.set_config(Config::NotifyAboutWrongPw, std::nullopt));
          }
        }
      } else {
        // The first failure in a row, or one during configuration, is only remembered.
        auth_failed_before = true;
      }
      continue;
    }

    // Servers that announce the logged-in capabilities with the login's completion are not
    // asked again: one round trip less on every connection.
    std::vector<std::string> caps;
    if (client->capabilities_after_login()) {
      caps = client->capabilities();
    } else {
      auto asked = co_await client->capability();
      if (!asked) co_return fail(std::move(asked).error().context("CAPABILITY command error"));
      caps = std::move(*asked);
    }
    // Compares whole names with exact case, so "COMPRESS=DEFLATE" is not found by asking for
    // "COMPRESS".
    auto has = [&](std::string_view n) {
      for (const auto& c : caps)
        if (c == n) return true;
      return false;
    };
    Capabilities capabilities;
    // ID is sent only to servers that announce it; for others server_id stays nullopt.
    if (has("ID")) {
      std::vector<std::pair<std::string, std::string>> fields{{"name", "Avelin"}};
      AV_CO_TRY(capabilities.server_id, co_await client->id(fields));
    }
    capabilities.can_idle = has("IDLE");
    capabilities.can_move = has("MOVE");
    capabilities.can_check_quota = has("QUOTA");
    capabilities.can_condstore = has("CONDSTORE");
    capabilities.can_metadata = has("METADATA");
    capabilities.can_compress = has("COMPRESS=DEFLATE");
    capabilities.can_push = has("XORVANEPUSH");
    capabilities.is_brisko = has("XBRISKO");
    if (capabilities.can_compress) {
      log_info(ctx, "Enabling IMAP compression.");
      // Comes after the other set-up commands because from here on both directions are compressed.
      auto z = co_await client->compress_deflate();
      if (!z) co_return fail(std::move(z).error().context("Failed to enable IMAP compression"));
    }
    // Copied before capabilities is moved into the session, since the account slot needs it too.
    auto server_id = capabilities.server_id;
    Session session(std::move(client), std::move(capabilities), transport_id,
                    resync_request_sender);
    {
      auto slots = slots_of(ctx);
      std::lock_guard g(slots->id_lock);
      // Replaces the entry even with nullopt, so an ID from an earlier server does not linger.
      slots->server_ids[transport_id] = std::move(server_id);
    }
    // A successful login breaks the row of failures; the next wrong password counts as the first
    // again.
    auth_failed_before = false;
    ctx.emit_event(event::ImapConnected{"IMAP-LOGIN as " + cand.user});
    set_connectivity_preparing(connectivity, ctx);
    log_info(ctx, "Successfully logged into IMAP server.");
    co_return session;
  }
  if (first_error) co_return fail(std::move(*first_error));
  // Reached only with an empty candidate list, because each path that continues the loop has
  // stored an error.
  co_return fail("No IMAP connection candidates provided");
}

// Stands in for IDLE by waiting up to 60 s or until an interrupt. It talks to no server and
// returns no reason for waking. The folder name is taken by value, so it lives in the coroutine's
// frame, and only the log uses it.
awaitable<void> Imap::fake_idle(const Context& ctx, std::string folder) {
  const auto start = system_time_now();
  log_info(ctx, "IMAP-fake-IDLEing folder=" + folder);
  auto timer_wait = [&]() -> awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(60));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  // An interrupt that is already queued ends the wait before a timer is started.
  std::optional<bool> pending = interrupt_receiver.try_receive();
  bool interrupted = pending.has_value();
  if (!interrupted) {
    auto interrupt = interrupt_receiver.receive();
    auto timer = timer_wait();
    auto got = co_await async::race(std::move(interrupt), std::move(timer));
    // The interrupt is given first here, so index 0 means interrupted, the reverse of the race in
    // connect().
    interrupted = got.index() == 0;
  }
  log_info(ctx, interrupted ? "Fake IDLE interrupted." : "Fake IDLE finished.");
  const auto now = system_time_now();
  // The wall clock can step back during the wait; the duration is then logged as 0 instead of a
  // negative number.
  const auto ms = now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(ms) / 1000.0);
  log_info(ctx, std::string("IMAP-fake-IDLE done after ") + buf + "s");
}

}  // namespace avelin
