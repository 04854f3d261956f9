#include "scheduler/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <ctime>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "mimeparser/mime_parser.hpp"
#include "scheduler/fetch_idle.hpp"
#include "scheduler/loops.hpp"
#include "scheduler/release_time.hpp"
#include "sync/sync.hpp"
#include "tools/time_tools.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using K = DetailedConnectivity::Kind;

struct SchedulerTest : ::testing::Test {
  SchedulerTest() {
    // The transports here have no servers: the loops only wait for their wake-ups.
    set_imap_loops_offline_for_tests(true);
    rt.start();
  }
  ~SchedulerTest() override {
    run(t->stop_io());
    rt.stop();
    set_imap_loops_offline_for_tests(false);
  }
  void run(boost::asio::awaitable<void> a) { ASSERT_TRUE(async::block_on(rt, std::move(a))); }
  Result<IoPausedGuard> pause() { return async::block_on(rt, t->scheduler().pause(*t)); }
  void configure() { ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org")); }
  // A further transport, as the pseudo configuration writes its first one.
  void add_transport(std::string_view addr) {
    std::string json = "{\"addr\":\"" + std::string(addr) +
                       "\",\"imap\":[],\"imap_user\":\"\",\"imap_password\":\"\",\"smtp\":[],"
                       "\"smtp_user\":\"\",\"smtp_password\":\"\",\"certificate_checks\":"
                       "\"Automatic\",\"oauth2\":false}";
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, '{}', ?)",
        {std::string(addr), json}));
  }
  bool running() { return async::block_on(rt, t->scheduler().is_running()).value_or(false); }
  size_t loops() { return t->scheduler().connectivity_stores().size(); }
  size_t count_events(std::string_view suffix) {
    auto evs = t.take_events();
    return std::count_if(evs.begin(), evs.end(),
                         [&](const std::string& e) { return e.ends_with(suffix); });
  }

  async::Runtime rt{{.worker_threads = 2}};
  testing::TestContext t;
};

TEST_F(SchedulerTest, UnconfiguredAccountDoesNotStart) {
  run(t->start_io());
  EXPECT_FALSE(running());
  EXPECT_TRUE(testing::has_event_ending(t.take_events(),
                                        "can not start io on a context that is not configured"));
}

TEST_F(SchedulerTest, OneInboxLoopPerTransportAndFolderLoopsWhenWatched) {
  configure();
  add_transport("second@other.example");
  ASSERT_TRUE(t->set_config(Config::IsBrisko, "1"));
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "0"));  // on by default
  run(t->start_io());
  EXPECT_TRUE(running());
  EXPECT_EQ(loops(), 2u);
  EXPECT_TRUE(t->scheduler().smtp_connectivity().has_value());
  run(t->stop_io());
  EXPECT_FALSE(running());
  EXPECT_EQ(loops(), 0u);

  ASSERT_TRUE(t->set_config(Config::MvboxMove, "1"));
  run(t->start_io());
  EXPECT_EQ(loops(), 4u);
  run(t->start_io());  // a second start changes nothing
  EXPECT_EQ(loops(), 4u);
  auto evs = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(evs, "scheduler is running"));
  EXPECT_TRUE(testing::has_event_ending(evs, "Starting inbox loop."));
  EXPECT_TRUE(testing::has_event_ending(evs, "Starting simple loop for Mvbox."));
  run(t->stop_io());
  evs = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(evs, "Shutting down inbox loop."));
  EXPECT_TRUE(testing::has_event_ending(evs, "Shutting down IMAP loop for Mvbox."));
  EXPECT_TRUE(testing::has_event_ending(evs, "Shutting down SMTP loop."));
}

async::Task<void> apply_sync_items(Context& ctx, std::string items) {
  AV_CO_TRY(auto list, parse_sync_items(items));
  co_await execute_sync_items(ctx, list, 1);
  co_return ok();
}

