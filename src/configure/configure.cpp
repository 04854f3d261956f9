/*
 * Runs one configuration attempt as a chain of nested coroutines. The outermost stops I/O; the
 * next takes the ongoing slot and races the work against a stop signal; the work finds the
 * servers, tries SMTP and IMAP side by side, and writes the transport only once both logins have
 * succeeded. Progress numbers mark the way along that path, and a run that fails or is cancelled
 * in the race ends with 0 and a text.
 */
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
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "net/proxy_config.hpp"
#include "scheduler/scheduler.hpp"
#include "smtp/smtp.hpp"
#include "stock_str/stock_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

void progress(const Context& ctx, event::Progress value, std::optional<std::string> comment = std::nullopt) {
  ctx.emit_event(event::ConfigureProgress{value, std::move(comment)});
}

// The IMAP login check through the account's own IMAP client (proxy, OAuth 2, pacing and
// connection history as in the loops), without a wrong-password device message. The caller
// holds the session until the transport is about to be saved.
async::Task<Session> imap_check(Context& ctx, const ConfiguredLoginParam& c, bool strict_tls,
                                Socket entered_security) {
  async::InterruptChannel interrupts;  // nothing interrupts the check
  AV_CO_TRY(auto imap, Imap::new_from_configured(ctx, 0, c.to_json(), std::move(interrupts)));
  // The parameters being tried decide, not the account's present transport.
  imap->strict_tls = strict_tls;
  imap->entered_security = entered_security;
  auto connecting = imap->connect(ctx, true);
  co_return co_await std::move(connecting);
}

// Takes its parameters by value because it runs as a spawned task beside the caller; only `ctx` is
// a reference and must outlive the task.
async::Task<void> smtp_check(Context& ctx, std::vector<ConfiguredServerLoginParam> servers,
                             std::string password, std::optional<ProxyConfig> proxy,
                             std::string addr, bool strict_tls, bool oauth2,
                             Socket entered_security) {
  Smtp smtp;
  auto connecting =
      smtp.connect(ctx, servers, password, proxy, addr, strict_tls, oauth2, entered_security);
  // The result is held back so that the disconnect happens after a failed login as well as after a
  // good one.
  auto r = co_await std::move(connecting);
  smtp.disconnect();
  co_return r;
}

// Wraps a plain call in a task so that `configure_steps` can spawn it at the start and join it
// near the end.
async::Task<void> device_messages_task(Context& ctx) {
  co_return add_configure_device_messages(ctx);
}

// Called only when a primary address exists and the entered address has no transport yet. Each
// option must read exactly as the text it is compared with, so an option without any value, which
// becomes an empty string here, is refused too.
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
  // Counted before the new transport is added: with a limit of 5, four stored ones pass and five
  // are refused.
  if (n >= kMaxTransports)
    return fail("You have reached the maximum number of relays (" +
                std::to_string(kMaxTransports) + ").");
  return ok();
}

