#include "receive/sort_order.hpp"

#include <algorithm>

#include "chat/chat_types.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "message/message.hpp"
#include "mimeparser/text/known_headers.hpp"

namespace avelin {

namespace {

// A Date counts at most this far ahead of the receiver's clock, so a later-sent message
// that sorts before this one lies within twice that of it.
constexpr int64_t kCappedLead = 2 * kDateLeadLimit;

}  // namespace

Result<int64_t> sort_before_later_sent(Context& ctx, ChatId chat_id, ContactId from_id,
                                       int64_t sent, bool incoming, int64_t sort) {
  if (!incoming || chat_id_is_special(chat_id)) return sort;
  const auto fresh = static_cast<int64_t>(MessageState::InFresh);
  const int64_t since = sort - kCappedLead;
  // The newest place of the sender's earlier messages, which this one must not pass. Read
  // from the newest row down, it is mostly the first row read, where a maximum would read
  // every row of a burst.
  AV_TRY(auto earlier, ctx.sql.query_value<int64_t>(
                           "SELECT timestamp FROM msgs WHERE chat_id=? AND timestamp>=? AND "
                           "hidden=0 AND from_id=? AND timestamp_sent<=? "
                           "ORDER BY timestamp DESC LIMIT 1",
                           {chat_id, since, from_id, sent}));
  const int64_t after_earlier = earlier ? std::max(sort, *earlier) : sort;
  // The first place of the sender's later, unseen messages, which it must come before.
  AV_TRY(auto later, ctx.sql.query_value<int64_t>(
                         "SELECT MIN(timestamp) FROM msgs WHERE chat_id=? AND timestamp>=? AND "
                         "hidden=0 AND from_id=? AND state=? AND timestamp_sent>? "
                         "HAVING COUNT(*) > 0",
                         {chat_id, since, from_id, fresh, sent}));
  if (!later || after_earlier < *later) return after_earlier;
  // Within a second, rows show in the order they were stored: with an earlier message at
  // the later ones' first second, those move one second on to make room.
  if (earlier && *earlier > *later) return after_earlier;  // already out of order
  const bool make_room = earlier && *earlier == *later;
  const int64_t place = make_room ? *later : *later - 1;
  AV_TRY(bool passes_seen, ctx.sql.exists("SELECT COUNT(*) FROM msgs WHERE chat_id=? AND "
                                          "timestamp>? AND hidden=0 AND state>?",
                                          {chat_id, place, fresh}));
  if (passes_seen) return after_earlier;
  if (make_room) {
    AV_TRY(size_t moved,
           ctx.sql.execute("UPDATE msgs SET timestamp=timestamp+1 WHERE chat_id=? AND timestamp>=? "
                           "AND hidden=0 AND from_id=? AND state=? AND timestamp_sent>?",
                           {chat_id, *later, from_id, fresh, sent}));
    if (moved > 0) emit_msgs_changed_without_msg_id(ctx, chat_id);
  }
  return place;
}

}  // namespace avelin