// The move-folder setting from another device arrives inside a loop task (the incoming
// pipeline); the loops restart for it at once, from a task of their own, and run afterwards.
TEST_F(SchedulerTest, MoveFolderSettingFromAnotherDeviceTakesEffectWhileRunning) {
  configure();
  ASSERT_TRUE(t->set_config(Config::IsBrisko, "1"));  // only mvbox_move asks for the loop
  run(t->start_io());
  auto folder_loops = [&] {
    auto views = async::block_on(rt, t->scheduler().loop_views());
    return views && *views ? (*views)->folders.size() : size_t(99);
  };
  ASSERT_EQ(folder_loops(), 1u);
  auto item = [](std::string val) {
    return "{\"items\":[{\"timestamp\":1,\"data\":{\"Config\":{\"key\":\"MvboxMove\","
           "\"val\":\"" + val + "\"}}}]}";
  };
  (void)t.take_events();
  ASSERT_TRUE(async::block_on(rt, apply_sync_items(*t, item("0"))));
  eventually([&] { return running() && folder_loops() == 0; });
  EXPECT_EQ(loops(), 1u);
  EXPECT_EQ(count_events("Shutting down IMAP loop for Mvbox."), 1u);

  ASSERT_TRUE(async::block_on(rt, apply_sync_items(*t, item("1"))));
  eventually([&] { return running() && folder_loops() == 1; });
  EXPECT_EQ(loops(), 2u);
  EXPECT_EQ(count_events("Starting simple loop for Mvbox."), 1u);

  // The same value again changes nothing: no restart.
  ASSERT_TRUE(async::block_on(rt, apply_sync_items(*t, item("1"))));
  ASSERT_TRUE(async::block_on(rt, apply_sync_items(*t, item("1"))));
  run(t->stop_io());
  EXPECT_EQ(count_events("starting IO"), 0u);
}

// The pause table: what a start, stop and the release of guards make of each state.
TEST_F(SchedulerTest, PauseGuards) {
  configure();
  // Paused while stopped, started meanwhile: the loops start at the release.
  {
    auto g = pause();
    ASSERT_TRUE(g);
    run(t->start_io());
    EXPECT_FALSE(running());
    g->release();
    eventually([&] { return t->scheduler().is_started(); });
    EXPECT_TRUE(running());
  }
  // Paused while started, stopped meanwhile: nothing starts at the release.
  {
    auto g = pause();
    ASSERT_TRUE(g);
    EXPECT_FALSE(running());
    run(t->stop_io());
    g->release();
    eventually([&] { return t->scheduler().paused.load() == 0; });
    EXPECT_FALSE(running());
  }
  // Two guards: the first release only lowers the count.
  run(t->start_io());
  {
    auto g1 = pause();
    auto g2 = pause();
    ASSERT_TRUE(g1 && g2);
    g1->release();
    // The first release has been handled once a later state change could take the lock.
    run(t->stop_io());
    run(t->start_io());  // still paused: only marks the loops to start
    EXPECT_FALSE(running());
    g2->release();
    eventually([&] { return t->scheduler().is_started(); });
  }
  // A guard dropped without release ends the pause as well.
  {
    auto g = pause();
    ASSERT_TRUE(g);
  }
  eventually([&] { return t->scheduler().is_started(); });
}

// A burst of interrupts wakes the waiting SMTP loop and leaves it waiting again, with no
// wake-up lost; interrupts pending together are absorbed into one, so it wakes at most once
// per interrupt (how many of the burst arrive together depends on the machine's scheduling).
// One sent while I/O is stopped is dropped, not kept for the start.
TEST_F(SchedulerTest, SmtpInterruptsCoalesceAndNothingIsKeptWhileStopped) {
  configure();
  std::vector<std::string> log;
  auto count = [&](std::string_view suffix) {
    auto evs = t.take_events();
    log.insert(log.end(), evs.begin(), evs.end());
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& e) { return e.ends_with(suffix); }));
  };
  constexpr std::string_view kWaiting = "SMTP has no messages to retry, waiting for interrupt.";
  constexpr std::string_view kWoken = "SMTP fake idle interrupted.";
  for (int i = 0; i < 3; ++i) t->scheduler().interrupt_smtp();  // stopped: dropped
  run(t->start_io());
  ASSERT_TRUE(eventually([&] { return count(kWaiting) == 1; }));
  ASSERT_TRUE(t->scheduler().smtp_connectivity());
  EXPECT_EQ(t->scheduler().smtp_connectivity()->get().kind, K::Idle);

  for (int i = 0; i < 10; ++i) t->scheduler().interrupt_smtp();
  // Woken, and waiting again after its last wake-up.
  ASSERT_TRUE(eventually([&] { return count(kWoken) >= 1 && count(kWaiting) == count(kWoken) + 1; }));
  run(t->stop_io());
  const size_t woken = count(kWoken);
  EXPECT_GE(woken, 1u);
  EXPECT_LE(woken, 10u);
}

