// The statistics work behind the gate. Outside this folder nothing includes this header:
// the rest of the core reaches these bodies only through the gated entries of
// "stats/stats.hpp". Tests call them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "events/events.hpp"
#include "ids/ids.hpp"
#include "stats/stats.hpp"

namespace avelin {

class Connection;

inline constexpr int64_t kStatsUpdateInterval = 240;
inline constexpr int64_t kStatsSendInterval = 7 * 24 * 60 * 60;

// Whether `interval` seconds have passed since the time stored in `key`; stores the current
// time when they have, and also when the stored time lies in the future.
Result<bool> stats_interval_elapsed(Context& ctx, Config key, int64_t interval);

// The statistics id, created on first use.
Result<std::string> stats_id_get_or_create(Context& ctx);

// Imports the bot's card and gives its one-to-one chat, created muted. None while no card
// is configured. The bot stays an ordinary key-contact: nothing marks it verified.
Result<std::optional<ChatId>> import_stats_bot_vcard(Context& ctx);

// Adds the messages sent since the last run to the counters of each counted chat type.
Result<void> update_message_stats(Context& ctx);
// One chat type's count, inside the caller's transaction; `stats_chat` is left out (none
// leaves out nothing).
Result<void> count_new_outgoing_msgs(Connection& tx, Chattype chattype,
                                     std::optional<ChatId> stats_chat);

// The two tables of switch changes.
enum class StatsEventTable { SendingEnabled, SendingDisabled };
// The first 1000 timestamps of the table.
Result<std::vector<int64_t>> stats_event_timestamps(const Context& ctx, StatsEventTable table);

// The report as JSON text.
Result<std::string> get_stats(Context& ctx);

// The weekly sending once the gate has said yes: the interval test, the count, the report
// and the message. A failed send is logged and still succeeds.
async::Task<std::optional<ChatId>> send_stats_if_due(Context& ctx);

// Counts one scan by source and path, inside the caller's transaction.
Result<void> record_securejoin_source(Connection& tx, SecurejoinSource source,
                                      SecurejoinUiPath uipath);
// After a join: counts the source (a missing one as unknown, with a warning) and the path
// (a missing one as unknown); a failure is logged as a warning.
void record_securejoin_ux_info(Context& ctx, std::optional<SecurejoinSource> source,
                               std::optional<SecurejoinUiPath> uipath);
// The record of one joined invitation.
Result<void> record_joined_invite(Context& ctx, ContactId inviter, JoinedInviteKind kind);

}  // namespace avelin
