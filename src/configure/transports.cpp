#include "configure/transports.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "log/log.hpp"
#include "net/connect.hpp"
#include "scheduler/scheduler.hpp"
#include "sync/sync.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

constexpr std::string_view kPrimarySwitchError =
    "Not sent: the account's primary address was changed before the message went out. "
    "Please send it again.";

Result<ConfiguredTransport> transport_row(const Row& r) {
  AV_TRY(uint32_t id, r.get<uint32_t>(0));
  AV_TRY(std::string json, r.get<std::string>(1));
  AV_TRY(auto param, ConfiguredLoginParam::from_json(json));
  return ConfiguredTransport{id, std::move(param)};
}

}  // namespace

Result<bool> is_configured(const Context& ctx) {
  return ctx.config().is_configured();
}

Result<void> save_transport(Context& ctx, const EnteredLoginParam& entered,
                            const ConfiguredLoginParamJson& configured, int64_t add_timestamp) {
  const std::string addr = normalize_address(configured.addr);
  AV_TRY(auto primary, ctx.get_config(Config::ConfiguredAddr));
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param, add_timestamp) "
      "VALUES (?, ?, ?, ?) ON CONFLICT (addr) DO UPDATE SET "
      "entered_param=excluded.entered_param, configured_param=excluded.configured_param, "
      "add_timestamp=excluded.add_timestamp",
      {addr, to_json_string(entered), to_json_string(configured), add_timestamp}));
  if (!primary) AV_CHECK(ctx.sql.set_raw_config(config_key_name(Config::ConfiguredAddr), addr));
  return ok();
}

Result<std::optional<ConfiguredTransport>> load_configured_transport(const Context& ctx) {
  AV_TRY(auto addr, ctx.get_config(Config::ConfiguredAddr));
  if (!addr) return std::optional<ConfiguredTransport>();
  // Rows hold the normalised address; the setting may have been written in another form.
  AV_TRY(auto row, ctx.sql.query_optional_row("SELECT id, configured_param FROM transports "
                                              "WHERE addr=?",
                                              {normalize_address(*addr)}, transport_row));
  if (!row) return fail("Self address " + *addr + " doesn't have a corresponding transport");
  return row;
}

Result<std::vector<ConfiguredTransport>> load_all_transports(const Context& ctx) {
  return ctx.sql.query_list("SELECT id, configured_param FROM transports", {}, transport_row);
}

namespace {

Result<std::optional<EnteredLoginParam>> entered_of(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto json, ctx.sql.query_value<std::string>(
                        "SELECT entered_param FROM transports WHERE id=?", {transport_id}));
  if (!json) return std::nullopt;
  auto entered = parse_entered_login_param(*json);
  if (!entered) return std::nullopt;
  return std::optional(std::move(*entered));
}

}  // namespace

Result<Socket> entered_imap_security(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto entered, entered_of(ctx, transport_id));
  return entered ? entered->imap.security : Socket::Automatic;
}

Result<Socket> entered_smtp_security(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto entered, entered_of(ctx, transport_id));
  return entered ? entered->smtp.security : Socket::Automatic;
}

Result<void> delete_transport(Context& ctx, std::string_view addr) {
  const int64_t now = unix_time_now();
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    AV_TRY(std::string primary,
           c.query_row("SELECT value FROM config WHERE keyname='configured_addr'", {},
                       [](const Row& r) { return r.get<std::string>(0); }));
    if (primary == addr) return fail("Cannot delete primary transport");
    AV_TRY(auto deleted,
           c.query_row("DELETE FROM transports WHERE addr=? RETURNING id, add_timestamp", {addr},
                       [](const Row& r) -> Result<std::pair<uint32_t, int64_t>> {
                         AV_TRY(uint32_t id, r.get<uint32_t>(0));
                         AV_TRY(int64_t ts, r.get<int64_t>(1));
                         return std::pair(id, ts);
                       }));
    AV_CHECK(c.execute("DELETE FROM imap WHERE transport_id=?", {deleted.first}));
    AV_CHECK(c.execute("DELETE FROM imap_sync WHERE transport_id=?", {deleted.first}));
    AV_CHECK(c.execute(
        "INSERT INTO removed_transports (addr, remove_timestamp) VALUES (?, ?) "
        "ON CONFLICT (addr) DO UPDATE SET remove_timestamp=excluded.remove_timestamp",
        {addr, std::max(now, deleted.second)}));
    return ok();
  }));
  return send_transports_sync(ctx);
}

Result<void> set_primary_transport(Context& ctx, std::string_view addr) {
  // Messages still queued are not sent from the new address; they are marked failed, so
  // the user sees it and can resend, instead of staying pending for ever.
  using Affected = std::vector<std::pair<ChatId, MsgId>>;
  auto body = [&](Connection& c) -> Result<Affected> {
    AV_TRY(auto n, c.query_value<int64_t>("SELECT COUNT(*) FROM transports WHERE addr=?", {addr}));
    if (n.value_or(0) == 0) return fail("Address does not belong to any transport.");
    AV_CHECK(c.execute("UPDATE config SET value=? WHERE keyname='configured_addr'", {addr}));
    AV_TRY(auto affected,
           c.query_list("SELECT m.chat_id, m.id FROM msgs m WHERE m.state=20 AND m.id IN "
                        "(SELECT msg_id FROM smtp) ORDER BY m.id",
                        {}, [](const Row& r) -> Result<std::pair<ChatId, MsgId>> {
                          AV_TRY(auto chat, r.get<ChatId>(0));
                          AV_TRY(auto msg, r.get<MsgId>(1));
                          return std::pair<ChatId, MsgId>(chat, msg);
                        }));
    AV_CHECK(c.execute(
        "UPDATE msgs SET state=24, error=? WHERE state=20 AND id IN (SELECT msg_id FROM smtp)",
        {kPrimarySwitchError}));
    AV_CHECK(c.execute("DELETE FROM smtp"));
    AV_CHECK(c.execute("DELETE FROM imap_send"));
    return affected;
  };
  AV_TRY(Affected failed, ctx.sql.transaction(body));
  // The update went past the configuration cache.
  ctx.sql.drop_cached_config(config_key_name(Config::ConfiguredAddr));
  for (auto [chat, msg] : failed) {
    log_warn(ctx, "Msg#" + std::to_string(id_value(msg)) + ": " + std::string(kPrimarySwitchError));
    ctx.emit_event(event::MsgFailed{chat, msg});
  }
  if (!failed.empty()) ctx.emit_event(event::ChatlistChanged{});
  return ok();
}

