// Read-only reports of the core and of one account: the diagnostic information maps, the
// fresh messages, and the messages that arrived after the last one a caller handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin {

class Context;

// Ordered by key (byte order).
using InfoMap = std::map<std::string, std::string>;

// The release date of this build (`kCoreReleaseDate`), read on first use.
std::chrono::year_month_day release_date();

// Six entries about the build and the machine.
InfoMap get_core_info();

// The core's entries and the account's: settings, counts, folders, key, transports, uptime.
// Fails with the first failing read, except that the two message counts fall back to 0 (the
// error is logged) and a key failure shows in the "fingerprint" value.
async::Task<InfoMap> get_info(Context& ctx);

// Ids of the fresh incoming messages in unmuted, unblocked chats from unblocked senders,
// newest first.
Result<std::vector<uint32_t>> get_fresh_msgs(const Context& ctx);

// Ids of the visible messages after `last_msg_id` (when unset: the newest message only),
// oldest first. Leaves `last_msg_id` as it is.
Result<std::vector<uint32_t>> get_next_msgs(const Context& ctx);

// Waits until messages may have arrived, then gives what get_next_msgs gives (perhaps
// nothing). Returns at once when a wake-up is pending, as on a fresh context.
async::Task<std::vector<uint32_t>> wait_next_msgs(Context& ctx);

}  // namespace avelin
