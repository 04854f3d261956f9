#include "configure/configure.hpp"

#include <algorithm>

#include "async/task.hpp"
#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "configure/device_messages.hpp"
#include "configure/discovery.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/ongoing_stop.hpp"
#include "events/events.hpp"
#include "imap-proto/client.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "net/connect.hpp"
#include "net/proxy_config.hpp"
#include "net/tls.hpp"
#include "scheduler/scheduler.hpp"
#include "smtp/smtp.hpp"
#include "stock_str/stock_context.hpp"
#include "tools/time_tools.hpp"

// g++ 12 misreads asio's coroutine frame allocation as a mismatched new and delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace avelin {

namespace {

void progress(const Context& ctx, event::Progress value, std::optional<std::string> comment = std::nullopt) {
  ctx.emit_event(event::ConfigureProgress{value, std::move(comment)});
}

// Interim IMAP login check on the protocol library directly, until the IMAP client of the
// account offers connect and login: one candidate after the other, as ordered by history.
net::Task<void> imap_login_check(Context& ctx, const ConfiguredLoginParam& c, bool strict_tls,
                                 bool proxy) {
  if (proxy) co_return fail("Connecting through a proxy is not supported yet");
  if (c.oauth2) co_return fail("IMAP OAuth 2 login is not supported yet");
  AV_CO_TRY(auto sorted, sort_candidates_by_history(ctx, "imap", c.imap));
  std::optional<Error> first;
  for (const auto& s : sorted) {
    const auto& cand = s.connection;
    log_info(ctx, "IMAP trying to connect to " + cand.host + ":" + std::to_string(cand.port) +
                      ":" + std::string(connection_security_text(cand.security)) + ".");
    auto attempt = [&]() -> net::Task<void> {
      const bool load_cache = cand.security != ConnectionSecurity::Plain && strict_tls;
      std::string host = cand.host;
      AV_CO_TRY(auto tcp, co_await net::tcp_connect_staggered(ctx, host, cand.port, load_cache));
      stream::StreamPtr stream = std::move(tcp);
      if (cand.security == ConnectionSecurity::Tls) {
        std::string h = cand.host, alpn = "imap";
        AV_CO_TRY(stream, co_await net::tls_wrap(ctx, strict_tls, h, cand.port, true, alpn,
                                                 std::move(stream)));
      }
      imap_proto::Client client(std::move(stream));
      AV_CO_CHECK(co_await client.read_response());
      if (cand.security == ConnectionSecurity::Starttls) {
        AV_CO_CHECK(co_await client.starttls());
        AV_CO_TRY(auto plain, client.release_stream());
        std::string h = cand.host, alpn;
        AV_CO_TRY(auto tls, co_await net::tls_wrap(ctx, strict_tls, h, cand.port, false, alpn,
                                                   std::move(plain)));
        imap_proto::Client upgraded(std::move(tls));
        AV_CO_CHECK(co_await upgraded.login(s.user, c.imap_password));
        (void)co_await upgraded.logout();
        co_return ok();
      }
      AV_CO_CHECK(co_await client.login(s.user, c.imap_password));
      (void)co_await client.logout();
      co_return ok();
    };
    auto attempted = attempt();
    auto r = co_await std::move(attempted);
    if (r) {
      ctx.emit_event(event::ImapConnected{"IMAP-LOGIN as " + s.user + " ok"});
      co_return ok();
    }
    log_warn(ctx, "IMAP failed to connect and authenticate: " + r.error().to_string() + ".");
    if (!first) first = r.error();
  }
  if (!first) co_return fail("No IMAP connection candidates provided");
  co_return fail(std::move(*first));
}

net::Task<void> smtp_check(Context& ctx, std::vector<ConfiguredServerLoginParam> servers,
                           std::string password, std::optional<ProxyConfig> proxy, std::string addr,
                           bool strict_tls, bool oauth2, Socket entered_security) {
  Smtp smtp;
  auto connecting =
      smtp.connect(ctx, servers, password, proxy, addr, strict_tls, oauth2, entered_security);
  auto r = co_await std::move(connecting);
  smtp.disconnect();
  co_return r;
}

async::Task<void> device_messages_task(Context& ctx) {
  co_return add_configure_device_messages(ctx);
}

Result<void> relay_gate(const Context& ctx) {
  auto option = [&](Config key) -> Result<std::string> {
    AV_TRY(auto v, ctx.get_config(key));
    return v.value_or("");
  };
  AV_TRY(std::string mvbox, option(Config::MvboxMove));
  if (mvbox != "0")
    return fail("To use additional relays, disable the legacy option \"Settings / Advanced / "
                "Move automatically to Avelin Folder\".");
  AV_TRY(std::string only, option(Config::OnlyFetchMvbox));
  if (only != "0")
    return fail("To use additional relays, disable the legacy option \"Settings / Advanced / "
                "Only Fetch from Avelin Folder\".");
  AV_TRY(std::string show, option(Config::ShowEmails));
  if (show != "2")
    return fail("To use additional relays, set the legacy option \"Settings / Advanced / Show "
                "Classic Emails\" to \"All\".");
  AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(*) FROM transports"));
  if (n >= kMaxTransports)
    return fail("You have reached the maximum number of relays (" +
                std::to_string(kMaxTransports) + ").");
  return ok();
}

Result<void> apply_provider_settings(Context& ctx, const Provider* provider) {
  if (!provider) return ok();
  if (provider->config_defaults) {
    for (const auto& d : *provider->config_defaults) {
      AV_TRY(bool stored, ctx.is_config_stored(d.key));
      const std::string shown = std::string(config_key_name(d.key)) + "=" + d.value;
      if (stored) {
        log_info(ctx, "skip already set config_defaults " + shown);
        continue;
      }
      log_info(ctx, "apply config_defaults " + shown);
      AV_CHECK(ctx.set_config_internal(d.key, d.value, true));
    }
  }
  if (!provider->after_login_hint.empty()) {
    Message m = Message::new_text(provider->after_login_hint);
    if (!add_device_msg(ctx, std::string("core-provider-info"), &m))
      log_warn(ctx, "cannot add after_login_hint as core-provider-info");
  }
  return ok();
}

// Steps from the device messages to the saved transport: an error here is logged with both
// parameter sets before it is returned.
async::Task<ConfiguredLoginParam> configure_steps(Context& ctx, const EnteredLoginParam& entered) {
  auto device_messages = async::spawn(device_messages_task(ctx));
  auto discovery = build_configured_param(ctx, entered);
  AV_CO_TRY(ConfiguredLoginParam c, co_await std::move(discovery));
  AV_CO_TRY(auto proxy_config, net::ProxyConfig::load(ctx));
  const bool proxy = proxy_config.has_value();
  const bool strict = c.strict_tls(proxy);
  progress(ctx, 550);
  // The password goes over a plain link only where the user typed plain security.
  auto smtp = async::spawn(smtp_check(ctx, c.smtp, c.smtp_password, proxy_config, c.addr, strict,
                                      c.oauth2, entered.smtp.security));
  progress(ctx, 600);
  auto imap_check = imap_login_check(ctx, c, strict, proxy);
  auto imap = co_await std::move(imap_check);
  if (!imap) co_return fail(imap_connect_error_text(ctx, imap.error()));
  progress(ctx, 850);
  auto smtp_joined = smtp.join();
  AV_CO_CHECK(co_await std::move(smtp_joined));
  progress(ctx, 900);
  AV_CO_TRY(bool configured, is_configured(ctx));
  if (!configured) {
    AV_CO_CHECK(ctx.sql.set_raw_config("mvbox_move", "0"));
    AV_CO_CHECK(ctx.sql.set_raw_config("only_fetch_mvbox", std::nullopt));
  }
  progress(ctx, 910);
  const int64_t now = unix_time_now();
  AV_CO_CHECK(save_transport(ctx, entered, c.to_json(), now));
  AV_CO_CHECK(send_transports_sync(ctx));
  AV_CO_CHECK(ctx.set_config(Config::ConfiguredTimestamp, std::to_string(now)));
  progress(ctx, 920);
  AV_CO_CHECK(ctx.set_config(Config::FetchedExistingMsgs, "0"));
  ctx.scheduler().interrupt_inbox();
  progress(ctx, 940);
  auto messages_joined = device_messages.join();
  AV_CO_CHECK(co_await std::move(messages_joined));
  AV_CO_CHECK(ctx.sql.set_raw_config_bool("configured", true));
  ctx.emit_event(event::AccountsItemChanged{});
  co_return c;
}

async::Task<void> configure(Context& ctx, const EnteredLoginParam& entered) {
  log_info(ctx, "Configure ...");
  AV_CO_TRY(auto primary, ctx.get_config(Config::ConfiguredAddr));
  if (primary) {
    AV_CO_TRY(bool known, ctx.sql.exists("SELECT COUNT(*) FROM transports WHERE addr=?",
                                         {entered.addr}));
    if (!known) AV_CO_CHECK(relay_gate(ctx));
  }
  progress(ctx, 1);
  auto steps = configure_steps(ctx, entered);
  auto done = co_await std::move(steps);
  if (!done) {
    auto rebuild = build_configured_param(ctx, entered);
    auto again = co_await std::move(rebuild);
    const std::string used = again ? configured_login_param_text(*again) : "error";
    log_warn(ctx, "configure failed: Entered params: " + entered_login_param_text(entered) +
                      ". Used params: " + used + ". Error: " + std::string(done.error().outermost()) + ".");
    co_return fail(std::move(done).error());
  }
  AV_CO_CHECK(ctx.set_config(Config::NotifyAboutWrongPw, "1"));
  co_return apply_provider_settings(ctx, done->provider);
}

}  // namespace

