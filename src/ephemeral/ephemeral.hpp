// Disappearing messages: the chat timer's values and texts, changing it, starting the
// countdowns of messages, the deletion passes and the per-account deletion loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "async/interrupt_channel.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "events/events.hpp"
#include "message/message.hpp"

namespace avelin {
class Context;

// --- timer values -------------------------------------------------------------------------
// 0 is disabled; there is no enabled timer of 0 seconds.
inline EphemeralTimer ephemeral_timer_from_u32(uint32_t v) {
  EphemeralTimer t;
  if (v != 0) t.duration = v;
  return t;
}
inline uint32_t ephemeral_timer_to_u32(const EphemeralTimer& t) { return t.duration.value_or(0); }
// "Disabled" or "Enabled { duration: 60 }" for log lines.
std::string ephemeral_timer_debug(const EphemeralTimer& t);

// The announcement of a change to `timer` made by `by` (1: the user), in the stock texts.
std::string ephemeral_timer_change_text(const Context& ctx, const EphemeralTimer& timer,
                                        ContactId by);
// Writes a timer that arrived in a message and emits ChatEphemeralTimerModified; sends nothing.
Result<void> store_chat_ephemeral_timer(Context& ctx, ChatId chat_id, const EphemeralTimer& timer);
// The user's change: stores it and, in a promoted chat, sends the announcement.
async::Task<void> set_chat_ephemeral_timer(Context& ctx, ChatId chat_id,
                                           const EphemeralTimer& timer);

// --- countdowns ---------------------------------------------------------------------------
// Housekeeping: starts the timers of messages that have one but were never started.
Result<void> start_ephemeral_timers(Context& ctx);
// Deletes independent locations that no message outside the trash refers to.
Result<void> delete_orphaned_poi_locations(Context& ctx);
// Starting the timers of given messages at a time, which marking them seen does, is
// `start_msgs_ephemeral_timers` ("message/message.hpp").
// As above at the current time, and wakes the deletion loop when a due time changed.
Result<void> start_ephemeral_timers_msgids(Context& ctx, const std::vector<MsgId>& ids);
// Starts the countdown of one message by its own timer; wakes the loop when it has one.
Result<void> msg_start_ephemeral_timer(Context& ctx, MsgId id);

// --- deletion -----------------------------------------------------------------------------
// Messages deleted per write transaction, so that a large first deletion neither holds the
// writer for long nor floods the event channel.
inline constexpr size_t kDeleteBatch = 500;
// The least wait after a pass that did not move the earliest due time (it failed, or what is
// due cannot be deleted): the loop retries then instead of spinning.
inline constexpr int64_t kMinRetrySeconds = 30;

// One pass over `msgs`: timers run out and, with `delete_device_after`, messages too old.
Result<void> delete_expired_messages(Context& ctx, int64_t now);
// Streamed location points older than `delete_device_after`.
Result<void> delete_expired_locations(Context& ctx, int64_t now);
// Plans the deletion (or the move to the trash) of the server copies, on this transport, of
// messages kept there long enough by `delete_server_after` or whose timer ran out.
Result<void> delete_expired_imap_messages(Context& ctx, uint32_t transport_id);
// The earliest time anything of `msgs` is due (timer or device age), none when nothing is.
std::optional<int64_t> next_expiry(const Context& ctx);
// Messages older than `seconds` that a deletion would remove: on the server (those still in
// the imap table) or on this device. Never the chat with oneself or special messages.
Result<int64_t> estimate_auto_deletion_count(const Context& ctx, bool from_server, int64_t seconds);

// Runs until the channel is closed or the task is cancelled (its waits end at once then).
async::Awaitable<void> ephemeral_loop(Context& ctx, async::InterruptChannel rx);

}  // namespace avelin
