/*
 * Splits an app's stored status updates into chunks and sends them from a queue table with one
 * row, a range of serials, per app. Writers insert a row or widen it; the sending loop rereads the
 * table, renders one chunk from a row's start, passes it to the send callback, then deletes or
 * advances the row only if its start is still the one it read. A writer that needs a range sent
 * again therefore has to lower the start. Recently sent ranges are kept in memory, so that the
 * next chunk can repeat their records.
 */
#include "webxdc/status_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "async/task.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "sql/pool/connection.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

Result<std::optional<RenderedUpdates>> render_status_update_range(
    const Context& ctx, MsgId instance, uint32_t first, uint32_t last,
    std::optional<size_t> size_max) {
  RenderedUpdates out;
  // The answer when the size limit does not end the chunk: the serial after the range. At
  // UINT32_MAX it stays put, as adding one would wrap to 0.
  out.next_serial = last == UINT32_MAX ? last : last + 1;
  bool any = false;
  std::string body;
  AV_CHECK(ctx.sql.query_map(
      "SELECT id, update_item FROM msgs_status_updates WHERE msg_id=? AND id>=? AND id<=? "
      "ORDER BY id",
      {instance, first, last},
      [](const Row& r) -> Result<std::pair<int64_t, std::string>> {
        AV_TRY(int64_t id, r.get<int64_t>(0));
        AV_TRY(std::string t, r.get<std::string>(1));
        return std::pair{id, std::move(t)};
      },
      [&](auto& rows) -> Result<void> {
        while (auto row = rows.next()) {
          if (!*row) return std::unexpected(std::move(*row).error());
          auto& [id, text] = **row;
          // The first record goes in whatever its size, else one over the limit would never be
          // sent. A later one that would reach the limit ends the chunk: with a limit of 100 and
          // 60 held, a record of 39 goes in, while one of 40 is left and its id becomes
          // next_serial.
          if (any && size_max && body.size() + text.size() >= *size_max) {
            out.next_serial = static_cast<uint32_t>(id);
            break;
          }
          if (any) body += ",\n";
          body += text;
          any = true;
        }
        return ok();
      }));
  if (!any) return std::optional<RenderedUpdates>();
  out.json = "{\"updates\":[" + body + "]}";
  return std::optional<RenderedUpdates>(std::move(out));
}

// Queues the app's stored range again. Without records the query gives 1 and 0, and nothing is
// queued.
Result<void> webxdc_status_updates_send_query(Connection& c, MsgId instance) {
  AV_TRY(auto range, c.query_row(
                         "SELECT IFNULL(min(id), 1), IFNULL(max(id), 0) FROM msgs_status_updates "
                         "WHERE msg_id=?",
                         {instance}, [](const Row& r) -> Result<std::pair<int64_t, int64_t>> {
                           AV_TRY(int64_t lo, r.get<int64_t>(0));
                           AV_TRY(int64_t hi, r.get<int64_t>(1));
                           return std::pair{lo, hi};
                         }));
  if (range.second < range.first) return ok();
  // On a queued row the start drops by at least one, even if it already covers the first record: 1
  // becomes 0. A pass sending that row then no longer finds the start it read and leaves the row
  // for another round.
  AV_CHECK(c.execute(
      "INSERT INTO smtp_status_updates (msg_id, first_serial, last_serial, descr) "
      "VALUES(?, ?, ?, '') "
      "ON CONFLICT(msg_id) DO UPDATE SET first_serial=min(first_serial - 1, excluded.first_serial)",
      {instance, range.first, range.second}));
  return ok();
}

Result<void> webxdc_status_updates_send(Context& ctx, MsgId instance) {
  return ctx.sql.call_write([&](Connection& c) { return webxdc_status_updates_send_query(c, instance); });
}

// Gives the updates that fit into the app message itself and queues the remainder. With records 1
// to 20 and a chunk ending after 12, next_serial is 13 and a new row covers 13 to 20.
Result<std::optional<std::string>> render_app_message_updates(Context& ctx, MsgId instance) {
  AV_TRY(auto rendered, render_status_update_range(ctx, instance, 1, kMaxStatusUpdateSerial,
                                                   kStatusUpdateChunkSize));
  if (!rendered) return std::optional<std::string>();
  AV_TRY(auto last, ctx.sql.query_value<int64_t>(
                        "SELECT IFNULL(max(id), 0) FROM msgs_status_updates WHERE msg_id=?",
                        {instance}));
  if (last && *last >= int64_t(rendered->next_serial)) {
    // The rest follows in status-update messages; a row already queued keeps its start, or
    // starts lower, so that a pass working on it notices.
    AV_CHECK(ctx.sql.execute(
        "INSERT INTO smtp_status_updates (msg_id, first_serial, last_serial, descr) "
        "VALUES(?, ?, ?, '') ON CONFLICT(msg_id) DO UPDATE SET "
        "first_serial=min(first_serial - 1, excluded.first_serial), "
        "last_serial=max(last_serial, excluded.last_serial)",
        {instance, rendered->next_serial, *last}));
  }
  return std::optional<std::string>(std::move(rendered->json));
}

