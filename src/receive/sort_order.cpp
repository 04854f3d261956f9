#include "receive/sort_order.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "chat/chat_types.hpp"
#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "message/message.hpp"
#include "mimeparser/text/known_headers.hpp"

namespace avelin {

namespace {

// A Date counts at most this far ahead of the receiver's clock, so a later-sent message
// that sorts before this one lies within twice that of it.
constexpr int64_t kCappedLead = 2 * kDateLeadLimit;

using Places = std::pair<std::optional<int64_t>, std::optional<int64_t>>;

// The sender's earlier and later messages found: the place between them.
Result<int64_t> place_among(Context& ctx, ChatId chat_id, ContactId from_id, int64_t sent,
                            int64_t sort, const Places& places) {
  const auto fresh = static_cast<int64_t>(MessageState::InFresh);
  const auto [earlier, later] = places;
  const int64_t after_earlier = earlier ? std::max(sort, *earlier) : sort;
  if (!later || after_earlier < *later) return after_earlier;
  // Within a second, rows show in the order they were stored: with an earlier message at
  // the later ones' first second, those move one second on to make room.
  if (earlier && *earlier > *later) return after_earlier;  // already out of order
  const bool make_room = earlier && *earlier == *later;
  const int64_t place = make_room ? *later : *later - 1;
  AV_TRY(bool passes_seen, ctx.sql.exists("SELECT COUNT(*) FROM " AV_NOTICED_MSGS
                                          " AND chat_id=? AND timestamp>?",
                                          {chat_id, place}));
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

// The newest place of the sender's earlier messages, which this one must not pass, and the
// first place of the sender's later, unseen messages, which it must come before, both from
// `since` on (?2). The earlier one is read from the newest row down: it is mostly the first
// row read, where a maximum would read every row of a burst. The count keeps the later one
// on the (chat, sender, sent) index: a bare minimum would walk the chat's rows by time, all
// of them when there is no later message.
#define AV_SENDER_PLACES(since)                                                              \
  "(SELECT timestamp FROM msgs WHERE chat_id=?1 AND timestamp>=" since " AND hidden=0 AND "  \
  "from_id=?3 AND timestamp_sent<=?4 ORDER BY timestamp DESC LIMIT 1), "                     \
  "(SELECT MIN(timestamp) FROM msgs WHERE chat_id=?1 AND timestamp>=" since " AND hidden=0 " \
  "AND from_id=?3 AND state=?5 AND timestamp_sent>?4 HAVING COUNT(*) > 0)"

}  // namespace

Result<int64_t> sort_before_later_sent(Context& ctx, ChatId chat_id, ContactId from_id,
                                       int64_t sent, bool incoming, int64_t sort) {
  if (!incoming || chat_id_is_special(chat_id)) return sort;
  const auto fresh = static_cast<int64_t>(MessageState::InFresh);
  AV_TRY(auto places,
         ctx.sql.query_row("SELECT " AV_SENDER_PLACES("?2"),
                           {chat_id, sort - kCappedLead, from_id, sent, fresh},
                           [](const Row& r) -> Result<Places> {
                             AV_TRY(auto earlier, r.get<std::optional<int64_t>>(0));
                             AV_TRY(auto later, r.get<std::optional<int64_t>>(1));
                             return Places{earlier, later};
                           }));
  return place_among(ctx, chat_id, from_id, sent, sort, places);
}

Result<int64_t> received_sort_timestamp(Context& ctx, ChatId chat_id, ContactId from_id,
                                        int64_t sent, bool incoming) {
  if (!incoming || chat_id_is_special(chat_id))
    return calc_sort_timestamp(ctx, sent, chat_id, false, true, incoming);
  const auto fresh = static_cast<int64_t>(MessageState::InFresh);
  const int64_t at_most_now = std::min(sent, ctx.smeared_timestamp().current());
  // The chat's place for it (the newest shown message the user has noticed, seen or sent,
  // when newer) and from there the sender's places, in one statement: the place is one
  // query of its own that depends on no row, read once.
  AV_TRY(auto read,
         ctx.sql.query_row(
             "WITH placed(sort) AS (SELECT IFNULL((SELECT MAX(timestamp) FROM " AV_NOTICED_MSGS
             " AND chat_id=?1 AND timestamp>?2), ?2)) "
             "SELECT sort, " AV_SENDER_PLACES("sort-?6") " FROM placed",
             {chat_id, at_most_now, from_id, sent, fresh, kCappedLead},
             [](const Row& r) -> Result<std::pair<int64_t, Places>> {
               AV_TRY(int64_t sort, r.get<int64_t>(0));
               AV_TRY(auto earlier, r.get<std::optional<int64_t>>(1));
               AV_TRY(auto later, r.get<std::optional<int64_t>>(2));
               return std::pair{sort, Places{earlier, later}};
             }));
  return place_among(ctx, chat_id, from_id, sent, read.first, read.second);
}

#undef AV_SENDER_PLACES

}  // namespace avelin
