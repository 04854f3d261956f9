/*
 * Checks the manager that keeps the account list, the open contexts and the folders on disk in
 * step. Plain calls run on the test thread, coroutines through `Rt::run` or `async::spawn` on a
 * small runtime. Failures are brought in by replacing single file operations or the account fetch;
 * the tests then look at the list, the selection, the disk and the events. Reading events uses
 * them up, so a test drains those of its set-up before the step whose events it compares.
 */
#include "accounts/accounts.hpp"
#include "accounts/test_support/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>
#include <set>
#include <thread>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "scheduler/scheduler.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::quick_ops;

// Takes what is queued at this moment and does not wait for more. An event sent later by a running
// task is left for the next call.
std::vector<Event> drain(const EventEmitter& e) {
  std::vector<Event> out;
  while (auto ev = e.try_recv())
    out.push_back(std::move(*ev));
  return out;
}

TEST(Accounts, CreatesAFolderOrRefusesWhatIsMissing) {
  TempDir tmp;
  // Without write access the folder is not created, so its absence is an error.
  auto missing = Accounts::create_or_open(tmp.path() / "nope", false, quick_ops());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "directory does not exist");

  fs::create_directory(tmp.path() / "empty");
  // Even a writable `open` does not start a list in an existing folder that has none.
  auto no_list = Accounts::open(tmp.path() / "empty", true, quick_ops());
  ASSERT_FALSE(no_list);
  EXPECT_EQ(no_list.error().to_string(),
            text::quoted((tmp.path() / "empty" / "accounts.toml").string()) + " does not exist");

  auto made = Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  ASSERT_TRUE(made) << made.error().to_string();
  // The list is written at creation, before there is any account, so that a later `open` finds it.
  EXPECT_TRUE(fs::exists(tmp.path() / "acc" / "accounts.toml"));
  EXPECT_TRUE(fs::exists(tmp.path() / "acc" / "accounts.lock"));
  EXPECT_TRUE(made->get_all().empty());
  EXPECT_EQ(made->config().data().next_id, 1u);
}

// A runtime for the manager's coroutines.
struct Rt {
  // Start and stop are tied to the object's life, so the workers are also stopped when a failed
  // ASSERT_ returns from the test early.
  Rt() { rt.start(); }
  ~Rt() { rt.stop(); }
  // Blocks the calling thread until the coroutine has ended and returns its result. A coroutine
  // that must stay pending while the test goes on has to be spawned instead.
  template <class X>
  auto run(boost::asio::awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }
  async::Runtime rt{{.worker_threads = 2}};
};

TEST(SharedAccounts, ReadersShareAndAChangeWaitsForTheReadersBeforeIt) {
  TempDir tmp;
  Rt rt;
  SharedAccounts shared(*Accounts::create_or_open(tmp.path() / "acc", true, quick_ops()));
  // The results hold the read guards, so the list stays locked for reading as long as `first` and
  // `second` keep their values.
  auto first = rt.run(shared.read());
  auto second = rt.run(shared.read());  // readers do not wait for each other
  ASSERT_TRUE(first && second);
  // The coroutine lambdas outlive their tasks: their captures are read through them.
  auto add_one = [&]() -> async::Task<uint32_t> {
    auto w = co_await shared.write();
    co_return w->add_account();
  };
  auto count = [&]() -> async::Task<size_t> {
    auto r = co_await shared.read();
    co_return r->get_all().size();
  };
  // Spawned and not run: the change can't begin while this thread holds the two read guards, so
  // waiting for it here would never end.
  auto writer = async::spawn(rt.rt, add_one());
  // The change has to be queued before the late reader starts; otherwise that reader could get in
  // first and count 0 accounts.
  ASSERT_TRUE(async::testing::eventually([&] { return shared.waiters() == 1; }));
  // A reader that comes after the waiting change sees the list only once it is made.
  auto late = async::spawn(rt.rt, count());
  ASSERT_TRUE(async::testing::eventually([&] { return shared.waiters() == 2; }));
  EXPECT_EQ((*first)->get_all().size(), 0u);
  // Assigning an error destroys the guard inside the result. Both guards must go before the change
  // can proceed.
  first = std::unexpected(Error("released"));
  second = std::unexpected(Error("released"));
  // A failed task gives 0 here, which differs from the expected first id, 1.
  EXPECT_EQ(writer.wait().value_or(0), 1u);
  // A count of 1 shows that the late reader came after the change and did not overtake it.
  EXPECT_EQ(late.wait().value_or(0), 1u);
}

