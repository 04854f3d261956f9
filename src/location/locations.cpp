/*
 * Stores location points, answers queries about them and keeps location streaming going. The loop
 * runs one pass, sleeps for as long as the pass asks or until it is interrupted, and starts over.
 * A pass sends a hidden message for each running chat whose own points are due, and closes streams
 * that are over; get_kml turns those points into a document. They share the locations table and
 * the stream's begin, end and last-sent times in the chats table. The last-sent time is only read
 * here, and both the spacing of sends and the choice of points rest on it.
 */
#include "location/locations.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task.hpp"
#include "base/unicode.hpp"
#include "chat/chat_info.hpp"
#include "chat/chat_queries.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/send_msg.hpp"
#include "stock_str/stock_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// A NULL in a REAL column reads as 0 rather than failing every query of the account.
Result<double> real_or_zero(const Row& r, int i) {
  // Reading into an optional separates NULL from a real failure: NULL becomes 0, other errors are
  // still passed on.
  AV_TRY(auto v, r.get<std::optional<double>>(i));
  return v.value_or(0.0);
}

// Columns: id, latitude, longitude, accuracy, timestamp (both point queries begin so).
Result<Location> point_from_row(const Row& r) {
  // Columns are read by position, so a query using this must keep these five first and may only
  // append its own after them.
  Location l;
  AV_TRY(l.location_id, r.get<uint32_t>(0));
  AV_TRY(l.latitude, real_or_zero(r, 1));
  AV_TRY(l.longitude, real_or_zero(r, 2));
  AV_TRY(l.accuracy, real_or_zero(r, 3));
  AV_TRY(l.timestamp, r.get<int64_t>(4));
  return l;
}

boost::asio::awaitable<void> sleep_for(std::chrono::seconds d) {
  // The timer is a local of the coroutine, so it is destroyed with it if the wait is abandoned.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

Result<std::optional<uint32_t>> save_locations(Context& ctx, ChatId chat_id,
                                               ContactId contact_id,
                                               const std::vector<Location>& points,
                                               bool independent) {
  // Checked before the transaction starts, so a refused chat writes nothing.
  if (chat_id_is_special(chat_id)) return fail("Invalid chat id");
  return ctx.sql.transaction([&](Connection& c) -> Result<std::optional<uint32_t>> {
    // Starting at 0 with a strict comparison below means that points at time 0 or earlier are
    // stored but never reported. Of several stored points with the same newest time, the first is
    // reported.
    int64_t newest_timestamp = 0;
    std::optional<uint32_t> newest;
    for (const auto& p : points) {
      if (!location_is_plausible(p.latitude, p.longitude, p.accuracy)) continue;
      // Runs inside the transaction and so also sees points inserted earlier in this loop: a
      // stream batch with times 100, 200, 200 stores two rows. The chat is not part of the test,
      // so a time known for this contact from another chat counts as known.
      AV_TRY(auto exists, c.query_value<int64_t>(
                              "SELECT id FROM locations WHERE timestamp=? AND from_id=?",
                              {p.timestamp, contact_id}));
      // Independent points are stored even when the contact already has one at that time.
      if (!independent && exists) continue;
      AV_CHECK(c.execute("INSERT INTO locations(timestamp, from_id, chat_id, latitude, "
                               "longitude, accuracy, independent) VALUES (?,?,?,?,?,?,?);",
                               {p.timestamp, contact_id, chat_id, p.latitude, p.longitude,
                                p.accuracy, independent ? 1 : 0}));
      if (p.timestamp > newest_timestamp) {
        // Has to be read right after the insert, before the next one replaces it. Ids are passed
        // on as 32 bits, so a larger row id is an error instead of being cut short.
        const int64_t id = c.last_insert_rowid();
        if (id < 0 || id > int64_t(UINT32_MAX)) return fail("location id out of range");
        newest_timestamp = p.timestamp;
        newest = static_cast<uint32_t>(id);
      }
    }
    return newest;
  });
}

Result<std::vector<Location>> get_locations(const Context& ctx, std::optional<ChatId> chat_id,
                                            std::optional<ContactId> contact_id, int64_t from,
                                            int64_t to) {
  // The margin lets in points stamped slightly ahead of this device's clock. With a clock of
  // 1700000000, a point at 1700000010 is still returned.
  if (to == 0) to = unix_time_now() + 10;
  return locations_query(ctx, chat_id, contact_id, from, to);
}

Result<bool> is_sending_locations_to_chat(const Context& ctx, ChatId chat_id) {
  // The comparison is strict, so a stream whose end equals the current second no longer runs. A
  // chat that doesn't exist counts 0 and gives false.
  AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(id) FROM chats  WHERE id=?  AND locations_send_until>?;",
                                 {chat_id, unix_time_now()}));
  return n > 0;
}

