// Multi-device synchronisation (first version: queueing a changed setting and a message
// deletion; the multi-device sync subsystem replaces it).
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "ids/ids.hpp"

namespace avelin {
class Context;
// Queues a changed setting for the user's other devices when sync items may be sent.
Result<void> insert_config_sync_item(Context& ctx, Config key, std::string_view val);

// Tells the other devices to delete these messages (by Message-ID) locally.
struct SyncDeleteMessages {
  std::vector<std::string> msgs;
};
using SyncData = std::variant<SyncDeleteMessages>;

// Queues the item when sync items may be sent; does nothing otherwise.
Result<void> insert_sync_item(Context& ctx, const SyncData& data);
// The same for a payload already in its JSON form ({"AlterChat": {...}}).
Result<void> insert_sync_item_json(Context& ctx, boost::json::object data);

struct SyncItems;
// Interim receiver: applies the settings, chat actions and transports of received sync
// items, one after the other; a failing or unknown item is logged as a warning and the next
// one applied. Only for items of the user's own devices: the incoming pipeline checks that.
// `reference_time` is the carrying message's time.
async::Awaitable<void> execute_sync_items(Context& ctx, const SyncItems& items,
                                          int64_t reference_time);

// Turns every queued sync item into one hidden message of the self chat and sends it (the
// send pipeline queues it for upload to the user's own server); none when nothing is queued.
async::Task<std::optional<MsgId>> flush_sync_items(Context& ctx);

// Queues the invitation tokens of the group (interim: tokens are not stored yet, so there
// is nothing to queue).
Result<void> sync_qr_code_tokens(const Context& ctx, std::string_view grpid);
}  // namespace avelin