Result<void> send_transports_sync(Context& ctx) {
  log_info(ctx, "Sending transport synchronization message.");
  AV_TRY(auto transports,
         ctx.sql.query_list("SELECT entered_param, configured_param, add_timestamp FROM "
                            "transports WHERE id>1",
                            {}, [](const Row& r) -> Result<TransportData> {
                              AV_TRY(std::string entered, r.get<std::string>(0));
                              AV_TRY(std::string configured, r.get<std::string>(1));
                              TransportData d;
                              AV_TRY(d.entered, parse_entered_login_param(entered));
                              AV_TRY(d.configured, parse_configured_login_param(configured));
                              AV_TRY(d.timestamp, r.get<int64_t>(2));
                              return d;
                            }));
  AV_TRY(auto removed,
         ctx.sql.query_list("SELECT addr, remove_timestamp FROM removed_transports", {},
                            [](const Row& r) -> Result<RemovedTransportData> {
                              RemovedTransportData d;
                              AV_TRY(d.addr, r.get<std::string>(0));
                              AV_TRY(d.timestamp, r.get<int64_t>(1));
                              return d;
                            }));
  boost::json::array ts, rs;
  for (const auto& t : transports)
    ts.push_back(transport_data_json(t));
  for (const auto& r : removed)
    rs.push_back(removed_transport_data_json(r));
  AV_CHECK(insert_sync_item(ctx, sync_data::Transports{std::move(ts), std::move(rs)}));
  ctx.scheduler().interrupt_inbox();
  return ok();
}

Result<void> apply_transports_sync(Context& ctx, const std::vector<TransportData>& transports,
                                   const std::vector<RemovedTransportData>& removed) {
  for (const auto& t : transports)
    AV_CHECK(save_transport(ctx, t.entered, t.configured, t.timestamp));
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    for (const auto& r : removed) {
      AV_CHECK(c.execute("DELETE FROM transports WHERE addr=? AND add_timestamp<=?",
                         {r.addr, r.timestamp}));
      AV_CHECK(c.execute(
          "INSERT INTO removed_transports (addr, remove_timestamp) VALUES (?, ?) "
          "ON CONFLICT (addr) DO UPDATE SET remove_timestamp=excluded.remove_timestamp "
          "WHERE excluded.remove_timestamp>remove_timestamp",
          {r.addr, r.timestamp}));
    }
    return ok();
  }));
  ctx.emit_event(event::TransportsModified{});
  return ok();
}

namespace {

Result<void> check_own_device(const SyncOrigin& origin) {
  if (!origin.encrypted) return fail("Sync items are not encrypted.");
  if (!origin.signed_by_own_key) return fail("Sync items not signed by an own key.");
  return ok();
}

}  // namespace

Result<void> apply_transports_sync_item(Context& ctx, std::string_view item_json) {
  AV_TRY(auto v, parse_json_strict(item_json));
  if (!v.is_object()) return fail("Transports sync item is not a JSON object");
  const auto& o = v.get_object();
  auto list = [&](std::string_view name) -> Result<const boost::json::array*> {
    const auto* m = o.if_contains(name);
    if (!m) return fail("missing member " + std::string(name) + " of the transports item");
    if (!m->is_array()) return fail("member " + std::string(name) + " is not an array");
    return &m->get_array();
  };
  AV_TRY(const boost::json::array* ts, list("transports"));
  AV_TRY(const boost::json::array* rs, list("removed_transports"));
  std::vector<TransportData> transports;
  for (const auto& t : *ts) {
    AV_TRY(auto d, transport_data_from_json(t));
    transports.push_back(std::move(d));
  }
  std::vector<RemovedTransportData> removed;
  for (const auto& r : *rs) {
    AV_TRY(auto d, removed_transport_data_from_json(r));
    removed.push_back(std::move(d));
  }
  return apply_transports_sync(ctx, transports, removed);
}

Result<bool> adopt_sync_sender_as_primary(Context& ctx, const SyncOrigin& origin) {
  if (auto own = check_own_device(origin); !own) {
    log_warn(ctx, own.error().to_string());
    return false;
  }
  const std::string_view addr = origin.from_addr;
  AV_TRY(bool changed, ctx.sql.transaction([&](Connection& c) -> Result<bool> {
    AV_TRY(auto n, c.query_value<int64_t>("SELECT COUNT(*) FROM transports WHERE addr=?", {addr}));
    if (n.value_or(0) == 0) {
      log_warn(ctx, "Received sync message from unknown address " + std::string(addr));
      return false;
    }
    AV_TRY(size_t rows,
           c.execute("UPDATE config SET value=? WHERE keyname='configured_addr'", {addr}));
    return rows > 0;
  }));
  if (changed) {
    log_info(ctx, "Primary transport changed to " + std::string(addr));
    ctx.sql.drop_cached_config(config_key_name(Config::ConfiguredAddr));
  }
  return changed;
}

}  // namespace avelin
