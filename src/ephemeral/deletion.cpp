/*
 * Deletes messages whose timer ran out or that exceed the device's age limit, and sets the target
 * of server copies that are to go. ephemeral_loop asks next_expiry for the earliest due time,
 * sleeps until then or until an interrupt, and runs the deletion passes. A deleted message stays
 * as a row in the trash chat that keeps its deadline; the loop's timer queries leave out that
 * chat, or the same rows would come due again and again. The functions that start a countdown
 * interrupt the loop so that it works out its wake-up anew.
 */
#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <set>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "contact/contact_events.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "ephemeral/ephemeral.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "stats/stats.hpp"
#include "tools/saturating.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The chats whose messages the device-age rule deletes. The due-time query and the deletion
// query share it: a message the pass spares must not count as due, or the loop would wake
// for it again and again.
constexpr std::string_view kDeviceAgeChats = "chat_id > 9 AND chat_id != ? AND chat_id != ?";

struct SparedChats {
  ChatId own{};
  ChatId device{};
};

// A chat that does not exist leaves its id at the default value. A failed lookup is passed on, so
// the age rule does not run without its exclusions.
Result<SparedChats> spared_chats(const Context& ctx) {
  SparedChats s;
  AV_TRY(auto own, ChatIdBlocked::lookup_by_contact(ctx, kSelfContactId));
  AV_TRY(auto device, ChatIdBlocked::lookup_by_contact(ctx, kDeviceContactId));
  if (own) s.own = own->id;
  if (device) s.device = device->id;
  return s;
}

struct Candidate {
  MsgId id{};
  ChatId chat_id{};
  Viewtype viewtype = Viewtype::Unknown;
  uint32_t location_id = 0;
  bool disappearing = false;  // due by its timer, not by the device's age limit
};

// The query must select id, chat_id, type and location_id in this order. An unknown view type is
// logged and the row kept as Unknown, so that an odd type does not stop the deletion.
Result<std::vector<Candidate>> read_candidates(const Context& ctx, std::string_view sql,
                                               SqlValues values, std::string_view type_warning) {
  return ctx.sql.query_list(sql, values, [&](const Row& r) -> Result<Candidate> {
    Candidate c;
    AV_TRY(c.id, r.get<MsgId>(0));
    AV_TRY(c.chat_id, r.get<ChatId>(1));
    AV_TRY(int64_t type, r.get<int64_t>(2));
    AV_TRY(c.location_id, r.get<uint32_t>(3));
    if (auto vt = viewtype_from_int(type)) {
      c.viewtype = *vt;
    } else {
      log_warn(ctx, std::string(type_warning) + ": unknown view type " + std::to_string(type));
    }
    return c;
  });
}

// One write transaction over `batch`; the events go out after its commit. `per_message` is
// false for a mass deletion: each chat then gets one reload event per batch. A disappearing
// message goes from the server too: its copies are marked here, and its tombstone keeps the
// deadline, by which the folder loops mark the copies they fetch later.
Result<void> delete_batch(Context& ctx, std::span<const Candidate> batch, bool per_message,
                          const std::vector<std::pair<uint32_t, std::string>>& targets) {
  AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    for (const auto& m : batch) {
      if (m.disappearing)
        AV_CHECK(mark_server_copies_for_deletion(
            c, targets, "rfc724_mid=(SELECT rfc724_mid FROM msgs WHERE id=?2)", m.id));
      // REPLACE writes a new row from the five named columns only, so the text and everything else
      // fall back to the column defaults. The bare ? after ?1 binds as parameter 2, the trash
      // chat.
      AV_CHECK(c.execute(
          "INSERT OR REPLACE INTO msgs (id, rfc724_mid, timestamp, chat_id, ephemeral_timestamp)\n"
          "                     SELECT ?1, rfc724_mid, timestamp, ?, ephemeral_timestamp FROM msgs WHERE id=?1",
          {m.id, kTrashChatId}));
      if (m.location_id != 0)
        AV_CHECK(c.execute("DELETE FROM locations WHERE independent=1 AND id=?", {m.location_id}));
    }
    return ok();
  }));
  // Reached only once the transaction succeeded, so no event announces a deletion that was rolled
  // back. The set gives each chat one reload event however many of its messages are in the batch.
  std::set<ChatId> chats;
  for (const auto& m : batch) {
    if (per_message) ctx.emit_event(event::MsgDeleted{m.chat_id, m.id});
    chats.insert(m.chat_id);
  }
  for (ChatId chat : chats) emit_msgs_changed_without_msg_id(ctx, chat);
  for (const auto& m : batch)
    if (m.viewtype == Viewtype::Webxdc) ctx.emit_event(event::WebxdcInstanceDeleted{m.id});
  return ok();
}

boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Latest due time the wall clock can stand for (the end of year 9999).
constexpr int64_t kLatestInstant = 253402300799;

}  // namespace

Result<void> start_ephemeral_timers_msgids(Context& ctx, const std::vector<MsgId>& ids) {
  AV_TRY(bool changed, start_msgs_ephemeral_timers(ctx, ids, unix_time_now()));
  if (changed) ctx.waker().interrupt_ephemeral_task();
  return ok();
}

Result<void> msg_start_ephemeral_timer(Context& ctx, MsgId id) {
  AV_TRY(auto v, ctx.sql.query_value<uint32_t>("SELECT ephemeral_timer FROM msgs WHERE id=?", {id}));
  auto timer = ephemeral_timer_from_u32(v.value_or(0));
  if (!timer.duration) return ok();
  const int64_t due = unix_time_now() + *timer.duration;
  // The condition only sets a deadline or brings it forward. A 60-second timer started at 1000 is
  // due at 1060; a second call at 1030 computes 1090, and since 1060 > 1090 is false the row keeps
  // 1060.
  AV_CHECK(ctx.sql.execute(
      "UPDATE msgs SET ephemeral_timestamp = ? WHERE (ephemeral_timestamp == 0 OR "
      "ephemeral_timestamp > ?) AND id = ?",
      {due, due, id}));
  ctx.waker().interrupt_ephemeral_task();
  return ok();
}

// Each batch is a transaction of its own: a failing one ends the pass, but the batches before it
// stay deleted.
Result<void> delete_expired_messages(Context& ctx, int64_t now) {
  AV_TRY(auto list, read_candidates(ctx,
                                    "\nSELECT id, chat_id, type, location_id\nFROM msgs\nWHERE\n"
                                    "  ephemeral_timestamp != 0\n  AND ephemeral_timestamp <= ?\n"
                                    "  AND chat_id != ?\n",
                                    {now, kTrashChatId},
                                    "Using default viewtype for ephemeral handling."));
  // Set before the age list is appended, so messages found by age alone do not get their server
  // copies marked.
  for (auto& m : list) m.disappearing = true;
  const bool any_disappearing = !list.empty();
  AV_TRY(auto device_after, ctx.get_config_delete_device_after());
  if (device_after) {
    AV_TRY(auto spared, spared_chats(ctx));
    // Both timestamp and timestamp_rcvd must lie below the threshold, so an old message that
    // arrived recently stays. next_expiry takes the larger of the two for the same reason.
    const int64_t threshold = saturating_sub(now, *device_after);
    const std::string q = "\nSELECT id, chat_id, type, location_id\nFROM msgs\nWHERE\n"
                          "  timestamp < ?1\n  AND timestamp_rcvd < ?1\n  AND " +
                          std::string(kDeviceAgeChats) + "\n";
    AV_TRY(auto old, read_candidates(ctx, q, {threshold, spared.own, spared.device},
                                     "Using default viewtype for delete-old handling."));
    list.insert(list.end(), old.begin(), old.end());
  }
  if (list.empty()) return ok();
  log_info(ctx, "Attempting to delete " + std::to_string(list.size()) + " messages.");
  // Decided on the whole list: 500 messages make one batch with a MsgDeleted for each, while 501
  // make two batches with chat reloads instead.
  const bool per_message = list.size() <= kDeleteBatch;
  std::vector<std::pair<uint32_t, std::string>> targets;
  if (any_disappearing) {
    AV_TRY(auto found, ctx.get_delete_msgs_targets());
    targets = std::move(found);
  }
  for (size_t at = 0; at < list.size(); at += kDeleteBatch) {
    const size_t n = std::min(kDeleteBatch, list.size() - at);
    AV_CHECK(delete_batch(ctx, std::span(list).subspan(at, n), per_message, targets));
  }
  // The inbox loops move or delete the marked copies.
  if (any_disappearing) ctx.waker().interrupt_inbox();
  return ok();
}

