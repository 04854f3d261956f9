// The server's metadata of each transport: comment, admin contact, relay and TURN servers,
// read once per running context; afterwards only the ICE servers are refreshed before their
// credentials expire.
#include <boost/asio/awaitable.hpp>
#include <boost/url/parse.hpp>

#include "async/task_fwd.hpp"
#include "calls/ice/ice_servers.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "scheduler/server_state.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

constexpr std::string_view kComment = "/shared/comment";
constexpr std::string_view kAdmin = "/shared/admin";
constexpr std::string_view kRelay = "/shared/vendor/avelin/irohrelay";
constexpr std::string_view kTurn = "/shared/vendor/avelin/turn";

// Parses a TURN line into the record; false (with the warning) when it does not parse.
async::Awaitable<bool> apply_turn(Context& ctx, ServerMetadata& md, std::string line) {
  auto parsing = ice_servers_from_metadata(ctx, std::move(line));
  auto parsed = co_await std::move(parsing);
  if (!parsed) {
    log_warn(ctx, "Failed to parse TURN server metadata: " + parsed.error().to_string() + ".");
    co_return false;
  }
  md.ice_servers_expiration_timestamp = parsed->first;
  md.ice_servers = std::move(parsed->second);
  co_return true;
}

// Only the ICE servers of a present record, when they expire within the margin.
async::Task<void> refresh_ice(Context& ctx, Session& session, ServerMetadata& md) {
  if (unix_time_now() + kIceRefreshMarginSecs < md.ice_servers_expiration_timestamp) co_return ok();
  bool got_ice = false;
  if (session.capabilities().can_metadata) {
    log_info(ctx, "ICE servers expired, requesting new credentials.");
    const std::string server;
    const std::vector<std::string> entries{std::string(kTurn)};
    auto asking = session.inner().get_metadata(server, entries);
    AV_CO_TRY(auto got, co_await std::move(asking));
    for (auto& e : got) {
      if (e.name != kTurn || !e.value) continue;
      auto turn = apply_turn(ctx, md, std::move(*e.value));
      const bool parsed = co_await std::move(turn);
      if (parsed) got_ice = true;
    }
  }
  if (!got_ice) {
    log_info(ctx, "Will use fallback ICE servers.");
    // The expiry moves only with a list that was built: after a failure the expired list
    // is asked for again at the next refresh, not kept for another week.
    auto building = builtin_ice_servers(ctx);
    AV_CO_TRY(auto list, co_await std::move(building));
    md.ice_servers = std::move(list);
    md.ice_servers_expiration_timestamp = unix_time_now() + kIceFallbackValiditySecs;
  }
  co_return ok();
}

async::Task<ServerMetadata> first_read(Context& ctx, Session& session) {
  log_info(ctx, "Server supports metadata, retrieving server comment and admin contact.");
  const std::string server;
  const std::vector<std::string> entries{std::string(kComment), std::string(kAdmin),
                                         std::string(kRelay), std::string(kTurn)};
  auto asking = session.inner().get_metadata(server, entries);
  AV_CO_TRY(auto got, co_await std::move(asking));
  ServerMetadata md;
  bool got_ice = false;
  for (auto& e : got) {
    if (e.name == kComment) {
      md.comment = e.value;
    } else if (e.name == kAdmin) {
      md.admin = e.value;
    } else if (e.name == kRelay && e.value) {
      auto url = boost::urls::parse_uri(*e.value);
      if (url) {
        md.relay_url = std::string(url->buffer());
      } else {
        log_warn(ctx, "Got invalid relay URL from metadata: " + url.error().message());
      }
    } else if (e.name == kTurn && e.value) {
      auto turn = apply_turn(ctx, md, std::move(*e.value));
      const bool parsed = co_await std::move(turn);
      if (parsed) got_ice = true;
    }
  }
  if (!got_ice) {
    auto building = builtin_ice_servers(ctx);
    AV_CO_TRY(auto list, co_await std::move(building));
    md.ice_servers = std::move(list);
    md.ice_servers_expiration_timestamp = unix_time_now() + kIceFallbackValiditySecs;
  }
  co_return md;
}

}  // namespace

async::Task<void> update_metadata(Context& ctx, Session& session) {
  auto slot = ctx.server_records().metadata_slot(session.transport_id());
  auto guard = co_await slot->lock.lock();
  if (!session.capabilities().can_metadata) slot->value = ServerMetadata{};
  if (slot->value) {
    // Changes go to a copy first: a failed refresh keeps the record as it was.
    ServerMetadata md = *slot->value;
    auto refreshing = refresh_ice(ctx, session, md);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    slot->value = std::move(md);
    co_return ok();
  }
  auto reading = first_read(ctx, session);
  AV_CO_TRY(auto md, co_await std::move(reading));
  slot->value = std::move(md);
  co_return ok();
}

}  // namespace avelin
