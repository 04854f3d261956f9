/*
 * Drives the account manager on real folders in temporary directories: creating and reopening,
 * ordering and removing accounts, the lock between processes, and moving an existing database in.
 * The tests pass an AccountsFileOps to switch off waiting or to replace the rename, so a failed or
 * cross-device move can be staged on an ordinary disk. Where one test opens the same folder twice
 * in one process, the first manager has to end before the second one opens.
 */
#include "accounts.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Both sleep hooks do nothing, so code that retries runs through its attempts at once; the other
// operations keep their defaults.
AccountsFileOps quick_ops() {
  AccountsFileOps ops;
  ops.sleep = [](std::chrono::milliseconds) {};
  ops.lock_sleep = [](std::chrono::milliseconds) {};
  return ops;
}

std::vector<Event> drain(const EventEmitter& e) {
  std::vector<Event> out;
  // Ends at the first empty answer, so it gives just what is queued at the moment of the call.
  while (auto ev = e.try_recv())
    out.push_back(std::move(*ev));
  return out;
}

TEST(Accounts, CreatesAFolderOrRefusesWhatIsMissing) {
  TempDir tmp;
  auto missing = Accounts::create_or_open(tmp.path() / "nope", false, quick_ops());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "directory does not exist");

  fs::create_directory(tmp.path() / "empty");
  // An existing folder is not enough for open: without accounts.toml it is refused, and the error
  // quotes the path of that file.
  auto no_list = Accounts::open(tmp.path() / "empty", true, quick_ops());
  ASSERT_FALSE(no_list);
  EXPECT_EQ(no_list.error().to_string(),
            text::quoted((tmp.path() / "empty" / "accounts.toml").string()) + " does not exist");

  auto made = Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(fs::exists(tmp.path() / "acc" / "accounts.toml"));
  EXPECT_TRUE(fs::exists(tmp.path() / "acc" / "accounts.lock"));
  EXPECT_TRUE(made->get_all().empty());
  EXPECT_EQ(made->config().data().next_id, 1u);
}

TEST(Accounts, AddListOrderRemoveAndReopen) {
  TempDir tmp;
  auto dir = tmp.path() / "acc";
  {
    // The scope ends this manager before the folder is opened again below, so the checks there see
    // what was stored on disk.
    auto acc = *Accounts::create_or_open(dir, true, quick_ops());
    // Taken before the first account is added, so that none of the events counted below is missed.
    auto e = acc.get_event_emitter();
    EXPECT_EQ(*acc.add_account(), 1u);
    EXPECT_EQ(*acc.add_account(), 2u);
    EXPECT_EQ(*acc.add_account(), 3u);
    auto evs = drain(e);
    // Other kinds of events may be queued as well, so only AccountsChanged is counted: one for
    // each add. Its id 0 marks an event of no single account, since ids start at 1.
    size_t changed = 0;
    for (const auto& ev : evs)
      if (std::holds_alternative<event::AccountsChanged>(ev.typ)) {
        ++changed;
        EXPECT_EQ(ev.id, 0u);
      }
    EXPECT_EQ(changed, 3u);
    EXPECT_EQ(acc.get_all(), (std::vector<uint32_t>{1, 2, 3}));

    // Every account emits on the one shared channel, under its own id.
    acc.get_account(2)->emit_event(event::ChatlistChanged{});
    auto ev = e.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, 2u);

    // The unknown 7 is dropped, the repeated 2 is stored as given, and the accounts left out
    // follow: {2, 7, 2} is kept as {2, 2, 1, 3}. get_all then lists each id once, as 2, 1, 3.
    ASSERT_TRUE(acc.set_accounts_order({2, 7, 2}));
    EXPECT_EQ(acc.config().accounts_order(), (std::vector<uint32_t>{2, 2, 1, 3}));
    EXPECT_EQ(acc.get_all(), (std::vector<uint32_t>{2, 1, 3}));

    auto none = acc.remove_account(5);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no account with id 5");

    EXPECT_EQ(acc.get_selected_account_id(), 3u);
    // The folder name has to be read before the removal, which drops the config entry that holds
    // it.
    fs::path folder = dir / acc.config().get_account(3)->dir;
    ASSERT_TRUE(acc.remove_account(3));
    EXPECT_FALSE(fs::exists(folder));
    // Account 3 was selected as the last one added; after its removal the selection falls to 1,
    // although 2 comes first in the order.
    EXPECT_EQ(acc.get_selected_account_id(), 1u);
    EXPECT_EQ(acc.get_account(3), nullptr);
    ASSERT_TRUE(acc.get_account(1)->set_config(Config::Displayname, "kept"));
  }
  auto again = Accounts::open(dir, true, quick_ops());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->get_all(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(*again->get_account(1)->get_config(Config::Displayname), "kept");
  EXPECT_TRUE(again->get_account(1)->events() == again->events());
}

