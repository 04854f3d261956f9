/*
 * Checks an account handle's own behaviour: building the blob folder, sharing events and push
 * state, the ongoing-process slot, message times, the last error and the wake-up for new messages.
 * Log effects are watched through an emitter of the context's event channel, so a test takes its
 * emitter before the calls it wants to observe. The stop test also runs a two-thread runtime,
 * because its operations must really be suspended when the request comes.
 */
#include "context/context.hpp"
#include "context/ongoing_stop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <set>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "log/log.hpp"
#include "stock_str/stock_str.hpp"
#include "test_support/test_context.hpp"
#include "async/sync.hpp"

namespace avelin {
namespace {

using testing::TempDir;

// Drains what is queued without waiting. Warnings get a "W " prefix and other kinds, errors
// included, are dropped, so a line count covers infos and warnings only.
std::vector<std::string> infos(const EventEmitter& e) {
  std::vector<std::string> out;
  while (auto ev = e.try_recv()) {
    if (auto* i = std::get_if<event::Info>(&ev->typ)) out.push_back(i->msg);
    if (auto* w = std::get_if<event::Warning>(&ev->typ)) out.push_back("W " + w->msg);
  }
  return out;
}

TEST(Context, BuildingMakesTheBlobFolderOrRefusesAFileInItsPlace) {
  TempDir dir;
  // The parent folder "new" does not exist yet, so build has to create more than the last path
  // component.
  auto db = dir.path() / "new" / "av.db";
  auto ctx = ContextBuilder(db).with_id(7).build();
  ASSERT_TRUE(ctx) << ctx.error().to_string();
  EXPECT_EQ((*ctx)->get_id(), 7u);
  EXPECT_EQ((*ctx)->get_blobdir(), dir.path() / "new" / "av.db-blobs");
  EXPECT_TRUE(std::filesystem::is_directory((*ctx)->get_blobdir()));
  EXPECT_FALSE((*ctx)->sql.is_open());
  EXPECT_TRUE(ContextBuilder(db).build());  // again: the folder is found

  auto other = dir.path() / "x.db";
  // The temporary stream is closed at the end of the statement, so the file is in place before
  // build looks for x.db-blobs.
  std::ofstream(dir.path() / "x.db-blobs") << "not a folder";
  auto bad = ContextBuilder(other).build();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "Blobdir does not exist: " + (dir.path() / "x.db-blobs").string());
}

TEST(Context, IdsAndSharedStateComeFromTheBuilder) {
  TempDir dir;
  auto a = *ContextBuilder(dir.path() / "a.db").build();
  auto b = *ContextBuilder(dir.path() / "b.db").build();
  EXPECT_NE(a->get_id(), b->get_id());  // random ids; a clash is 1 in 2^32
  // Equality tells whether two handles share state: two defaults differ, while the copies passed
  // to the builder below equal their source.
  EXPECT_FALSE(a->push_subscriber() == b->push_subscriber());
  EXPECT_FALSE(a->events() == b->events());
  PushSubscriber shared;
  Events events;
  auto c =
      *ContextBuilder(dir.path() / "c.db").with_push_subscriber(shared).with_events(events).build();
  EXPECT_TRUE(c->push_subscriber() == shared);
  EXPECT_TRUE(c->events() == events);

  auto opened = Context::new_opened(dir.path() / "d.db", 3, events, StockStrings());
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE((*opened)->sql.is_open());
  EXPECT_FALSE((*opened)->push_subscriber() == shared);
}

TEST(Context, OngoingSlotHoldsOneOperationUntilFreed) {
  testing::TestContext t(false);
  auto e = t->events().get_emitter();
  auto first = t->alloc_ongoing();
  ASSERT_TRUE(first);
  auto second = t->alloc_ongoing();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "There is already another ongoing process running.");
  EXPECT_FALSE((*first)->stop_requested());
  t->stop_ongoing();
  EXPECT_TRUE((*first)->stop_requested());
  // A stop request only moves the slot to another busy state; free_ongoing is what makes it
  // available again.
  EXPECT_FALSE(t->alloc_ongoing());  // stopped but not yet freed
  // The repeated stop is logged as having nothing to stop, but the request stays recorded, so the
  // free that follows still reports the stop time.
  t->stop_ongoing();
  t->free_ongoing();
  auto third = t->alloc_ongoing();
  ASSERT_TRUE(third);
  t->free_ongoing();  // a normal finish logs nothing
  auto lines = infos(e);
  ASSERT_EQ(lines.size(), 3u);
  // Only the endings are compared, since each line starts with its source position.
  EXPECT_TRUE(lines[0].ends_with(": Signaling the ongoing process to stop ASAP."));
  EXPECT_TRUE(lines[1].ends_with(": No ongoing process to stop."));
  EXPECT_NE(lines[2].find(": Ongoing stopped in "), std::string::npos);
}