// Runs after the transport has been saved. A default that cannot be stored fails the
// configuration, while a hint that cannot be added is only logged. A null provider is a success
// with nothing to do.
Result<void> apply_provider_settings(Context& ctx, const Provider* provider) {
  if (!provider) return ok();
  if (provider->config_defaults) {
    for (const auto& d : *provider->config_defaults) {
      // A value already stored wins, so configuring again does not overwrite it.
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
  // Decided once, with the proxy taken into account, so that both login checks use the same
  // strictness.
  const bool strict = c.strict_tls(proxy);
  progress(ctx, 550);
  // The password goes over a plain link only where the user typed plain security.
  auto smtp = async::spawn(smtp_check(ctx, c.smtp, c.smtp_password, proxy_config, c.addr, strict,
                                      c.oauth2, entered.smtp.security));
  progress(ctx, 600);
  auto imap_checking = imap_check(ctx, c, strict, entered.imap.security);
  auto imap = co_await std::move(imap_checking);
  // The SMTP result is looked at only after this, so when both logins fail the IMAP error is the
  // one reported.
  if (!imap) co_return fail(imap_connect_error_text(ctx, imap.error()));
  progress(ctx, 850);
  auto smtp_joined = smtp.join();
  AV_CO_CHECK(co_await std::move(smtp_joined));
  progress(ctx, 900);
  AV_CO_TRY(bool configured, is_configured(ctx));
  // Only for an account that is not configured yet; a later transport leaves both values alone.
  // The "0" written here is also what `relay_gate` asks for when another relay is added.
  if (!configured) {
    AV_CO_CHECK(ctx.sql.set_raw_config("mvbox_move", "0"));
    AV_CO_CHECK(ctx.sql.set_raw_config("only_fetch_mvbox", std::nullopt));
  }
  {
    // Moved into this inner scope so that the session is destroyed at its closing brace, before
    // the transport is saved.
    Session closing = std::move(*imap);  // logged in is enough: no folder is selected
  }
  progress(ctx, 910);
  const int64_t now = unix_time_now();
  // The save comes before the sync, so a failed save tells the other devices nothing. The same
  // `now` goes into the transport and into the configured timestamp.
  AV_CO_CHECK(save_transport(ctx, entered, c.to_json(), now));
  AV_CO_CHECK(send_transports_sync(ctx));
  AV_CO_CHECK(ctx.set_config(Config::ConfiguredTimestamp, std::to_string(now)));
  progress(ctx, 920);
  AV_CO_CHECK(ctx.set_config(Config::FetchedExistingMsgs, "0"));
  ctx.scheduler().interrupt_inbox();
  progress(ctx, 940);
  // An error from the device messages surfaces only here: the transport is already saved by then,
  // but the configured flag below is not set.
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
    // The comparison is exact and relies on the caller having normalised the address. A known
    // address skips the gate, so an existing transport can be reconfigured even when the limit is
    // reached.
    AV_CO_TRY(bool known, ctx.sql.exists("SELECT COUNT(*) FROM transports WHERE addr=?",
                                         {entered.addr}));
    // Checked before progress 1, so a refused relay reports nothing but the final 0.
    if (!known) AV_CO_CHECK(relay_gate(ctx));
  }
  progress(ctx, 1);
  auto steps = configure_steps(ctx, entered);
  auto done = co_await std::move(steps);
  if (!done) {
    // The failed steps return no parameters, so they are built a second time just for the log; if
    // that fails too, the log line says "error" in their place.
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

// Searches the lower-cased error chain for signs of a failed name lookup: "Could not resolve host"
// matches "could not resolve" and gives the stock text. Any other chain is returned with its case
// untouched.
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

// The two refusals come before the slot is taken, so they have nothing to release, and they report
// no progress. From there to `free_ongoing` an error of the work stays inside `raced` instead of
// returning early, which would leave the slot taken.
async::Task<void> add_or_update_transport(Context& ctx, EnteredLoginParam& entered) {
  if (ctx.scheduler().is_started()) co_return fail("cannot configure, already running");
  if (!ctx.sql.is_open()) co_return fail("cannot configure, database not opened.");
  entered.addr = normalize_address(entered.addr);
  AV_CO_TRY(auto stop, ctx.alloc_ongoing());
  auto work = configure(ctx, entered);
  auto stopped = stop->stopped();
  auto raced = co_await async::race(std::move(work), std::move(stopped));
  ctx.free_ongoing();
  // Index 0 means the work finished first, with success or an error; otherwise the stop signal
  // won.
  Result<void> r = raced.index() == 0 ? std::move(std::get<0>(raced)) : fail("Canceled");
  if (!r) {
    const std::string text =
        stock_replace1(stock_translated(ctx, StockMessage::ConfigurationFailed), r.error().to_string());
    progress(ctx, 0, text);
    co_return r;
  }
  // 1000 is reported only once the entered settings are stored.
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
  // After a failed first attempt I/O stays stopped, as it does when the run failed and the
  // configured state cannot be read.
  if (r || (configured && *configured)) {
    auto starting = ctx.start_io();
    co_await std::move(starting);
  }
  co_return r;
}

}  // namespace avelin