Result<std::optional<StreamKml>> get_kml(const Context& ctx, ChatId chat_id) {
  AV_TRY(std::string addr, ctx.get_configured_addr());
  struct Stream {
    int64_t begin, until, last_sent;
  };
  AV_TRY(Stream s, ctx.sql.query_row(
                       "SELECT locations_send_begin, locations_send_until, locations_last_sent  "
                       "FROM chats  WHERE id=?;",
                       {chat_id}, [](const Row& r) -> Result<Stream> {
                         AV_TRY(int64_t b, r.get<int64_t>(0));
                         AV_TRY(int64_t u, r.get<int64_t>(1));
                         AV_TRY(int64_t l, r.get<int64_t>(2));
                         return Stream{b, u, l};
                       }));
  const int64_t now = unix_time_now();
  // A begin of 0 means no stream. Unlike is_sending_locations_to_chat, this still accepts an end
  // equal to now, so mail leaving in the stream's last second can carry points.
  if (s.begin == 0 || now > s.until) return std::optional<StreamKml>();
  // Takes the user's own stream points since the stream began that are not older than the last
  // send. The MAX branch can add the newest point even if it was sent before, so a mail may carry
  // a position when nothing new has arrived. Grouping leaves one row per time stamp; which of
  // several equal ones SQLite picks is not fixed.
  AV_TRY(auto points,
         ctx.sql.query_list(
             "SELECT id, latitude, longitude, accuracy, timestamp FROM locations  WHERE from_id=? "
             "AND timestamp>=? AND (timestamp>=? OR timestamp=(SELECT MAX(timestamp) FROM "
             "locations WHERE from_id=?)) AND independent=0 GROUP BY timestamp ORDER BY "
             "timestamp;",
             {kSelfContactId, s.begin, s.last_sent, kSelfContactId}, point_from_row));
  if (points.empty()) return std::optional<StreamKml>();
  std::string placemarks;
  StreamKml out;
  for (const auto& p : points) {
    placemarks += location_kml_placemark(p.timestamp, p.latitude, p.longitude, p.accuracy);
    // Rows come in ascending time, so after the loop this holds the id of the newest point in the
    // document.
    out.last_added_location_id = p.location_id;
  }
  out.text = location_kml_document(addr, placemarks);
  return std::optional(std::move(out));
}

async::Task<std::optional<uint64_t>> maybe_send_locations(Context& ctx) {
  // Keeps the clock from being negative, since the waits are computed from it and returned as
  // unsigned numbers.
  const int64_t now = std::max<int64_t>(unix_time_now(), 0);
  std::optional<uint64_t> next_event;
  // Keeps the smallest wait seen so far. `secs` must not be negative, because the cast would turn
  // it into a huge wait; both calls below pass at least 1.
  auto earlier = [&](int64_t secs) {
    uint64_t s = static_cast<uint64_t>(secs);
    next_event = next_event ? std::min(*next_event, s) : s;
  };
  struct Stream {
    ChatId chat;
    int64_t begin, until, last_sent;
  };
  // Selects by a set end time and not by a running stream, so that streams which are over or
  // switched off are found and closed below.
  AV_CO_TRY_CTX(auto rows,
                ctx.sql.query_list("SELECT id, locations_send_begin, locations_send_until, "
                                   "locations_last_sent\n             FROM chats\n             "
                                   "WHERE locations_send_until>0",
                                   {},
                                   [](const Row& r) -> Result<Stream> {
                                     Stream s;
                                     AV_TRY(s.chat, r.get<ChatId>(0));
                                     AV_TRY(s.begin, r.get<int64_t>(1));
                                     AV_TRY(s.until, r.get<int64_t>(2));
                                     AV_TRY(s.last_sent, r.get<int64_t>(3));
                                     return s;
                                   }),
                "failed to query location streaming chats");
  for (const auto& s : rows) {
    const std::string chat = chat_id_str(s.chat);
    if (s.begin > 0 && s.until > now) {
      // Leaves more than 60 seconds between sends. After a send at 1000, the first second that
      // qualifies is 1061.
      const bool can_send = now > s.last_sent + 60;
      // Counts only the user's own stream points newer than the last send; points of contacts and
      // independent ones don't cause a message.
      AV_CO_TRY(
          size_t pending,
          ctx.sql.count("SELECT COUNT(id) FROM locations WHERE from_id=? AND timestamp>=? AND "
                        "timestamp>? AND independent=0",
                        {kSelfContactId, s.begin, s.last_sent}));
      // Asked for even when nothing is pending, so that a pass comes round to close the stream
      // when it ends.
      earlier(s.until - now);
      if (pending > 0 && can_send) {
        log_info(ctx, "Chat " + chat + " has pending locations, sending them.");
        Message msg = Message::create(Viewtype::Text);
        // The message has no text and is hidden; it exists to get the points moving.
        msg.hidden = true;
        msg.param.set_cmd(SystemMessage::LocationOnly);
        // A failed send ends the whole pass with its error, and the chats after this one wait for
        // the next pass. The loop starts that one after a minute.
        AV_CO_CHECK(co_await send_msg(ctx, s.chat, msg));
      } else if (pending > 0) {
        log_info(ctx, "Chat " + chat + " has pending locations, but they can't be sent yet.");
        // The wait matches `can_send`: with the last send 60 seconds ago this gives 1, the first
        // second at which sending is allowed.
        earlier(s.last_sent + 61 - now);
      } else {
        log_info(ctx, "Chat " + chat + " has location streaming enabled, but no pending locations.");
      }
    } else {
      log_info(ctx, "Disabling location streaming for chat " + chat + ".");
      // Clearing the end time takes the chat out of the query above, so a later pass doesn't
      // announce the same ending again.
      AV_CO_CHECK_CTX(ctx.sql.execute("UPDATE chats SET locations_send_begin=0, "
                                      "locations_send_until=0 WHERE id=?",
                                      {s.chat}),
                      "failed to disable location streaming");
      const std::string text = stock_translated(ctx, StockMessage::LocationStreamingDisabled);
      AV_CO_CHECK(add_info_msg(ctx, s.chat, text));
      ctx.emit_event(event::ChatModified{s.chat});
      emit_chatlist_item_changed(ctx, s.chat);
    }
  }
  co_return next_event;
}