TEST(SmtpRetryDelay, GrowsOnlyAfterAFullWait) {
  struct Case {
    uint64_t t, elapsed, draw, want;
  } cases[] = {
      {.t = 30, .elapsed = 30, .draw = 15, .want = 45},    // low end of the draw
      {.t = 30, .elapsed = 30, .draw = 30, .want = 60},    // high end
      {.t = 30, .elapsed = 5, .draw = 5, .want = 30},      // cut short by an interrupt
      {.t = 30, .elapsed = UINT64_MAX, .draw = 1, .want = UINT64_MAX},  // saturates
  };
  for (const auto& c : cases) {
    uint64_t lo = 0, hi = 0;
    auto got = next_smtp_retry_delay(c.t, c.elapsed, [&](uint64_t l, uint64_t h) {
      lo = l;
      hi = h;
      return c.draw;
    });
    EXPECT_EQ(got, c.want) << c.t << " " << c.elapsed;
    EXPECT_EQ(lo, c.elapsed / 2);
    EXPECT_EQ(hi, c.elapsed);
  }
}

TEST_F(SchedulerTest, OverallConnectivityIsTheLowestImapLevel) {
  configure();
  add_transport("second@other.example");
  ASSERT_TRUE(t->set_config(Config::IsBrisko, "1"));
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "0"));
  EXPECT_EQ(get_connectivity(*t), Connectivity::NotConnected);  // stopped
  run(t->start_io());
  auto stores = t->scheduler().connectivity_stores();
  ASSERT_EQ(stores.size(), 2u);
  struct Case {
    K a, b;
    Connectivity want;
  } cases[] = {
      {.a = K::Idle, .b = K::Working, .want = Connectivity::Working},
      {.a = K::Error, .b = K::Idle, .want = Connectivity::NotConnected},
      {.a = K::Connecting, .b = K::Idle, .want = Connectivity::Connecting},
      {.a = K::NotConfigured, .b = K::Idle, .want = Connectivity::Connected},
      {.a = K::NotConfigured, .b = K::NotConfigured, .want = Connectivity::NotConnected},
      {.a = K::Preparing, .b = K::Idle, .want = Connectivity::Working},
  };
  for (const auto& c : cases) {
    stores[0].set_quietly({c.a, {}});
    stores[1].set_quietly({c.b, {}});
    EXPECT_EQ(get_connectivity(*t), c.want) << int(c.a) << " " << int(c.b);
  }
  // The SMTP loop does not count.
  t->scheduler().smtp_connectivity()->set_quietly(DetailedConnectivity::make_error("down"));
  EXPECT_EQ(get_connectivity(*t), Connectivity::Working);  // from the last case
  stores[0].set_quietly({K::Idle, {}});
  stores[1].set_quietly({K::Idle, {}});
  EXPECT_EQ(get_connectivity(*t), Connectivity::Connected);

  // Every set is announced, also an unchanged value.
  t.take_events();
  while (t.emitter->try_recv()) {
  }
  stores[0].set(*t, {K::Idle, {}});
  bool announced = false;
  while (auto e = t.emitter->try_recv())
    announced |= std::holds_alternative<event::ConnectivityChanged>(e->typ);
  EXPECT_TRUE(announced);
}

