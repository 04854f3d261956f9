/*
 * Stores when a contact was last seen and emits a change both when its recent window opens and
 * when it ends. update_last_seen writes the row first, then passes the new time through a
 * process-wide registry to the loop of that account. The loop keeps the coming window ends in a
 * priority queue and sleeps until the nearest one or until an interrupt. RecentlySeenLoop ties the
 * two together: it registers the queue before spawning the task and removes it before closing and
 * cancelling.
 */
#include "contact/recently_seen.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <queue>

#include "contact/contact.hpp"
#include "contact/contact_events.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "log/log.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The queue of each account whose loop runs, for update_last_seen to find.
struct Registry {
  std::mutex mu;
  // Keyed by the context's address, so an entry must go before its context does. The stored
  // channel is a copy that shares its queue with the loop's own.
  std::map<const Context*, RecentlySeenQueue> queues;
};
Registry& registry() {
  static Registry r;
  return r;
}

// Holds the lock across lookup and send, so stop() cannot remove the queue in between. try_send
// does not wait, which keeps the lock short.
void send_interrupt(const Context& ctx, RecentlySeenInterrupt what) {
  if (!ctx.waker().loops_run()) return;
  std::lock_guard lock(registry().mu);
  auto it = registry().queues.find(&ctx);
  if (it != registry().queues.end()) (void)it->second.try_send(what);  // dropped when full
}

// std::priority_queue puts the largest element on top, so the comparison is reversed: expiry 100
// ranks above expiry 200 and comes out first.
struct Entry {
  int64_t expiry;
  ContactId id;
  // The earliest expiry first; among equal ones the larger id.
  bool operator<(const Entry& o) const { return expiry != o.expiry ? expiry > o.expiry : id < o.id; }
};

void announce(const Context& ctx, ContactId id) {
  ctx.emit_event(event::ContactsChanged{id});
  emit_chatlist_item_changed_for_contact(ctx, id);
}

boost::asio::awaitable<void> sleep_for(std::chrono::seconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

Result<void> update_last_seen(Context& ctx, ContactId id, int64_t timestamp) {
  if (contact_id::is_special(id)) return fail("Can not update special contact last seen timestamp");
  // The age test sits inside the UPDATE, so comparing and writing are one step. An older time or
  // an unknown id changes no row, and the call still succeeds without an event.
  AV_TRY(size_t changed, ctx.sql.execute("UPDATE contacts SET last_seen = ?1 WHERE last_seen < ?1 AND id = ?2",
                                         {timestamp, id}));
  if (changed && timestamp > unix_time_now() - kRecentlySeenSeconds) {
    ctx.emit_event(event::ContactsChanged{id});
    send_interrupt(ctx, {id, timestamp});
  }
  return ok();
}

boost::asio::awaitable<void> recently_seen_loop(const Context& ctx, RecentlySeenQueue rx) {
  std::priority_queue<Entry> schedule;
  {
    const int64_t now = unix_time_now();
    // Windows still open from before the start are taken from the table. If the query fails, the
    // loop simply begins with an empty schedule.
    auto rows = ctx.sql.query_list("SELECT id, last_seen FROM contacts WHERE last_seen > ?",
                                   {now - kRecentlySeenSeconds}, [](const Row& r) -> Result<Entry> {
                                     AV_TRY(ContactId id, r.get<ContactId>(0));
                                     AV_TRY(int64_t seen, r.get<int64_t>(1));
                                     return Entry{seen + kRecentlySeenSeconds, id};
                                   });
    if (rows)
      for (const auto& e : *rows) schedule.push(e);
  }
  for (;;) {
    const int64_t now = unix_time_now();
    // The second at `expiry` still counts as recent, so the end is announced one later: seen at
    // 1000, expiry 1600, due 1601. With nothing scheduled the loop wakes once a day.
    const int64_t due = schedule.empty() ? now + 86400 : schedule.top().expiry + 1;
    // Several windows may have ended while the loop slept or the clock jumped; each pass announces
    // one of them without waiting.
    if (due < now) {
      log_info(ctx, "Recently seen loop is not waiting, event is already due.");
      if (!schedule.empty()) {
        announce(ctx, schedule.top().id);
        schedule.pop();
      }
      continue;
    }
    log_info(ctx, "Recently seen loop waiting for " + format_duration_hms(uint64_t(due - now)) + " or interrupt");
    // Index 0 means the timer ran out, index 1 that the channel delivered something or was closed.
    auto woke = co_await async::race(sleep_for(std::chrono::seconds(due - now)), rx.receive());
    if (woke.index() == 0) {
      if (!schedule.empty()) {
        announce(ctx, schedule.top().id);
        schedule.pop();
      }
      continue;
    }
    auto& got = std::get<1>(woke);
    if (!got) {
      log_warn(ctx, "Error receiving an interruption in recently seen loop: channel closed");
      co_return;
    }
    // An empty id only wakes the loop. Earlier entries of the same contact stay in the schedule,
    // so two updates lead to two announcements.
    if (got->contact_id != ContactId{})
      schedule.push({got->timestamp + kRecentlySeenSeconds, got->contact_id});
  }
}

RecentlySeenLoop RecentlySeenLoop::start(Context& ctx, boost::asio::io_context::executor_type ex) {
  RecentlySeenLoop loop(&ctx, RecentlySeenQueue(100));
  {
    std::lock_guard lock(registry().mu);
    registry().queues.insert_or_assign(&ctx, loop.queue_);
  }
  loop.task_ = async::spawn(ex, recently_seen_loop(ctx, loop.queue_));
  return loop;
}

void RecentlySeenLoop::stop() {
  // Null after an earlier stop() or a move, which makes repeated calls and the destructor do
  // nothing.
  if (!ctx_) return;
  {
    std::lock_guard lock(registry().mu);
    registry().queues.erase(ctx_);
  }
  ctx_ = nullptr;
  queue_.close();
  task_.abort();
}

// Clearing the source's ctx_ matters: otherwise its destructor would unregister and close the
// queue that the new object now uses.
RecentlySeenLoop::RecentlySeenLoop(RecentlySeenLoop&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)), queue_(o.queue_), task_(std::move(o.task_)) {}

RecentlySeenLoop::~RecentlySeenLoop() { stop(); }

}  // namespace avelin
