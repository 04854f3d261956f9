// Chat changes for the user's other devices: the JSON forms of chat names and actions, how
// a chat is named across devices, and applying received actions (the types are in
// chat_types.hpp, queueing in chat.hpp).
#pragma once

#include <boost/json/value.hpp>
#include <optional>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

boost::json::value sync_id_to_json(const SyncId& id);
Result<SyncId> sync_id_from_json(const boost::json::value& v);
boost::json::value sync_action_to_json(const SyncAction& a);
Result<SyncAction> sync_action_from_json(const boost::json::value& v);
boost::json::value mute_duration_to_json(const MuteDuration& m);
Result<MuteDuration> mute_duration_from_json(const boost::json::value& v);

Result<std::optional<SyncId>> chat_get_sync_id(const Context& ctx, const Chat& chat);

struct SyncItems;
// Applying received chat actions changes chats on the word of the item's sender, so only
// the receiver of sync messages, after the pipeline checked that the user's own device sent
// them, can construct this key.
class SyncApplyKey {
  SyncApplyKey() = default;
  friend async::Awaitable<void> execute_sync_items(Context& ctx, const SyncItems& items,
                                                   int64_t reference_time);
  friend struct SyncApplyTestAccess;
};

async::Task<void> sync_alter_chat(Context& ctx, SyncApplyKey key, const SyncId& id,
                                  const SyncAction& action);

}  // namespace avelin