// A queued row keeps its start and only its end moves: serial 8 on a row of 5 to 5 makes 5 to 8.
// The end is overwritten, so serials have to come in rising order.
Result<void> queue_own_status_update(Context& ctx, MsgId instance, StatusUpdateSerial serial) {
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO smtp_status_updates (msg_id, first_serial, last_serial, descr) "
      "VALUES(?, ?, ?, '') ON CONFLICT(msg_id) DO UPDATE SET last_serial=excluded.last_serial",
      {instance, serial, serial}));
  return ok();
}

void RecentStatusUpdates::forget_before(int64_t now) {
  for (auto it = sent_.begin(); it != sent_.end();) {
    std::erase_if(it->second, [&](const Range& r) { return r.at < now - kRepeatSeconds; });
    // Apps without entries leave the map, which would otherwise keep a key for each app ever sent.
    it = it->second.empty() ? sent_.erase(it) : std::next(it);
  }
}

void RecentStatusUpdates::note_sent(MsgId app, uint32_t first, uint32_t end, int64_t now) {
  forget_before(now);
  // The range is half open: end is the first serial not sent.
  if (first < end) sent_[app].push_back({first, end, now});
}

std::vector<std::pair<uint32_t, uint32_t>> RecentStatusUpdates::recent(MsgId app, int64_t now) {
  forget_before(now);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (auto it = sent_.find(app); it != sent_.end())
    for (const auto& r : it->second) out.emplace_back(r.first, r.end);
  return out;
}

namespace {

constexpr std::string_view kUpdatesOpen = "{\"updates\":[";

// `json` (a rendered chunk starting at serial `before`) with the records of `ranges` below
// `before` that carry a uid ahead of its own: the newest of them, in serial order, while the
// text stays below the chunk size. Read from the newest down, so a backlog of large records
// costs one record read, not the whole minute's.
Result<std::string> with_repeated_updates(const Context& ctx, MsgId instance,
                                          const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                          uint32_t before, std::string json) {
  // The opening has to match what render_status_update_range writes, since the repeated records
  // are spliced in right behind it; a text with another opening is returned unchanged.
  if (!json.starts_with(kUpdatesOpen)) return json;
  std::vector<std::string> newest_first;
  size_t size = json.size();
  bool full = false;
  for (auto range = ranges.rbegin(); range != ranges.rend() && !full; ++range) {
    const uint32_t first = range->first;
    // Cut at the chunk's start, so its own records are not doubled: a range from 3 up to 9 before
    // a chunk starting at 5 gives 3 and 4.
    const uint32_t end = std::min(range->second, before);
    if (first >= end) continue;
    AV_CHECK(ctx.sql.query_map(
        "SELECT update_item FROM msgs_status_updates WHERE msg_id=? AND id>=? AND id<? AND "
        "uid IS NOT NULL ORDER BY id DESC",
        {instance, first, end}, [](const Row& r) { return r.get<std::string>(0); },
        [&](auto& rows) -> Result<void> {
          while (auto row = rows.next()) {
            if (!*row) return std::unexpected(std::move(*row).error());
            std::string& text = **row;
            if (size + text.size() + 2 >= kStatusUpdateChunkSize) {
              // Ends the older ranges too, so no smaller, older record slips in past the one that
              // did not fit.
              full = true;
              break;
            }
            size += text.size() + 2;
            newest_first.push_back(std::move(text));
          }
          return ok();
        }));
  }
  if (newest_first.empty()) return json;
  std::string out(kUpdatesOpen);
  out.reserve(size);
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    out += *it;
    out += ",\n";
  }
  out.append(json, kUpdatesOpen.size());
  return out;
}

struct QueueRow {
  MsgId msg_id{};
  int64_t first_serial = 0;
  int64_t last_serial = 0;
};

