#include "contact/recently_seen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "async/testing.hpp"
#include "contact/test_support/contact_fixture.hpp"
#include "scheduler/scheduler.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::ContactTest;
using RecentlySeen = ContactTest;
using async::testing::eventually;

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

// The events of the account as they come: the ContactsChanged count per contact and
// whether the loop has logged a line.
struct Seen {
  std::map<ContactId, size_t> changes;
  std::vector<std::string> info;
  void take(testing::TestContext& t) {
    while (auto e = t.emitter->try_recv()) {
      if (auto* c = std::get_if<event::ContactsChanged>(&e->typ); c && c->contact_id)
        ++changes[*c->contact_id];
      if (auto* i = std::get_if<event::Info>(&e->typ)) info.push_back(i->msg);
    }
  }
  bool logged(std::string_view part) const {
    return std::any_of(info.begin(), info.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  }
};

// Windows end on the test clock: the loop, woken after the clock has passed them,
// announces each one that is over.
TEST_F(RecentlySeen, LoopAnnouncesTheEndOfEachWindow) {
  const int64_t t0 = 1800000000;
  test_clock::Scope clock(t0);
  ContactId ann = add("Ann", "ann@x.org");
  ContactId bob = add("Bob", "bob@x.org");
  ContactId cat = add("Cat", "cat@x.org");
  // Seen before the loop starts: its window ends a second from now.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET last_seen=? WHERE id=?", {t0 - 599, ann}));
  drain();
  ctx().scheduler().set_started(true);
  auto loop = RecentlySeenLoop::start(ctx(), rt.executor());
  Seen seen;
  ASSERT_TRUE(eventually([&] {
    seen.take(t);
    return seen.logged("Recently seen loop waiting for");
  }));

  // Two updates for one contact: each is announced now and each gives a window.
  ASSERT_TRUE(update_last_seen(ctx(), bob, t0 - 1));
  ASSERT_TRUE(update_last_seen(ctx(), bob, t0));
  test_clock::set(t0 + 700);
  // Any interrupt makes the loop look at the clock again.
  ASSERT_TRUE(update_last_seen(ctx(), cat, t0 + 700));
  EXPECT_TRUE(eventually([&] {
    seen.take(t);
    return seen.changes[ann] == 1 && seen.changes[bob] == 4;
  })) << seen.changes[ann] << " " << seen.changes[bob];
  EXPECT_EQ(seen.changes[cat], 1u);  // announced now; its window is still open
  EXPECT_LT(get(ann).last_seen + kRecentlySeenSeconds, unix_time_now());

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