std::string imap_connect_error_text(const Context& ctx, const Error& error) {
  const std::string chain = error.to_string();
  const std::string lower = text::ascii_lower(chain);
  for (std::string_view needle :
       {"could not resolve", "connection attempts", "temporary failure in name resolution",
        "name or service not known", "failed to lookup address information",
        "could not find dns resolutions"})
    if (lower.find(needle) != std::string::npos)
      return stock_translated(ctx, StockMessage::ServerNotFound);
  return chain;
}

async::Task<void> add_or_update_transport(Context& ctx, EnteredLoginParam& entered) {
  if (ctx.scheduler().is_started()) co_return fail("cannot configure, already running");
  if (!ctx.sql.is_open()) co_return fail("cannot configure, database not opened.");
  entered.addr = normalize_address(entered.addr);
  AV_CO_TRY(auto stop, ctx.alloc_ongoing());
  auto work = configure(ctx, entered);
  auto stopped = stop->stopped();
  auto raced = co_await async::race(std::move(work), std::move(stopped));
  ctx.free_ongoing();
  Result<void> r = raced.index() == 0 ? std::move(std::get<0>(raced)) : fail("Canceled");
  if (!r) {
    const std::string text =
        stock_replace1(stock_translated(ctx, StockMessage::ConfigurationFailed), r.error().to_string());
    progress(ctx, 0, text);
    co_return r;
  }
  AV_CO_CHECK(entered.save(ctx));
  progress(ctx, 1000);
  co_return ok();
}

async::Task<void> add_or_update_transport_with_io_restart(Context& ctx, EnteredLoginParam& entered) {
  auto stopping = ctx.stop_io();
  co_await std::move(stopping);
  auto run = add_or_update_transport(ctx, entered);
  auto r = co_await std::move(run);
  auto configured = is_configured(ctx);
  if (r || (configured && *configured)) {
    auto starting = ctx.start_io();
    co_await std::move(starting);
  }
  co_return r;
}

}  // namespace avelin