boost::asio::awaitable<void> location_loop(Context& ctx, async::InterruptChannel rx) {
  for (;;) {
    auto next = co_await maybe_send_locations(ctx);
    // Once a day is enough when no stream asks for a pass; an interrupt can still wake the loop
    // sooner.
    uint64_t wait = 86400;
    if (!next) {
      log_warn(ctx, "maybe_send_locations failed: " + next.error().to_string());
      wait = 60;
    } else if (*next) {
      // The first star unwraps the result, the second the optional number of seconds.
      wait = **next;
    }
    log_info(ctx, "Location loop is waiting for " + format_duration_hms(wait) + " or interrupt");
    // A wait beyond what the clock types hold is cut to a century; the loop recomputes then.
    const auto secs = std::chrono::seconds(std::min<uint64_t>(wait, 100ull * 365 * 86400));
    // The index tells who finished first: 0 is the timer, 1 the channel. A false value from the
    // channel means it is closed, and the loop must leave then, or it would spin on a channel that
    // returns at once.
    auto woke = co_await async::race(sleep_for(secs), rx.receive());
    if (woke.index() == 0) {
      log_info(ctx, "Location loop timeout.");
    } else if (std::get<1>(woke)) {
      log_info(ctx, "Location loop received interrupt.");
    } else {
      log_warn(ctx, "Interrupt channel closed, location loop exits now: channel closed.");
      co_return;
    }
  }
}

Result<std::vector<Location>> locations_query(const Context& ctx, std::optional<ChatId> chat_id,
                                              std::optional<ContactId> contact_id,
                                              int64_t time_from, int64_t time_to) {
  // Each filter takes two parameters: a flag that is true when the filter is absent, and the
  // value, which then has no effect. The left join keeps points no message refers to, with a
  // message id of 0. The ids in the ordering settle ties between equal times.
  return ctx.sql.query_list(
      "SELECT l.id, l.latitude, l.longitude, l.accuracy, l.timestamp, l.independent, "
      "COALESCE(m.id, 0) AS msg_id, l.from_id, l.chat_id, COALESCE(m.txt, '') AS txt FROM "
      "locations l  LEFT JOIN msgs m ON l.id=m.location_id  WHERE (? OR l.chat_id=?) AND (? OR "
      "l.from_id=?) AND (l.independent=1 OR (l.timestamp>=? AND l.timestamp<=?)) ORDER BY "
      "l.timestamp DESC, l.id DESC, msg_id DESC;",
      {!chat_id, chat_id.value_or(ChatId{}), !contact_id, contact_id.value_or(ContactId{}),
       time_from, time_to},
      [](const Row& r) -> Result<Location> {
        // Fills columns 0 to 4. The numbers below must follow the SELECT list, where 5 is
        // `independent` and 9 the text.
        AV_TRY(Location l, point_from_row(r));
        AV_TRY(l.msg_id, r.get<uint32_t>(6));
        AV_TRY(auto txt, r.get<std::string>(9));
        // An empty text has no characters and a lone space is trimmed away, so neither becomes a
        // marker. Characters are counted, not bytes: a four-byte emoji qualifies.
        if (l.msg_id != 0 && unicode::char_count(txt) == 1 && !unicode::trim(txt).empty())
          l.marker = std::move(txt);
        AV_TRY(l.independent, r.get<uint32_t>(5));
        AV_TRY(l.contact_id, r.get<uint32_t>(7));
        AV_TRY(l.chat_id, r.get<uint32_t>(8));
        return l;
      });
}

}  // namespace avelin
