// What the inbox loop asks of the server once per iteration beside fetching: the storage
// quota, the server's metadata (ICE servers) and the push-token registration. Each keeps
// its record per transport, since every transport's loop talks to its own server.
#pragma once

#include <cstdint>

#include "imap/imap.hpp"

namespace avelin {

class Context;

// True when the transport has no quota record yet or the record is at least `seconds` old.
bool quota_needs_update(const Context& ctx, uint32_t transport_id, uint64_t seconds);

// Asks the server for the quota of the watched folders and stores the record; warns the
// user through the device chat when the usage crosses the warning levels.
ImapTask<void> update_recent_quota(Context& ctx, Session& session);

// Reads the server's metadata once per running context, then refreshes only its ICE servers.
ImapTask<void> update_metadata(Context& ctx, Session& session);

// Registers the device's push token with the server once per running context.
ImapTask<void> register_token(Context& ctx, Session& session);

}  // namespace avelin