TEST_F(SchedulerTest, NetworkHintWakesWaitingLoopsInPlace) {
  configure();
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "1"));
  run(t->start_io());
  auto stores = t->scheduler().connectivity_stores();
  ASSERT_EQ(stores.size(), 2u);  // inbox, then the folder loop
  struct Case {
    K inbox, folder, inbox_after, folder_after;
  } cases[] = {
      {.inbox = K::Idle, .folder = K::Idle, .inbox_after = K::InterruptingIdle,
       .folder_after = K::InterruptingIdle},
      {.inbox = K::NotConfigured, .folder = K::NotConfigured,
       .inbox_after = K::InterruptingIdle, .folder_after = K::NotConfigured},
      {.inbox = K::Working, .folder = K::Connecting, .inbox_after = K::Working,
       .folder_after = K::Connecting},
      {.inbox = K::Error, .folder = K::Uninitialized, .inbox_after = K::Error,
       .folder_after = K::Uninitialized},
  };
  for (const auto& c : cases) {
    stores[0].set_quietly({c.inbox, {}});
    stores[1].set_quietly({c.folder, {}});
    run(t->scheduler().maybe_network());
    EXPECT_EQ(stores[0].get().kind, c.inbox_after) << int(c.inbox);
    EXPECT_EQ(stores[1].get().kind, c.folder_after) << int(c.folder);
  }
}

// Server copies are planned for deletion by age (a partial download is kept two days at
// least) or by a run-out timer, and only those of the given transport.
TEST_F(SchedulerTest, ExpiredServerCopiesOfOneTransportArePlannedForDeletion) {
  test_clock::Scope clock(1'000'000'000);
  const int64_t now = 1'000'000'000, day = 86400;
  struct Case {
    const char* delete_server_after;
    int64_t age;
    int download_state;
    int64_t due;  // timer deadline, 0 for none
    bool planned;
  } cases[] = {
      {"0", 10 * day, 0, 0, false},  // kept on the server
      {"0", 0, 0, now - 1, true},    // the timer ran out
      {"1", 0, 0, 0, true},          // delete at once
      {"1", 1 * day, 10, 0, false},  // partial: at least two days
      {"1", 3 * day, 10, 0, true},
      {"3600", 2 * 3600, 0, 0, true},
      {"3600", 10, 0, 0, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(t->sql.execute("DELETE FROM imap"));
    ASSERT_TRUE(t->sql.execute("DELETE FROM msgs"));
    ASSERT_TRUE(t->set_config(Config::DeleteServerAfter, c.delete_server_after));
    ASSERT_TRUE(t->sql.execute("INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, "
                            "download_state, ephemeral_timestamp) VALUES ('e@x', 10, 10, ?, ?, ?)",
                            {now - c.age - 1, c.download_state, c.due}));
    for (int transport : {1, 2})
      ASSERT_TRUE(t->sql.execute("INSERT INTO imap (transport_id, rfc724_mid, folder, uid, "
                              "uidvalidity, target) VALUES (?, 'e@x', 'INBOX', 1, 1, 'INBOX')",
                              {transport}));
    ASSERT_TRUE(delete_expired_imap_messages(*t, 1));
    EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM imap WHERE transport_id=1 AND target=''"),
              c.planned ? 1u : 0u)
        << c.delete_server_after << " " << c.age << " " << c.download_state;
    EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM imap WHERE transport_id=2 AND target=''"), 0u);
  }
}

// The clock warning is added once per UTC day and suppresses the update reminder, which is
// added once per UTC month from half a year after the release on. The release is the built
// tree's: a build made now calls itself neither early nor old.
TEST_F(SchedulerTest, TimeBasedWarningsOncePerDayOrMonth) {
  auto device_msgs = [&] {
    return *t->sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id>9 AND txt!=''");
  };
  const int64_t day = 86400;
  const int64_t release = release_timestamp();
  // an hour into a UTC day, and the second day of a month: the labels' edges stay clear
  const int64_t before_release = (release / day - 10) * day + 3600;
  std::time_t late = std::time_t(release + 15811200 + 32 * day);
  std::tm tm{};
  gmtime_r(&late, &tm);
  tm.tm_mday = 2;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  const int64_t outdated = timegm(&tm);
  struct Case {
    int64_t now;
    size_t added;
  } cases[] = {
      {int64_t(std::time(nullptr)), 0},
      {before_release, 1},       {before_release + 60, 0}, {before_release + day, 1},
      {release + day, 0},        {outdated, 1},            {outdated + day, 0},
      {outdated + 31 * day, 1},
  };
  for (const auto& c : cases) {
    const size_t before = device_msgs();
    maybe_add_time_based_warnings(*t, c.now);
    EXPECT_EQ(device_msgs() - before, c.added) << c.now;
  }
}

}  // namespace
}  // namespace avelin
