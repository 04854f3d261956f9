// Own status updates on their way out: the queue of serial ranges per app message, the
// "status-update.json" text of a range, and the SMTP loop's step that sends the ranges as
// hidden status-update messages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Connection;
class Context;
class Message;

// The records one status-update message carries at most (the first one always goes).
inline constexpr size_t kStatusUpdateChunkSize = 102400;

struct RenderedUpdates {
  std::string json;          // {"updates":[...]}
  uint32_t next_serial = 0;  // the first serial not included
};

// The app's records from `first` to `last` joined while the text stays below `size_max`;
// none when the range holds no record of the app.
Result<std::optional<RenderedUpdates>> render_status_update_range(
    const Context& ctx, MsgId instance, uint32_t first, uint32_t last,
    std::optional<size_t> size_max);

// Queues every record of a resent app message (a queue row already there starts lower, so
// that a pass working on it notices). Runs on the writing connection.
Result<void> webxdc_status_updates_send_query(Connection& c, MsgId instance);
// The same on the account's writing connection.
Result<void> webxdc_status_updates_send(Context& ctx, MsgId instance);

// The "status-update.json" of the app message itself: its first records up to the chunk
// size; the rest is queued to follow in status-update messages.
Result<std::optional<std::string>> render_app_message_updates(Context& ctx, MsgId instance);

// Appends an own update to the app's queue row.
Result<void> queue_own_status_update(Context& ctx, MsgId instance, StatusUpdateSerial serial);

// The sending pipeline, which stands above the apps: the SMTP loop hands it in.
using StatusUpdateSendFn = async::Task<MsgId> (*)(Context&, ChatId, Message&);

// The serial ranges of each app sent within the last minute. A message of status updates
// repeats their records ahead of its own, so that when the server hands quick messages over
// in another order, the first to arrive applies all of them in the order sent: receivers
// skip a record whose uid they hold, and a record without uid is never repeated. Kept by the
// one task that sends the queue.
class RecentStatusUpdates {
 public:
  static constexpr int64_t kRepeatSeconds = 60;
  void note_sent(MsgId app, uint32_t first, uint32_t end, int64_t now);
  // The ranges [first, end) of the app sent since `now` - `kRepeatSeconds`, oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> recent(MsgId app, int64_t now);

 private:
  struct Range {
    uint32_t first = 0;
    uint32_t end = 0;
    int64_t at = 0;
  };
  void forget_before(int64_t now);
  std::map<MsgId, std::vector<Range>> sent_;
};

// Sends the queued ranges, a message per chunk, each repeating what `recent` holds of its
// app as far as the chunk size leaves room. A range whose message fails is set aside for
// this call (logged), so it cannot hold back the rest; a row whose app message is gone is
// dropped.
async::Task<void> send_queued_status_updates(Context& ctx, StatusUpdateSendFn send,
                                             RecentStatusUpdates& recent);

}  // namespace avelin
