/*
 * Turns a server's TURN metadata line, or the fallback hosts of the deployment, into a JSON list
 * of ICE servers. Both coroutines build their entries through ice_entry, which resolves a host
 * name and writes one URL per address found. The fallback settings are shared state behind one
 * mutex; they are copied in and out under it, so no lock is held while a lookup is suspended.
 */
#include "calls/ice/ice_servers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <mutex>

#include "calls/ice/turn_line.hpp"
#include "net/dns.hpp"

namespace avelin {

namespace {
std::mutex settings_mu;
// The build's settings until a caller sets others.
IceFallbackSettings& settings() {
  static IceFallbackSettings s{AVELIN_ICE_STUN_HOST, AVELIN_ICE_TURN_HOST, AVELIN_ICE_TURN_CREDENTIAL};
  return s;
}
// Used for the STUN and the TURN fallback alike, as the settings name hosts without ports.
constexpr uint16_t kFallbackPort = 3478;

// An IPv6 address goes into brackets, since its own colons would otherwise run into the one before
// the port.
std::string endpoint_text(const net::tcp::endpoint& ep) {
  const auto a = ep.address();
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

// The strings are taken by value because the coroutine's frame must own them across the
// suspension. A username or credential that is not given becomes JSON null, so an entry has the
// same three keys for STUN and TURN.
async::Task<boost::json::object> ice_entry(Context& ctx, std::string scheme,
                                           std::string host, uint16_t port,
                                           std::optional<std::string> username,
                                           std::optional<std::string> credential) {
  auto resolving = net::resolve_host_cached(ctx, host, port, "", true);
  AV_CO_TRY(auto addrs, co_await std::move(resolving));
  boost::json::array urls;
  for (const auto& ep : addrs)
    urls.emplace_back(scheme + endpoint_text(ep));
  boost::json::object o;
  o["urls"] = std::move(urls);
  o["username"] = username ? boost::json::value(*username) : boost::json::value(nullptr);
  o["credential"] = credential ? boost::json::value(*credential) : boost::json::value(nullptr);
  co_return o;
}
}  // namespace

void set_ice_fallback_settings(IceFallbackSettings s) {
  std::lock_guard l(settings_mu);
  settings() = std::move(s);
}
IceFallbackSettings ice_fallback_settings() {
  std::lock_guard l(settings_mu);
  return settings();
}

async::Task<std::pair<int64_t, std::string>> ice_servers_from_metadata(Context& ctx,
                                                                      std::string line) {
  // A malformed line ends the call here, before any lookup.
  AV_CO_TRY(TurnLine turn, parse_turn_line(line));
  auto building = ice_entry(ctx, "turn:", std::move(turn.host), turn.port, std::move(turn.username),
                            std::move(turn.password));
  AV_CO_TRY(auto entry, co_await std::move(building));
  boost::json::array list;
  list.emplace_back(std::move(entry));
  co_return std::pair<int64_t, std::string>(turn.expires, boost::json::serialize(list));
}

async::Task<std::string> builtin_ice_servers(Context& ctx) {
  // This copy is used to the end, so a setter that runs during a lookup cannot mix old and new
  // hosts in one list.
  const IceFallbackSettings s = ice_fallback_settings();
  boost::json::array list;
  // An empty host means no entry; with both empty the result is "[]". A lookup that fails ends the
  // whole call with its error.
  if (!s.stun_host.empty()) {
    auto stun_call = ice_entry(ctx, "stun:", s.stun_host, kFallbackPort, std::nullopt, std::nullopt);
    AV_CO_TRY(auto stun, co_await std::move(stun_call));
    list.emplace_back(std::move(stun));
  }
  if (!s.turn_host.empty()) {
    auto turn_call =
        ice_entry(ctx, "turn:", s.turn_host, kFallbackPort, std::string("public"), s.turn_credential);
    AV_CO_TRY(auto turn, co_await std::move(turn_call));
    list.emplace_back(std::move(turn));
  }
  co_return boost::json::serialize(list);
}

}  // namespace avelin
