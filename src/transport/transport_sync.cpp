/*
 * Writes transports to the database, either one at a time or from a received sync item. An item is
 * parsed completely first, then its transports are saved, its removals applied and the change
 * event emitted. Switching the primary address is a separate path, which checks the message's
 * origin before it touches the database.
 */
#include "transport/transport_sync.hpp"

#include <boost/json.hpp>

#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "log/log.hpp"

namespace avelin {

using contact_tools::normalize_address;

Result<void> save_transport(Context& ctx, const EnteredLoginParam& entered,
                            const ConfiguredLoginParamJson& configured, int64_t add_timestamp) {
  // The conflict on addr decides between insert and update, so two spellings of one address must
  // be brought to one form first.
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

Result<void> apply_transports_sync(Context& ctx, const std::vector<TransportData>& transports,
                                   const std::vector<RemovedTransportData>& removed) {
  for (const auto& t : transports)
    AV_CHECK(save_transport(ctx, t.entered, t.configured, t.timestamp));
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    for (const auto& r : removed) {
      // A removal wins a tie: a transport with add_timestamp 100 is deleted by a removal at 100,
      // while one added again at 101 stays.
      AV_CHECK(c.execute("DELETE FROM transports WHERE addr=? AND add_timestamp<=?",
                         {r.addr, r.timestamp}));
      // The removal is recorded even if no row was deleted, and its time only moves forward: with
      // 200 stored, a received 150 changes nothing.
      AV_CHECK(c.execute(
          "INSERT INTO removed_transports (addr, remove_timestamp) VALUES (?, ?) "
          "ON CONFLICT (addr) DO UPDATE SET remove_timestamp=excluded.remove_timestamp "
          "WHERE excluded.remove_timestamp>remove_timestamp",
          {r.addr, r.timestamp}));
    }
    return ok();
  }));
  // Comes after the transaction, so a listener that reads the table finds the removals applied.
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
  // The returned pointer refers into v, which must therefore outlive the reading of both lists.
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
  // Reached only when all records could be read; one bad record fails the item before the first
  // write.
  return apply_transports_sync(ctx, transports, removed);
}

Result<bool> adopt_sync_sender_as_primary(Context& ctx, const SyncOrigin& origin) {
  // A failed origin check is logged and answered with false, not with an error.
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
    // An UPDATE never creates the setting: without a configured_addr row it touches nothing and
    // the result is false.
    AV_TRY(size_t rows,
           c.execute("UPDATE config SET value=? WHERE keyname='configured_addr'", {addr}));
    return rows > 0;
  }));
  if (changed) {
    log_info(ctx, "Primary transport changed to " + std::string(addr));
    // The UPDATE wrote the table directly, so a cached value could still hold the old primary
    // address.
    ctx.sql.drop_cached_config(config_key_name(Config::ConfiguredAddr));
  }
  return changed;
}

}  // namespace avelin