// A second process on the same folder is kept out by the lock.
TEST(Accounts, SecondProcessOnTheSameFolderFails) {
  TempDir tmp;
  auto dir = tmp.path() / "acc";
  auto acc = *Accounts::create_or_open(dir, true, quick_ops());
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child inherits the parent's manager, so it leaves with _exit: returning would run the
  // parent's destructors and the remaining tests a second time.
  if (pid == 0) {
    ::close(pipefd[0]);
    auto other = Accounts::open(dir, true, quick_ops());
    std::string msg = other ? std::string("opened") : other.error().to_string();
    (void)!::write(pipefd[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  // read gives 0 only when no write end is open any more, which is why the parent closes its own
  // copy first.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, AccountsLock::kAlreadyRunning);
}

// A stand-alone account with a name and one blob, closed again so that its files can be moved. The
// folder `where` must exist already.
struct OldDatabase {
  explicit OldDatabase(const fs::path& where) : db(where / "old.db") {
    auto ctx = *Context::new_opened(db, 1, Events(), StockStrings());
    EXPECT_TRUE(ctx->set_config(Config::Displayname, "Old Me"));
    std::ofstream(ctx->get_blobdir() / "photo.jpg") << "jpeg";
    ctx->sql.close();
  }
  fs::path db;
  fs::path blobdir() const { return fs::path(db.string() + "-blobs"); }
};

TEST(Accounts, MigrateMovesADatabaseIn) {
  TempDir tmp;
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, quick_ops());
  ASSERT_TRUE(acc.add_account());
  fs::create_directory(tmp.path() / "old");
  fs::path lonely = tmp.path() / "old" / "lonely.db";
  std::ofstream(lonely) << "x";
  auto no_blobs = acc.migrate_account(lonely);
  ASSERT_FALSE(no_blobs);
  EXPECT_EQ(no_blobs.error().to_string(), "no blobdir found: " + lonely.string() + "-blobs");
  EXPECT_EQ(acc.config().accounts().size(), 1u);

  OldDatabase old(tmp.path() / "old");
  auto id = acc.migrate_account(old.db);
  ASSERT_TRUE(id) << id.error().to_string();
  // The refused attempt with lonely.db used up no id: after account 1 comes 2.
  EXPECT_EQ(*id, 2u);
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
  // Refuses only a blob folder on its way into an account: for acc/<folder>/<name>-blobs the
  // parent's parent is "acc". The database's own move, there and back, goes through.
  ops.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.string().ends_with("-blobs") && to.parent_path().parent_path().filename() == "acc") {
      ++blob_tries;
      return std::make_error_code(std::errc::permission_denied);
    }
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
  // The move is attempted 61 times before the migration gives up, each time through this hook.
  EXPECT_EQ(blob_tries, 61);
  EXPECT_TRUE(fs::exists(old.db));
  EXPECT_TRUE(fs::exists(old.blobdir() / "photo.jpg"));
  EXPECT_EQ(acc.config().accounts().size(), 1u);
  EXPECT_EQ(acc.get_selected_account_id(), 1u);
  // Only the folder of account 1 may remain; the one made for the failed migration must be gone.
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(tmp.path() / "acc"))
    folders += e.is_directory();
  EXPECT_EQ(folders, 1u);
  // Opening the database at its old place shows that its content came back too, not just a file of
  // that name.
  auto ctx = *Context::new_opened(old.db, 9, Events(), StockStrings());
  EXPECT_EQ(*ctx->get_config(Config::Displayname), "Old Me");
}

// On another file system a rename fails with EXDEV; the move then copies, syncs and
// removes the original.
TEST(Accounts, MoveAcrossFileSystemsCopiesThenRemoves) {
  TempDir tmp;
  AccountsFileOps ops;
  // Every rename fails, so a move can only succeed by copying.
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
  EXPECT_TRUE(fs::exists(tmp.path() / "file"));
}

}  // namespace
}  // namespace avelin