// Sends one chunk of the row's range and deletes or advances the row, unless it changed
// meanwhile.
async::Task<void> send_chunk(Context& ctx, const QueueRow& row, StatusUpdateSendFn send,
                             RecentStatusUpdates& recent) {
  // Checked before the casts, which would turn a larger value into some other serial.
  if (row.first_serial >= (int64_t(1) << 32) || row.last_serial >= (int64_t(1) << 32))
    co_return fail("status update serial out of range: " + std::to_string(row.first_serial));
  // A start lowered by a writer can be 0 or less; rendering then begins at 1, while the SQL below
  // still compares with the stored value.
  const auto first = static_cast<uint32_t>(std::max<int64_t>(row.first_serial, 1));
  const auto last = static_cast<uint32_t>(std::max<int64_t>(row.last_serial, 0));
  AV_CO_TRY(auto rendered, render_status_update_range(ctx, row.msg_id, first, last,
                                                      kStatusUpdateChunkSize));
  uint32_t next = last == UINT32_MAX ? last : last + 1;
  if (rendered) {
    next = rendered->next_serial;
    AV_CO_TRY(auto app, Message::load_from_db_optional(ctx, row.msg_id));
    if (!app) {
      // The app is gone or in the trash: its records have nobody to go to.
      AV_CO_CHECK(ctx.sql.execute("DELETE FROM smtp_status_updates WHERE msg_id=?", {row.msg_id}));
      co_return ok();
    }
    const int64_t now = unix_time_now();
    AV_CO_TRY(std::string json,
              with_repeated_updates(ctx, row.msg_id, recent.recent(row.msg_id, now), first,
                                    std::move(rendered->json)));
    Message update = Message::new_text("Webxdc Status Update");
    update.hidden = true;
    update.param.set_cmd(SystemMessage::WebxdcStatusUpdate);
    update.param.set_string(Param::Arg, std::move(json));
    AV_CO_CHECK(update.set_quoted_message(ctx, &*app));
    update.param.remove(Param::GuaranteeE2ee);
    AV_CO_CHECK(co_await send(ctx, app->chat_id, update));
    // Noted only after the send succeeded, and only with the chunk's own range: repeated records
    // keep their first time and drop out when it expires.
    recent.note_sent(row.msg_id, first, next, now);
  }
  // Deletes only if the chunk reached the row's present end. For a row of 5 to 9 and a chunk
  // ending after 7, next is 8, so the row stays and the update below moves its start to 8. A
  // serial 10 queued while the last chunk was being sent stays queued the same way. A start
  // lowered meanwhile matches neither statement.
  AV_CO_TRY(size_t deleted, ctx.sql.execute("DELETE FROM smtp_status_updates WHERE msg_id=? AND "
                                            "first_serial=? AND last_serial<?",
                                            {row.msg_id, row.first_serial, next}));
  if (deleted == 0) {
    AV_CO_CHECK(ctx.sql.execute(
        "UPDATE smtp_status_updates SET first_serial=? WHERE msg_id=? AND first_serial=?",
        {next, row.msg_id, row.first_serial}));
  }
  co_return ok();
}

}  // namespace

async::Task<void> send_queued_status_updates(Context& ctx, StatusUpdateSendFn send,
                                             RecentStatusUpdates& recent) {
  // Holds for this call only: the rows stay in the table for the next call. Without it a failing
  // row would be picked again and again and the loop would not end.
  std::set<MsgId> set_aside;
  while (true) {
    // Read afresh for each chunk, since sending suspends and rows may be added or widened
    // meanwhile.
    AV_CO_TRY(auto rows, ctx.sql.query_list(
                             "SELECT msg_id, first_serial, last_serial FROM smtp_status_updates",
                             {}, [](const Row& r) -> Result<QueueRow> {
                               QueueRow q;
                               AV_TRY(q.msg_id, r.get<MsgId>(0));
                               AV_TRY(q.first_serial, r.get<int64_t>(1));
                               AV_TRY(q.last_serial, r.get<int64_t>(2));
                               return q;
                             }));
    const QueueRow* row = nullptr;
    for (const auto& r : rows)
      if (!set_aside.contains(r.msg_id)) {
        row = &r;
        break;
      }
    if (!row) co_return ok();
    auto sent = co_await send_chunk(ctx, *row, send, recent);
    if (!sent) {
      log_warn(ctx, "Failed to send status updates of " + msg_id_str(row->msg_id) +
                        ", setting them aside: " + sent.error().to_string() + ".");
      set_aside.insert(row->msg_id);
    }
  }
}

}  // namespace avelin