TEST(Accounts, AddListOrderRemoveAndReopen) {
  TempDir tmp;
  Rt rt;
  auto dir = tmp.path() / "acc";
  {
    auto acc = *Accounts::create_or_open(dir, true, quick_ops());
    auto e = acc.get_event_emitter();
    EXPECT_EQ(*acc.add_account(), 1u);
    EXPECT_EQ(*acc.add_account(), 2u);
    EXPECT_EQ(*acc.add_account(), 3u);
    auto evs = drain(e);
    size_t changed = 0;
    for (const auto& ev : evs)
      if (std::holds_alternative<event::AccountsChanged>(ev.typ)) {
        ++changed;
        // Account ids start at 1; id 0 marks an event of the manager itself.
        EXPECT_EQ(ev.id, 0u);
      }
    EXPECT_EQ(changed, 3u);
    EXPECT_EQ(acc.get_all(), (std::vector<uint32_t>{1, 2, 3}));

    // Every account emits on the one shared channel, under its own id.
    acc.get_account(2)->emit_event(event::ChatlistChanged{});
    // The queue was drained above, so the next event is the one just emitted.
    auto ev = e.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, 2u);

    ASSERT_TRUE(acc.set_accounts_order({2, 7, 2}));
    // The unknown id 7 is dropped, the repeated 2 stays, and the accounts not named, 1 and 3, are
    // appended. `get_all` then skips the repeat and gives {2, 1, 3}.
    EXPECT_EQ(acc.config().accounts_order(), (std::vector<uint32_t>{2, 2, 1, 3}));
    EXPECT_EQ(acc.get_all(), (std::vector<uint32_t>{2, 1, 3}));

    // Unlike the list's own `remove_account`, the manager's reports an id without an account as an
    // error.
    auto none = rt.run(acc.remove_account(5));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no account with id 5");

    EXPECT_EQ(acc.get_selected_account_id(), 3u);
    // The folder name has to be read first, as the entry is gone after the removal.
    fs::path folder = dir / acc.config().get_account(3)->dir;
    ASSERT_TRUE(rt.run(acc.remove_account(3)));
    EXPECT_FALSE(fs::exists(folder));
    // The selection moves to the first entry in creation order, 1, although 2 comes first in the
    // display order.
    EXPECT_EQ(acc.get_selected_account_id(), 1u);
    EXPECT_EQ(acc.get_account(3), nullptr);
    ASSERT_TRUE(acc.get_account(1)->set_config(Config::Displayname, "kept"));
  }
  // Opening writable works only because `acc` ended with the block above and freed the folder's
  // lock.
  auto again = Accounts::open(dir, true, quick_ops());
  ASSERT_TRUE(again) << again.error().to_string();
  // The chosen order was stored: {2, 2, 1, 3} without 3 and without the repeat is {2, 1}.
  EXPECT_EQ(again->get_all(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(*again->get_account(1)->get_config(Config::Displayname), "kept");
  // After reopening, too, the accounts share the manager's event channel.
  EXPECT_TRUE(again->get_account(1)->events() == again->events());
}

// A second process on the same folder is kept out by the lock.
TEST(Accounts, AFailedAddLeavesListAndSelectionAsTheyWere) {
  TempDir tmp;
  auto ops = quick_ops();
  bool fail_dir = false;
  fs::path failed_folder;
  // `fail_dir` is captured by reference, so the test can switch the failure on and off after the
  // operations were handed to the manager.
  ops.create_dir = [&](const fs::path& d) -> Result<void> {
    if (!fail_dir) return create_accounts_dir(d);
    failed_folder = d;
    EXPECT_TRUE(create_accounts_dir(d));  // made half way: something is left to clear
    return fail("no space left on device");
  };
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, ops);
  ASSERT_EQ(*acc.add_account(), 1u);
  ASSERT_EQ(*acc.add_account(), 2u);
  // Selects the older account on purpose: were the selection restored to the last one added, it
  // would be 2 and the check below would notice.
  ASSERT_TRUE(acc.select_account(1));
  auto e = acc.get_event_emitter();
  fail_dir = true;
  auto r = acc.add_account();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to create dir: no space left on device");
  EXPECT_EQ(acc.get_all(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(acc.config().accounts().size(), 2u);
  EXPECT_EQ(acc.config().accounts_order(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(acc.get_selected_account_id(), 1u);
  // An add that was taken back must not announce a change either.
  EXPECT_TRUE(drain(e).empty());
  // An empty path does not exist, so without this line the next check would pass even if the
  // replaced operation had never run.
  ASSERT_FALSE(failed_folder.empty());
  EXPECT_FALSE(fs::exists(failed_folder));
  fail_dir = false;
  auto next = acc.add_account();
  // The id is not compared with a number; what counts is that adding works again and selects the
  // new account.
  ASSERT_TRUE(next);
  EXPECT_NE(acc.get_account(*next), nullptr);
  EXPECT_EQ(acc.get_selected_account_id(), *next);
}

TEST(Accounts, AFailedFolderDeletionKeepsTheAccountOpenAndListed) {
  TempDir tmp;
  Rt rt;
  auto ops = quick_ops();
  int tries = 0;
  // Each attempt fails and deletes nothing, so the folder and the database in it stay complete.
  ops.remove_all = [&](const fs::path&) {
    ++tries;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, ops);
  ASSERT_EQ(*acc.add_account(), 1u);
  ASSERT_TRUE(acc.get_account(1)->set_config(Config::Displayname, "still here"));
  fs::path folder = tmp.path() / "acc" / acc.config().get_account(1)->dir;
  auto r = rt.run(acc.remove_account(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to remove account data: Device or resource busy");
  // The deletion is tried more than once before the removal gives up.
  EXPECT_GT(tries, 1);
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(acc.get_all(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(acc.get_selected_account_id(), 1u);
  // Fetched only after the failure: the manager must still offer the account, with a database that
  // can be read and written.
  ContextRef ctx = acc.get_account(1);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(*ctx->get_config(Config::Displayname), "still here");
  ASSERT_TRUE(ctx->set_config(Config::Displayname, "written after"));
}

TEST(Accounts, SecondProcessOnTheSameFolderFails) {
  TempDir tmp;
  auto dir = tmp.path() / "acc";
  auto acc = *Accounts::create_or_open(dir, true, quick_ops());
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    // The child inherits the parent's lock handle, but this call opens the file anew, and flock
    // treats that as a competing handle. The child leaves with _exit, so neither destructors nor
    // the remaining tests run in it.
    auto other = Accounts::open(dir, true, quick_ops());
    std::string msg = other ? std::string("opened") : other.error().to_string();
    (void)!::write(pipefd[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  // Reads until end of file, which arrives only when no process has the write end open; hence the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, AccountsLock::kAlreadyRunning);
}

struct OldDatabase {
  explicit OldDatabase(const fs::path& where) : db(where / "old.db") {
    auto ctx = *Context::new_opened(db, 1, Events(), StockStrings());
    EXPECT_TRUE(ctx->set_config(Config::Displayname, "Old Me"));
    std::ofstream(ctx->get_blobdir() / "photo.jpg") << "jpeg";
    // Closed explicitly, as the tests go on to move the database file and its blob folder.
    ctx->sql.close();
  }
  fs::path db;
  // The suffix is joined to the file name as text: "old.db" gives "old.db-blobs" beside it, where
  // operator/ would name something below it.
  fs::path blobdir() const { return fs::path(db.string() + "-blobs"); }
};

TEST(Accounts, MigrateMovesADatabaseIn) {
  TempDir tmp;
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  ASSERT_TRUE(acc.add_account());
  fs::create_directory(tmp.path() / "old");
  // A database file without the "-blobs" folder beside it.
  fs::path lonely = tmp.path() / "old" / "lonely.db";
  std::ofstream(lonely) << "x";
  auto no_blobs = acc.migrate_account(lonely);
  ASSERT_FALSE(no_blobs);
  EXPECT_EQ(no_blobs.error().to_string(), "no blobdir found: " + lonely.string() + "-blobs");
  // The refusal comes without a trace in the list: no entry was added.
  EXPECT_EQ(acc.config().accounts().size(), 1u);

  OldDatabase old(tmp.path() / "old");
  auto id = acc.migrate_account(old.db);
  ASSERT_TRUE(id) << id.error().to_string();
  // The refused attempt used up no id, so the migrated account gets 2.
  EXPECT_EQ(*id, 2u);
  // The database is moved, not copied.
  EXPECT_FALSE(fs::exists(old.db));
  auto ctx = acc.get_account(*id);
  EXPECT_EQ(*ctx->get_config(Config::Displayname), "Old Me");
  EXPECT_TRUE(fs::exists(ctx->get_blobdir() / "photo.jpg"));
  EXPECT_EQ(acc.get_selected_account_id(), 2u);
}

// When moving the blob folder fails, the database that was already moved must come back
// to where it was, not be deleted with the new account's folder.
TEST(Accounts, FailedMigrateMovesEverythingBack) {
  TempDir tmp;
  auto ops = quick_ops();
  int blob_tries = 0;
  ops.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    // Matches only the way in, where the target is acc/<account folder>/<name>-blobs and its
    // grandparent is "acc". The way back to "old" has another grandparent and is let through.
    if (from.string().ends_with("-blobs") && to.parent_path().parent_path().filename() == "acc") {
      ++blob_tries;
      return std::make_error_code(std::errc::permission_denied);
    }
    // errno is read right after the failed call, before another call can change it.
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
  };
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, ops);
  ASSERT_TRUE(acc.add_account());
  fs::create_directory(tmp.path() / "old");
  OldDatabase old(tmp.path() / "old");
  auto r = acc.migrate_account(old.db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("failed to rename blobdir"), std::string::npos);
  // Counts the refused attempts, so it pins how often the blob folder's rename is tried before the
  // database goes back.
  EXPECT_EQ(blob_tries, 61);
  EXPECT_TRUE(fs::exists(old.db));
  EXPECT_TRUE(fs::exists(old.blobdir() / "photo.jpg"));
  EXPECT_EQ(acc.config().accounts().size(), 1u);
  EXPECT_EQ(acc.get_selected_account_id(), 1u);
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(tmp.path() / "acc"))
    folders += e.is_directory();
  // Only the first account's folder is left; the one made for the migration has been removed.
  EXPECT_EQ(folders, 1u);
  // Opening the database at its old place, under an unrelated id, shows that it came back usable.
  auto ctx = *Context::new_opened(old.db, 9, Events(), StockStrings());
  EXPECT_EQ(*ctx->get_config(Config::Displayname), "Old Me");
}

// On another file system a rename fails with EXDEV; the move then copies, syncs and
// removes the original.
TEST(Accounts, MoveAcrossFileSystemsCopiesThenRemoves) {
  TempDir tmp;
  AccountsFileOps ops;
  // Every rename fails this way, so `move_path` has to take its copying route; the other
  // operations keep their defaults.
  ops.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::cross_device_link);
  };
  fs::create_directories(tmp.path() / "src" / "sub");
  std::ofstream(tmp.path() / "src" / "a.txt") << "alpha";
  std::ofstream(tmp.path() / "src" / "sub" / "b.txt") << "beta";
  ASSERT_TRUE(move_path(tmp.path() / "src", tmp.path() / "dst", ops));
  EXPECT_FALSE(fs::exists(tmp.path() / "src"));
  std::ifstream b(tmp.path() / "dst" / "sub" / "b.txt");
  std::string text((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(text, "beta");

  // A copy that cannot be made leaves the original alone.
  std::ofstream(tmp.path() / "file") << "data";
  auto r = move_path(tmp.path() / "file", tmp.path() / "no" / "such" / "file", ops);
  EXPECT_FALSE(r);
  // The original may be removed only after the copy is complete, so a failed copy costs no data.
  EXPECT_TRUE(fs::exists(tmp.path() / "file"));
}

TEST(Accounts, StartStopAndNudgeReachEveryAccountInOrder) {
  TempDir tmp;
  Rt rt;
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(acc.add_account());
  // Only configured accounts start.
  for (uint32_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(acc.get_account(id)->set_config(Config::ConfiguredAddr,
                                               "me" + std::to_string(id) + "@example.org"));
  // Display order must not matter: accounts go in ascending id order.
  ASSERT_TRUE(acc.set_accounts_order({3, 1, 2}));
  auto e = acc.get_event_emitter();
  // Compares the marks the schedulers keep of their last start or stop, listed by id. Going by
  // display order {3, 1, 2} with marks 1, 2, 3 would list 2, 3, 1 and fail. Equal neighbours pass,
  // but the first must be below the last.
  auto changed_order = [&](bool started) {
    std::vector<uint64_t> at;
    for (uint32_t id = 1; id <= 3; ++id) {
      EXPECT_EQ(acc.get_account(id)->scheduler().is_started(), started) << id;
      at.push_back(acc.get_account(id)->scheduler().io_changed_at);
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at[0] < at[2]);
  };
  ASSERT_TRUE(rt.run(acc.start_io()));
  changed_order(true);
  ASSERT_TRUE(rt.run(acc.maybe_network()));
  for (uint32_t id = 1; id <= 3; ++id)
    EXPECT_EQ(acc.get_account(id)->scheduler().maybe_network_calls, 1u);

  // Clears the events of the start, so that those of the stop stand alone.
  drain(e);
  ASSERT_TRUE(rt.run(acc.stop_io()));
  changed_order(false);
  auto evs = drain(e);
  // The accounts report their own stops; the manager says it once.
  std::erase_if(evs, [](const auto& ev) { return ev.id != 0; });
  // With the accounts' own events erased, exactly one event with id 0 must remain.
  ASSERT_EQ(evs.size(), 1u);
  auto* info = std::get_if<event::Info>(&evs[0].typ);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->msg.ends_with("Stopping IO for all accounts.")) << info->msg;
  EXPECT_NE(info->msg, "Stopping IO for all accounts.");  // the call's location comes first

  // Removing an account stops its I/O before its database closes.
  ASSERT_TRUE(rt.run(acc.start_io()));
  // Keeps the context alive past its removal, so that its state can still be inspected.
  ContextRef two = acc.get_account(2);
  ASSERT_TRUE(rt.run(acc.remove_account(2)));
  EXPECT_FALSE(two->scheduler().is_started());
  EXPECT_FALSE(two->sql.is_open());
  // The other accounts go on running.
  EXPECT_TRUE(acc.get_account(1)->scheduler().is_started());
}

// An account fetch that can fail for chosen accounts or hang until it is cancelled.
struct FetchProbe {
  // `failing` and `hang` are plain members that the workers read, so a test sets them while no
  // fetch is running.
  std::set<uint32_t> failing;
  bool hang = false;
  // Atomic because the fetches count on worker threads while the test thread reads.
  std::atomic<int> started{0}, finished{0}, cancelled{0};
};

// The probe is taken by value, so the coroutine owns a share of it for as long as it exists.
async::Task<void> probe_fetch(std::shared_ptr<FetchProbe> p, ContextRef ctx) {
  struct Ended {
    FetchProbe* p;
    bool done = false;
    // The destructor runs however the coroutine ends. When it is cancelled at the timer, `done` is
    // still false and the end counts as cancelled.
    ~Ended() { ++(done ? p->finished : p->cancelled); }
  } ended{p.get()};
  ++p->started;
  if (p->hang) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
  // Set before the failure check: a fetch that fails still counts as finished, only one that was
  // cut off does not.
  ended.done = true;
  if (p->failing.contains(ctx->get_id())) co_return fail("no network");
  co_return ok();
}

AccountFetch probe(std::shared_ptr<FetchProbe> p) {
  return [p](ContextRef ctx) { return probe_fetch(p, std::move(ctx)); };
}

// Polls for about five seconds before it fails. Its ASSERT_ ends only this helper; the calling
// test carries on.
void wait_until(const std::atomic<int>& v, int want) {
  for (int i = 0; i < 5000 && v.load() < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(v.load(), want);
}

// Events of the fetch: "I:" info, "W<id>:" warning, "D<id>" done.
std::vector<std::string> fetch_events(const EventEmitter& e) {
  std::vector<std::string> out;
  // Events of other types are taken from the queue too and dropped.
  for (auto& ev : drain(e)) {
    if (auto* i = std::get_if<event::Info>(&ev.typ))
      out.push_back("I" + std::to_string(ev.id) + ":" + i->msg);
    if (auto* w = std::get_if<event::Warning>(&ev.typ))
      out.push_back("W" + std::to_string(ev.id) + ":" + w->msg);
    if (std::holds_alternative<event::AccountsBackgroundFetchDone>(ev.typ))
      out.push_back("D" + std::to_string(ev.id));
  }
  return out;
}

TEST(Accounts, BackgroundFetchRunsAllAndWarnsPerFailingAccount) {
  TempDir tmp;
  Rt rt;
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  auto e = acc.get_event_emitter();
  ASSERT_TRUE(rt.run(acc.background_fetch(std::chrono::seconds(60))));
  // Without accounts the fetch still sends its start, its finish and the done event, so a listener
  // waiting for the end is not left hanging.
  EXPECT_EQ(fetch_events(e),
            (std::vector<std::string>{"I0:Starting background fetch for 0 accounts.",
                                      "I0:Finished background fetch for 0 accounts.", "D0"}));

  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(acc.add_account());
  drain(e);
  ASSERT_TRUE(rt.run(acc.background_fetch(std::chrono::seconds(60))));
  EXPECT_EQ(fetch_events(e),
            (std::vector<std::string>{"I0:Starting background fetch for 3 accounts.",
                                      "I0:Finished background fetch for 3 accounts.", "D0"}));

  auto p = std::make_shared<FetchProbe>();
  // Chosen before the fetch starts; ids 1 and 3 succeed.
  p->failing = {2};
  acc.set_account_fetch(probe(p));
  drain(e);
  // A timeout too large for a deadline means none.
  ASSERT_TRUE(rt.run(acc.background_fetch(std::chrono::milliseconds::max())));
  auto evs = fetch_events(e);
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0], "I0:Starting background fetch for 3 accounts.");
  // Only the start and the end are compared, which leaves room for text in front of the fetch's
  // error.
  EXPECT_TRUE(evs[1].starts_with("W2:") && evs[1].ends_with("no network")) << evs[1];
  EXPECT_EQ(evs[2], "I0:Finished background fetch for 3 accounts.");
  EXPECT_EQ(evs[3], "D0");
  // The failure of account 2 did not stop the fetches of the others.
  EXPECT_EQ(p->finished, 3);
}

TEST(Accounts, BackgroundFetchIsSingleStoppableAndBounded) {
  TempDir tmp;
  Rt rt;
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  ASSERT_TRUE(acc.add_account());
  ASSERT_TRUE(acc.add_account());
  auto p = std::make_shared<FetchProbe>();
  p->hang = true;
  acc.set_account_fetch(probe(p));
  auto e = acc.get_event_emitter();

  acc.stop_background_fetch();  // nothing runs: nothing happens
  // Spawned, as it hangs by design and the test has to act while it runs.
  auto first = async::spawn(rt.rt, acc.background_fetch(std::chrono::hours(1)));
  // Both account fetches must have begun before the stop, or the count of cancelled ones below
  // would not reach 2.
  wait_until(p->started, 2);
  EXPECT_EQ(fetch_events(e),
            (std::vector<std::string>{"I0:Starting background fetch for 2 accounts."}));
  // A second fetch while one runs returns at once and sends nothing.
  ASSERT_TRUE(rt.run(acc.background_fetch(std::chrono::hours(1))));
  EXPECT_TRUE(fetch_events(e).empty());
  EXPECT_FALSE(first.is_finished());

  acc.stop_background_fetch();
  ASSERT_TRUE(first.wait());
  // Polled, because the cancelled fetches may unwind slightly after the main fetch has returned.
  wait_until(p->cancelled, 2);
  EXPECT_EQ(p->finished, 0);
  // A stopped fetch sends the done event but no "Finished" message, and the stop counts as
  // success.
  EXPECT_EQ(fetch_events(e), (std::vector<std::string>{"D0"}));

  // The deadline ends a hanging fetch with a warning; the slot is free again afterwards.
  p->started = 0;
  ASSERT_TRUE(rt.run(acc.background_fetch(std::chrono::milliseconds(50))));
  // `cancelled` was not reset: 2 from the stop plus 2 from the deadline make 4.
  wait_until(p->cancelled, 4);
  EXPECT_EQ(fetch_events(e),
            (std::vector<std::string>{"I0:Starting background fetch for 2 accounts.",
                                      "W0:Background fetch timed out.", "D0"}));

  // Dropped before it ran, a fetch leaves the slot free.
  { auto unrun = acc.background_fetch(std::chrono::hours(1)); }
  p->hang = false;
  // Had the dropped fetch kept the slot, this one would return at once and send nothing.
  ASSERT_TRUE(rt.run(acc.background_fetch(std::chrono::hours(1))));
  EXPECT_EQ(fetch_events(e).back(), "D0");
  // The earlier fetches were all cancelled, so these two are the first to finish.
  EXPECT_EQ(p->finished, 2);
}

}  // namespace
}  // namespace avelin