// The context's message times: a burst past thirty messages within one second keeps rising.
TEST(Context, SmearedTimestampsOfABurstNeverRepeat) {
  testing::TestContext t(false);
  std::set<int64_t> got;
  // The set drops duplicates, so forty entries at the end mean forty different times.
  for (int i = 0; i < 40; ++i) got.insert(t->create_smeared_timestamp());
  EXPECT_EQ(got.size(), 40u);
  EXPECT_GE(t->smeared_timestamp().current(), *got.rbegin() + 1);
}

TEST(Context, ErrorLogsBecomeTheLastErrorOthersDoNot) {
  testing::TestContext t(false);
  log_error(*t, "first failure");
  log_info(*t, "fine");
  log_warn(*t, "hmm");
  EXPECT_EQ(t->get_last_error(), "first failure");
  log_error(*t, "second failure");
  EXPECT_EQ(t->get_last_error(), "second failure");

  // Taken after the logs above, so the empty try_recv below shows that a good result passes
  // through log_err without a log line.
  auto e = t->events().get_emitter();
  Result<int> good = 5;
  EXPECT_EQ(*log_err(*t, std::move(good)), 5);
  EXPECT_FALSE(e.try_recv());
  Result<int> bad = context(Result<int>(fail("inner")), "outer");
  // Must stay directly above the log_err call: the warning names the caller's line, which is this
  // one plus one.
  int line = __LINE__ + 1;
  auto passed = log_err(*t, std::move(bad));
  EXPECT_FALSE(passed);
  auto ev = e.try_recv();
  ASSERT_TRUE(ev);
  auto& w = std::get<event::Warning>(ev->typ).msg;
  EXPECT_TRUE(w.ends_with("context_test.cpp:" + std::to_string(line) + ": outer: inner")) << w;
}

// Work that cannot finish within the test, so a race against it ends early only through the stop.
boost::asio::awaitable<void> sleep_an_hour() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Work raced against the stop request: the waiting operation is parked on the request (not
// polling) and a stop ends it, cancelling the work; every later wait returns at once.
TEST(Context, StoppingTheOngoingProcessWakesItsWaits) {
  testing::TestContext t(false);
  async::Runtime rt({.worker_threads = 2});
  rt.start();
  auto stop = t->alloc_ongoing();
  ASSERT_TRUE(stop);
  std::shared_ptr<const OngoingStop> s = *stop;
  // The token is a parameter, so the coroutine frame owns a reference for as long as it runs.
  auto op = [](std::shared_ptr<const OngoingStop> s) -> boost::asio::awaitable<size_t> {
    auto work = sleep_an_hour();
    auto stopped = s->stopped();
    // Index 0 means the work finished, 1 that the stop request won.
    auto won = co_await async::race(std::move(work), std::move(stopped));
    co_return won.index();
  };
  auto first = async::spawn(rt, op(s));
  auto second = async::spawn(rt, op(s));
  // Without this wait the stop could come before the operations are parked, and the wake-up itself
  // would go untested.
  ASSERT_TRUE(async::testing::eventually([&] { return s->waiters() == 2; }));
  t->stop_ongoing();
  // A task that failed yields 0, the index of the work, so it cannot pass for a stop.
  EXPECT_EQ(first.wait().value_or(0), 1u);
  EXPECT_EQ(second.wait().value_or(0), 1u);
  EXPECT_EQ(async::block_on(rt, op(s)).value_or(0), 1u);
  t->free_ongoing();
  rt.stop();
}

TEST(Context, FirstWaitForNewMessagesReturnsAtOnce) {
  testing::TestContext t(false);
  EXPECT_TRUE(t->new_msgs_notify().try_take());
  EXPECT_FALSE(t->new_msgs_notify().try_take());
  // Two notifications with no take between them leave a single wake-up, so the second take below
  // finds nothing.
  t->new_msgs_notify().notify_one();
  t->new_msgs_notify().notify_one();
  EXPECT_TRUE(t->new_msgs_notify().try_take());
  EXPECT_FALSE(t->new_msgs_notify().try_take());
}

}  // namespace
}  // namespace avelin
