// Multi-device synchronisation: queueing the sync items that the user's other devices must
// repeat, packing the queue into one hidden sync message, and applying the items that
// another device of the user sent.
#pragma once

#include <optional>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"
#include "sync/sync_items.hpp"

namespace avelin {
class Context;

// Queues one item with the current time when the account sends sync items
// (`Context::may_send_sync_items`); succeeds without queueing otherwise. Wakes nothing.
Result<void> insert_sync_item(Context& ctx, const SyncData& data);
// The same, then wakes the inbox loops so that the item leaves at once.
Result<void> insert_sync_item_and_wake(Context& ctx, const SyncData& data);

// Queues the current invitation of the own contact (no group id) or of the group or
// channel: its newest invitation number and authentication code, when both exist.
Result<void> queue_sync_item(Context& ctx, std::optional<std::string_view> grpid);
// Tells the other devices that this invitation was withdrawn; wakes the inbox loops.
Result<void> queue_qr_token_deletion(Context& ctx, std::string_view invitenumber,
                                     std::string_view auth);

// Applies received items one after the other; a failing or unknown item is logged and the
// next one applied. Only for items of the user's own devices: the incoming pipeline checks
// that. `reference_time` is the carrying message's time. After a non-empty batch this
// device sends sync items too (`bcc_self` on).
async::Awaitable<void> execute_sync_items(Context& ctx, const SyncItems& items,
                                          int64_t reference_time);

// Turns every queued item into one hidden message of the self chat and sends it (the send
// pipeline queues it for upload to the user's own server); none when nothing is queued.
async::Task<std::optional<MsgId>> flush_sync_items(Context& ctx);

}  // namespace avelin
