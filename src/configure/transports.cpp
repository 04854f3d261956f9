/*
 * Changes which mail transports an account has and which of them is the primary, then queues the
 * new state for the user's other devices. Each change runs in one SQL transaction over the
 * transports, removed_transports, config, msgs and queue tables; cache drops, events and sync
 * items come after it has succeeded. Deleting queues the sync item by itself, while switching the
 * primary does not: set_configured_addr adds that step. The sync item is read from the tables
 * anew, so it has to be built after the change is stored.
 */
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

// Used twice per failed message: stored in msgs.error, and repeated in the warning log.
constexpr std::string_view kPrimarySwitchError =
    "Not sent: the account's primary address was changed before the message went out. "
    "Please send it again.";

}  // namespace

Result<void> delete_transport(Context& ctx, std::string_view addr) {
  const int64_t now = unix_time_now();
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    AV_TRY(std::string primary,
           c.query_row("SELECT value FROM config WHERE keyname='configured_addr'", {},
                       [](const Row& r) { return r.get<std::string>(0); }));
    if (primary == addr) return fail("Cannot delete primary transport");
    // One statement removes the row and hands back the id and add time that the next steps need.
    // An unknown address returns no row, which is an error, so no removal is recorded for it.
    AV_TRY(auto deleted,
           c.query_row("DELETE FROM transports WHERE addr=? RETURNING id, add_timestamp", {addr},
                       [](const Row& r) -> Result<std::pair<uint32_t, int64_t>> {
                         AV_TRY(uint32_t id, r.get<uint32_t>(0));
                         AV_TRY(int64_t ts, r.get<int64_t>(1));
                         return std::pair(id, ts);
                       }));
    AV_CHECK(c.execute("DELETE FROM imap WHERE transport_id=?", {deleted.first}));
    AV_CHECK(c.execute("DELETE FROM imap_sync WHERE transport_id=?", {deleted.first}));
    // The removal time is never earlier than the add time, because a receiving device keeps a
    // transport that was added after the removal. With now = 1000000 and an add time of 1001000,
    // 1001000 is stored. A second removal of the same address overwrites the first time.
    AV_CHECK(c.execute(
        "INSERT INTO removed_transports (addr, remove_timestamp) VALUES (?, ?) "
        "ON CONFLICT (addr) DO UPDATE SET remove_timestamp=excluded.remove_timestamp",
        {addr, std::max(now, deleted.second)}));
    return ok();
  }));
  // Runs after the transaction, so the item already lists this removal. If queueing fails, the
  // caller gets an error although the deletion is done.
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
    // The list has to be read before the two steps below: they change the state and empty smtp,
    // after which this query would find nothing. Its condition is the same as that of the UPDATE,
    // so the events later name exactly the messages that were changed.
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
    // Comes after the UPDATE, whose subquery still needs the smtp rows.
    AV_CHECK(c.execute("DELETE FROM smtp"));
    AV_CHECK(c.execute("DELETE FROM imap_send"));
    return affected;
  };
  // A refused or failed switch returns here, before the cache is dropped and before any event goes
  // out.
  AV_TRY(Affected failed, ctx.sql.transaction(body));
  // The update went past the configuration cache.
  ctx.sql.drop_cached_config(config_key_name(Config::ConfiguredAddr));
  // Events follow the cache drop, so a handler that asks for the configured address gets the new
  // one. There is one event per message but a single one for the chat list.
  for (auto [chat, msg] : failed) {
    log_warn(ctx, "Msg#" + std::to_string(id_value(msg)) + ": " + std::string(kPrimarySwitchError));
    ctx.emit_event(event::MsgFailed{chat, msg});
  }
  if (!failed.empty()) ctx.emit_event(event::ChatlistChanged{});
  return ok();
}

Result<void> send_transports_sync(Context& ctx) {
  log_info(ctx, "Sending transport synchronization message.");
  // The full state is sent each time, not a difference. The first row (id 1) is left out, so an
  // account with one transport sends an empty list. A row whose parameters can't be parsed fails
  // the call before anything is queued.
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
  // This succeeds without storing an item while sync messages or copies to self are switched off.
  AV_CHECK(insert_sync_item(ctx, sync_data::Transports{std::move(ts), std::move(rs)}));
  ctx.scheduler().interrupt_inbox();
  return ok();
}

// The context's write of the configured address: which transport is the primary.
Result<void> Context::set_configured_addr(std::string_view addr) {
  // An account without configuration has no primary to switch, so it gets its first transport row
  // and its first configured address here, and no sync item. A configured account takes the path
  // at the end.
  AV_TRY(bool configured, config_.is_configured());
  if (!configured) {
    log_info(*this,
             "Creating a pseudo configured account which will not be able to send or receive "
             "messages. Only meant for tests!");
    const std::string entered = to_json_string(EnteredLoginParam{});
    boost::json::object cp;
    cp["addr"] = addr;
    cp["imap"] = boost::json::array();
    cp["imap_user"] = "";
    cp["imap_password"] = "";
    cp["smtp"] = boost::json::array();
    cp["smtp_user"] = "";
    cp["smtp_password"] = "";
    cp["certificate_checks"] = "Automatic";
    cp["oauth2"] = false;
    AV_CHECK(sql.execute(
        "INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, ?, ?)",
        {addr, entered, boost::json::serialize(cp)}));
    return sql.set_raw_config(config_key_name(Config::ConfiguredAddr), addr);
  }
  // An address without a transport row ends here and nothing is queued. The sync item doesn't say
  // which transport is the primary; a receiving device can take that from the sync message's
  // sender, see adopt_sync_sender_as_primary.
  AV_CHECK(set_primary_transport(*this, addr));
  return send_transports_sync(*this);
}

}  // namespace avelin