Result<void> delete_expired_locations(Context& ctx, int64_t now) {
  AV_TRY(auto device_after, ctx.get_config_delete_device_after());
  if (!device_after) return ok();
  AV_TRY(size_t n, ctx.sql.execute("DELETE FROM locations WHERE independent=0 AND timestamp < ?",
                                   {saturating_sub(now, *device_after)}));
  if (n > 0) {
    log_info(ctx, "Deleted " + std::to_string(n) + " expired locations.");
    AV_CHECK(emit_location_changed(ctx, std::nullopt));
  }
  return ok();
}

// The timer and the age limit are worked out separately. A query that fails is logged and counts
// as nothing due, so the other can still set the wake-up.
std::optional<int64_t> next_expiry(const Context& ctx) {
  // An aggregate over no rows would still return one row holding NULL; HAVING drops it, so the
  // result is empty instead.
  auto timer = ctx.sql.query_value<int64_t>(
      "\n            SELECT min(ephemeral_timestamp)\n            FROM msgs\n"
      "            WHERE ephemeral_timestamp != 0\n              AND chat_id != ?\n"
      "            HAVING count(*) > 0\n            ",
      {kTrashChatId});
  std::optional<int64_t> due;
  if (timer) {
    due = *timer;
  } else {
    log_warn(ctx, "Can't calculate next ephemeral timeout: " + timer.error().to_string());
  }
  auto age = [&]() -> Result<std::optional<int64_t>> {
    AV_TRY(auto device_after, ctx.get_config_delete_device_after());
    if (!device_after) return std::optional<int64_t>();
    AV_TRY(auto spared, spared_chats(ctx));
    const std::string q =
        "\n                SELECT min(max(timestamp, timestamp_rcvd))\n                FROM msgs\n"
        "                WHERE " + std::string(kDeviceAgeChats) +
        "\n                HAVING count(*) > 0\n                ";
    AV_TRY(auto t, ctx.sql.query_value<int64_t>(q, {spared.own, spared.device}));
    if (!t) return std::optional<int64_t>();
    return std::optional<int64_t>(saturating_add(*t, *device_after));
  }();
  if (!age) {
    log_warn(ctx, "Can't calculate timestamp of the next message expiration: " +
                      age.error().to_string());
  } else if (*age) {
    due = due ? std::min(*due, **age) : **age;
  }
  return due;
}

// Each turn reads the due time from the database again, so an interrupt carries no data and only
// restarts the turn. With nothing due, a pass still runs after 24 hours without an interrupt.
boost::asio::awaitable<void> ephemeral_loop(Context& ctx, async::InterruptChannel rx) {
  using namespace std::chrono;
  // The due time that started the last pass, and whether that pass failed.
  std::optional<int64_t> passed_due;
  bool pass_failed = false;
  for (;;) {
    const auto due = next_expiry(ctx);
    const auto now = system_time_now();
    system_clock::time_point wake = now + hours(24);
    // One second past the due time, because the age query compares with a strict less-than. A
    // message from 1000 with a limit of 3600 is due at 4600, when the threshold is 1000 and still
    // spares it; at 4601 the threshold is 1001 and it goes.
    if (due) wake = system_clock::time_point(seconds(std::clamp<int64_t>(*due, 0, kLatestInstant) + 1));
    // If a pass at 1001 leaves the due time at 1000, the wake time is already reached and the loop
    // would spin; this moves it to 1031.
    if (passed_due && (pass_failed || (due && *due <= *passed_due)))
      wake = std::max(wake, now + seconds(kMinRetrySeconds));
    if (wake >= now) {
      const auto remaining = wake - now;
      log_info(ctx, "Ephemeral loop waiting for deletion in " +
                        format_duration_hms(uint64_t(duration_cast<seconds>(remaining).count())) +
                        " or interrupt");
      // A wake-up, or false when the channel is closed; none when the wait ran out.
      std::optional<bool> got = rx.try_receive();
      if (!got) {
        auto woke = co_await async::race(sleep_for(remaining), rx.receive());
        // Index 1 is the channel. If the sleep wins, got stays empty and the pass below runs.
        if (woke.index() == 1) got = std::get<1>(woke);
      }
      if (got) {
        if (!*got) {
          log_warn(ctx, "Interrupt channel closed, ephemeral loop exits now: channel closed.");
          co_return;
        }
        continue;
      }
    }
    passed_due = due;
    (void)log_err(ctx, maybe_update_message_stats(ctx));
    const auto deleted = delete_expired_messages(ctx, unix_time_now());
    (void)log_err(ctx, deleted);
    (void)log_err(ctx, delete_expired_locations(ctx, unix_time_now()));
    // Only a failed message deletion delays the next turn; errors from the statistics and the
    // locations are just logged.
    pass_failed = !deleted;
  }
}

