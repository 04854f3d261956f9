// The ICE servers (STUN and TURN) for the media connection of calls: the list a mail
// server announces in its TURN metadata line, and the fallback list of the deployment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin {

class Context;

// The fallback servers are settings of a deployment's build (AVELIN_ICE_* in CMake), empty by
// default: until a deployment names them, the fallback list is empty (no lookups of hosts
// nobody set).
struct IceFallbackSettings {
  std::string stun_host;
  std::string turn_host;
  std::string turn_credential;
};
void set_ice_fallback_settings(IceFallbackSettings s);
IceFallbackSettings ice_fallback_settings();

// "host:port:timestamp:password" -> (expiry, JSON list of one TURN entry).
async::Task<std::pair<int64_t, std::string>> ice_servers_from_metadata(Context& ctx,
                                                                      std::string line);
// The JSON list of the fallback STUN and TURN servers that are set.
async::Task<std::string> builtin_ice_servers(Context& ctx);

}  // namespace avelin
