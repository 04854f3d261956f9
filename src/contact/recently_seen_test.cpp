#include "contact/recently_seen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "contact/test_support/contact_fixture.hpp"
#include "scheduler/scheduler.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::ContactTest;
using RecentlySeen = ContactTest;

TEST_F(RecentlySeen, LastSeenOnlyMovesForward) {
  ContactId ann = add("Ann", "ann@x.org");
  const int64_t now = unix_time_now();
  EXPECT_EQ(update_last_seen(ctx(), contact_id::SELF, now).error().to_string(),
            "Can not update special contact last seen timestamp");
  drain();
  struct {
    int64_t seen;
    int64_t stored;
    size_t events;
  } steps[] = {
      {now - 5000, now - 5000, 0},  // older than the window: stored, not announced
      {now - 10, now - 10, 1},
      {now - 20, now - 10, 0},  // older than what is stored
      {now, now, 1},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(update_last_seen(ctx(), ann, s.seen));
    EXPECT_EQ(get(ann).last_seen, s.stored);
    EXPECT_EQ(events_of<event::ContactsChanged>().size(), s.events) << now - s.seen;
  }
}

// Waits up to `limit` for `n` ContactsChanged events of the contact.
size_t wait_for_changes(testing::TestContext& t, ContactId id, size_t n, std::chrono::seconds limit) {
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + limit;
  while (got < n && std::chrono::steady_clock::now() < end) {
    while (auto e = t.emitter->try_recv())
      if (auto* c = std::get_if<event::ContactsChanged>(&e->typ); c && c->contact_id == id) ++got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return got;
}

TEST_F(RecentlySeen, LoopAnnouncesTheEndOfEachWindow) {
  ContactId ann = add("Ann", "ann@x.org");
  ContactId bob = add("Bob", "bob@x.org");
  // Seen 599 seconds ago before the loop starts: its window ends in about two seconds.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET last_seen=? WHERE id=?", {unix_time_now() - 599, ann}));
  ctx().scheduler().set_started(true);
  auto loop = RecentlySeenLoop::start(ctx(), rt.executor());
  drain();
  EXPECT_EQ(wait_for_changes(t, ann, 1, std::chrono::seconds(5)), 1u);
  EXPECT_LT(get(ann).last_seen + kRecentlySeenSeconds, unix_time_now());  // no longer recent

  // Two interrupts for one contact: two events at its window's end.
  const int64_t then = unix_time_now() - 598;
  ASSERT_TRUE(update_last_seen(ctx(), bob, then - 1));
  ASSERT_TRUE(update_last_seen(ctx(), bob, then));
  EXPECT_EQ(wait_for_changes(t, bob, 4, std::chrono::seconds(6)), 4u);  // two now, two at the end

  loop.stop();
  auto r = loop.task().wait();
  EXPECT_TRUE(r || r.error().to_string().find("ancel") != std::string::npos) << r.error().to_string();
  ctx().scheduler().set_started(false);
}

TEST_F(RecentlySeen, ClosedQueueEndsTheLoop) {
  RecentlySeenQueue queue(4);
  auto task = async::spawn(rt.executor(), recently_seen_loop(ctx(), queue));
  ASSERT_TRUE(queue.try_send({ContactId{}, 0}));  // only wakes it
  queue.close();
  ASSERT_TRUE(task.wait());
  auto events = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(events, "Recently seen loop waiting for 24h 0m 0s or interrupt"));
  EXPECT_TRUE(testing::has_event_ending(events, "Error receiving an interruption in recently seen loop: channel closed"));
}

}  // namespace
}  // namespace avelin