Result<void> delete_expired_imap_messages(Context& ctx, uint32_t transport_id) {
  // A partially downloaded message stays long enough for the user to ask for the rest.
  constexpr int64_t kKeepPartial = 172800;
  const int64_t now = unix_time_now();
  AV_TRY(auto after, ctx.get_config_delete_server_after());
  // Without a server limit both thresholds stay 0, which no timestamp from 0 up is below, so only
  // messages with an expired timer match.
  int64_t full = 0, partial = 0;
  if (after) {
    // A limit of 0 means at once: the maximum as threshold lets every fully downloaded message
    // match, whatever its timestamp.
    full = *after == 0 ? std::numeric_limits<int64_t>::max() : now - *after;
    // With a limit of 3600 a full message goes after an hour but a partial one after 172800
    // seconds, two days. From two days up both thresholds are equal.
    partial = now - std::max(*after, kKeepPartial);
  }
  AV_TRY(std::string target, ctx.get_delete_msgs_target_or_expunge(transport_id));
  AV_CHECK(ctx.sql.execute(
      "UPDATE imap SET target=? WHERE transport_id=? AND rfc724_mid IN (SELECT rfc724_mid FROM "
      "msgs WHERE ((download_state = 0 AND timestamp < ?) OR (download_state != 0 AND "
      "timestamp < ?) OR (ephemeral_timestamp != 0 AND ephemeral_timestamp <= ?)))",
      {target, transport_id, full, partial, now}));
  return ok();
}

Result<int64_t> estimate_auto_deletion_count(const Context& ctx, bool from_server, int64_t seconds) {
  AV_TRY(auto self_chat, ChatIdBlocked::lookup_by_contact(ctx, kSelfContactId));
  const int64_t self_chat_id = self_chat ? static_cast<int64_t>(id_value(self_chat->id)) : 0;
  const int64_t threshold = saturating_sub(unix_time_now(), seconds);
  constexpr int64_t kLastSpecialMsg = 9;
  // The server count needs an imap row with the same rfc724_mid and includes trashed or hidden
  // messages, whose copies may still be there. The device count leaves both out.
  AV_TRY(auto n, from_server
                     ? ctx.sql.query_value<int64_t>(
                           "SELECT COUNT(*) FROM msgs m WHERE m.id > ? AND timestamp < ? AND "
                           "chat_id != ? AND EXISTS (SELECT * FROM imap WHERE rfc724_mid=m.rfc724_mid)",
                           {kLastSpecialMsg, threshold, self_chat_id})
                     : ctx.sql.query_value<int64_t>(
                           "SELECT COUNT(*) FROM msgs m WHERE m.id > ? AND timestamp < ? AND "
                           "chat_id != ? AND chat_id != ? AND hidden = 0",
                           {kLastSpecialMsg, threshold, self_chat_id,
                            static_cast<int64_t>(id_value(kTrashChatId))}));
  return n.value_or(0);
}

}  // namespace avelin
