#include "receive/sort_order.hpp"

#include <algorithm>
#include <optional>
#include <utility>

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
  // In one statement: the newest place of the sender's earlier messages, which this one
  // must not pass, and the first place of the sender's later, unseen messages, which it must
  // come before. The earlier one is read from the newest row down: it is mostly the first
  // row read, where a maximum would read every row of a burst. The count keeps the later
  // one on the (chat, sender, sent) index: a bare minimum would walk the chat's rows by
  // time, all of them when there is no later message.
  AV_TRY(auto places,
         ctx.sql.query_row(
             "SELECT (SELECT timestamp FROM msgs WHERE chat_id=?1 AND timestamp>=?2 AND "
             "hidden=0 AND from_id=?3 AND timestamp_sent<=?4 ORDER BY timestamp DESC LIMIT 1), "
             "(SELECT MIN(timestamp) FROM msgs WHERE chat_id=?1 AND timestamp>=?2 AND hidden=0 "
             "AND from_id=?3 AND state=?5 AND timestamp_sent>?4 HAVING COUNT(*) > 0)",
             {chat_id, since, from_id, sent, fresh},
             [](const Row& r) -> Result<std::pair<std::optional<int64_t>, std::optional<int64_t>>> {
               AV_TRY(auto earlier, r.get<std::optional<int64_t>>(0));
               AV_TRY(auto later, r.get<std::optional<int64_t>>(1));
               return std::pair{earlier, later};
             }));
  const auto [earlier, later] = places;
  const int64_t after_earlier = earlier ? std::max(sort, *earlier) : sort;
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
