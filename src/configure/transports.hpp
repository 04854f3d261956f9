// Changes to the transports of an account (one e-mail address each, with its login
// settings), the record of removed ones, and their synchronisation with the user's other
// devices. Reading them is "transport/transports.hpp".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "transport/login_param.hpp"
#include "transport/transport_sync.hpp"
#include "transport/transports.hpp"

namespace avelin {

class Context;

// Deletes a further transport (never the primary) with its IMAP rows, records the removal
// and tells the other devices.
Result<void> delete_transport(Context& ctx, std::string_view addr);
// Makes `addr` the primary. Messages still queued for sending are marked failed, with a
// text that says why and their events, rather than dropped silently.
Result<void> set_primary_transport(Context& ctx, std::string_view addr);
// Queues the transports sync item (every transport but the first, every removal) and
// wakes the inbox loops.
Result<void> send_transports_sync(Context& ctx);

}  // namespace avelin
