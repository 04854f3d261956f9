/*
 * Checks the account list, its TOML text and the folder lock on real files in a throw-away folder
 * per test. The list tests build a list with `create` or `from_file`, or parse a text directly,
 * and compare the file's content with what memory holds. Tests that do not measure the retry
 * schedule pass `no_sleep`, so a held lock fails without real pauses. The lock is tried against a
 * second handle in this process and against a second process, which is this same binary started
 * again with its role, folder and descriptor in environment variables.
 */
#include "accounts/accounts_config.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// POSIX leaves the declaration of `environ` to the program; `spawn_role` copies it so the child
// keeps the parent's environment.
extern char** environ;

namespace avelin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// gtest builds a new fixture object for each test, so files and locks never carry over from one
// test to the next.
class AccountsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "avelin-accounts-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so `dir_` may be taken from `tmpl` only
    // after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "accounts.toml";
  }
  // Runs after the test body has returned, so lists and locks that were local to it are already
  // destroyed.
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is flushed and closed at the end of the statement, so the text is in the
  // file before the caller's next line reads it.
  void put(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // A file that cannot be opened gives an empty string.
  std::string content() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns a value, so it can't use ASSERT_. When stat fails, the failure is recorded and the
  // zeroed struct gives mode 0.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  // No waiting in tests that do not measure the schedule.
  static void no_sleep(milliseconds) {}

  fs::path dir_;
  fs::path file_;
};

TEST_F(AccountsConfigTest, NewListWritesDefaultsPrivatelyAndReadsBack) {
  auto config = AccountsConfig::create(file_, true, no_sleep);
  ASSERT_TRUE(config) << config.error().to_string();
  ASSERT_TRUE(config->write()) << "write";
  EXPECT_FALSE(fs::exists(dir_ / "accounts.toml.tmp"));
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(dir_ / "accounts.lock"), 0600u);
  // The key has to be written even without entries, since the parser refuses a text that lacks
  // `accounts`.
  EXPECT_NE(content().find("accounts = []"), std::string::npos) << content();

  auto back = parse_accounts_toml(content());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, AccountsData{});
}

TEST_F(AccountsConfigTest, AddSelectRemoveKeepIdsAndSelection) {
  auto config = AccountsConfig::create(file_, true, no_sleep);
  ASSERT_TRUE(config);
  for (uint32_t want : {1u, 2u, 3u}) {
    auto acc = config->new_account();
    ASSERT_TRUE(acc) << acc.error().to_string();
    EXPECT_EQ(acc->id, want);
    EXPECT_EQ(acc->dir, fs::path(uuid_text(acc->uuid)));
    EXPECT_EQ(acc->uuid[6] >> 4, 4);       // version 4
    // The two top bits must be 10, so byte values 0x80 to 0xbf pass: 0xa7 & 0xc0 is 0x80.
    EXPECT_EQ(acc->uuid[8] & 0xc0, 0x80);  // RFC 4122 variant
  }
  EXPECT_EQ(config->data().next_id, 4u);
  EXPECT_EQ(config->accounts_order(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(config->get_selected_account(), 3u);

  // What is in memory is what the file holds.
  auto stored = parse_accounts_toml(content());
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, config->data());

  // A refused selection must leave the previous one, 3, in place.
  auto bad = config->select_account(42);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid account id: 42");
  EXPECT_EQ(config->get_selected_account(), 3u);

  ASSERT_TRUE(config->remove_account(3));
  // The removed account was the selected one, so the selection goes to the first remaining entry,
  // 1, and not to the neighbour 2.
  EXPECT_EQ(config->get_selected_account(), 1u);
  EXPECT_EQ(config->accounts_order(), (std::vector<uint32_t>{1, 2}));

  // An id without an entry still leaves the order.
  config->set_accounts_order({2, 9, 1, 9});
  // Both copies of 9 go and the rest keeps its order: {2, 9, 1, 9} becomes {2, 1}.
  ASSERT_TRUE(config->remove_account(9));
  EXPECT_EQ(config->accounts_order(), (std::vector<uint32_t>{2, 1}));

  ASSERT_TRUE(config->remove_account(1));
  // The selection moved from 1 to 2 with the removal before; with the last entry gone it becomes
  // 0, which the getter reports as no value.
  ASSERT_TRUE(config->remove_account(2));
  EXPECT_EQ(config->get_selected_account(), std::nullopt);
  // Ids are not handed out again: with the list empty, the next account would still get 4.
  EXPECT_EQ(config->data().next_id, 4u);
  auto empty = parse_accounts_toml(content());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->accounts.empty());
  EXPECT_EQ(empty->next_id, 4u);
}

TEST_F(AccountsConfigTest, ReadsTheLayoutsTomlAllows) {
  // Inline tables, unknown keys, every UUID form, no accounts_order.
  auto data = parse_accounts_toml(R"(
selected_account = 2
next_id = 5
future_key = "ignored"
accounts = [
  { id = 1, dir = "one", uuid = "0123456789ABCDEF0123456789abcdef", extra = 1 },
  { id = 2, dir = "two", uuid = "{01234567-89ab-cdef-0123-456789abcdef}" },
  { id = 4, dir = "four", uuid = "urn:uuid:01234567-89ab-cdef-0123-456789ABCDEF" },
]
)");
  ASSERT_TRUE(data) << data.error().to_string();
  EXPECT_EQ(data->selected_account, 2u);
  EXPECT_EQ(data->next_id, 5u);
  ASSERT_EQ(data->accounts.size(), 3u);
  // The three spellings stand for the same 16 bytes, so they all print as one text.
  for (const auto& acc : data->accounts)
    EXPECT_EQ(uuid_text(acc.uuid), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(data->accounts[2].id, 4u);
  EXPECT_EQ(data->accounts[2].dir, fs::path("four"));
  // A missing `accounts_order` reads as an empty order, whereas a missing `selected_account`,
  // `next_id` or `accounts` is an error.
  EXPECT_TRUE(data->accounts_order.empty());

  // Written out and read again, nothing changes; the writer's key order is kept.
  std::string text = accounts_toml(*data);
  EXPECT_LT(text.find("selected_account"), text.find("next_id")) << text;
  EXPECT_LT(text.find("next_id"), text.find("accounts_order")) << text;
  // `next_id` is 5 here, so the first "id = 1" in the text belongs to the first entry.
  EXPECT_LT(text.find("id = 1"), text.find("dir = \"one\"")) << text;
  EXPECT_LT(text.find("dir = \"one\""), text.find("uuid = ")) << text;
  auto again = parse_accounts_toml(text);
  ASSERT_TRUE(again) << again.error().to_string() << "\n" << text;
  EXPECT_EQ(*again, *data);
}

TEST_F(AccountsConfigTest, RefusesBrokenLists) {
  // A valid entry, so that the "bad order" case can fail only by its order. It is appended after
  // `accounts_order`, because TOML counts a key that follows the [[accounts]] header as part of
  // that entry.
  const std::string entry =
      "\n[[accounts]]\nid = 1\ndir = \"a\"\nuuid = \"01234567-89ab-cdef-0123-456789abcdef\"\n";
  struct Case {
    const char* name;
    std::string text;
  };
  // 4294967296 is 2^32, one more than a uint32_t holds. Plain narrowing would turn it into 0 and
  // -1 into 4294967295, both of which look like usable ids.
  const Case cases[] = {
      {.name = "not TOML", .text = "selected_account = \n"},
      {.name = "no selected_account", .text = "next_id = 1\naccounts = []\n"},
      {.name = "no next_id", .text = "selected_account = 0\naccounts = []\n"},
      {.name = "no accounts", .text = "selected_account = 0\nnext_id = 1\n"},
      {.name = "key twice",
       .text = "selected_account = 0\nselected_account = 0\nnext_id = 1\naccounts = []\n"},
      {.name = "negative id", .text = "selected_account = -1\nnext_id = 1\naccounts = []\n"},
      {.name = "id too large",
       .text = "selected_account = 4294967296\nnext_id = 1\naccounts = []\n"},
      {.name = "id as text", .text = "selected_account = \"1\"\nnext_id = 1\naccounts = []\n"},
      {.name = "entry without uuid",
       .text = "selected_account = 0\nnext_id = 2\n[[accounts]]\nid = 1\ndir = \"a\"\n"},
      {.name = "entry without dir",
       .text = "selected_account = 0\nnext_id = 2\n[[accounts]]\nid = 1\nuuid = "
               "\"01234567-89ab-cdef-0123-456789abcdef\"\n"},
      {.name = "bad uuid",
       .text = "selected_account = 0\nnext_id = 2\n[[accounts]]\nid = 1\ndir = \"a\"\nuuid = "
               "\"xyz\"\n"},
      {.name = "bad order",
       .text = "selected_account = 0\nnext_id = 2\naccounts_order = [1, -2]\n" + entry},
  };
  for (const Case& c : cases) {
    put(c.text);
    auto r = AccountsConfig::from_file(file_, false);
    // Has to be ASSERT_, since the next line reads the error, which a successful result does not
    // have.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().outermost(), "Failed to parse config") << c.name;
  }

  // The byte 0xff never occurs in UTF-8. It stands in a TOML comment, so the keys and values
  // themselves are all valid.
  put("selected_account = 0\nnext_id = 1\naccounts = []\n# \xff\n");
  EXPECT_FALSE(AccountsConfig::from_file(file_, false));

  fs::remove(file_);
  auto missing = AccountsConfig::from_file(file_, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "Failed to read file");

  // A bare file name has no parent folder. It is refused even for a list that is not writable.
  EXPECT_EQ(AccountsConfig::create("accounts.toml", false).error().to_string(),
            "Cannot get config file directory");
}

// The folder of an entry is deleted recursively when the account goes, so it must be a
// single folder inside the accounts folder.
TEST_F(AccountsConfigTest, AccountFolderMustBeAPlainName) {
  // The name goes into a single-quoted TOML string, where a backslash is an ordinary character. In
  // double quotes the `\b` of `a\b` would be read as a backspace.
  auto list_with = [](const std::string& dir) {
    return "selected_account = 0\nnext_id = 2\n[[accounts]]\nid = 1\ndir = '" + dir +
           "'\nuuid = \"01234567-89ab-cdef-0123-456789abcdef\"\n";
  };
  // "/", "/srv/.." and "/srv/x/" are absolute and would be shortened first, but their last
  // component is empty or "..", so the plain-name check has to apply to the shortened result too.
  for (const char* dir : {"", ".", "..", "../x", "a/b", "a\\b", "/", "/srv/..", "/srv/x/", "./a"}) {
    auto r = parse_accounts_toml(list_with(dir));
    EXPECT_FALSE(r) << "dir '" << dir << "' accepted";
  }
  // The length is given explicitly, as the string would otherwise end at the NUL and become the
  // plain name "a".
  EXPECT_FALSE(is_plain_folder_name(std::string("a\0b", 3)));
  auto ok = parse_accounts_toml(list_with("ü x.1"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->accounts[0].dir, fs::path("ü x.1"));
}

TEST_F(AccountsConfigTest, OlderAbsoluteFoldersBecomeTheirName) {
  put("selected_account = 1\nnext_id = 2\n[[accounts]]\nid = 1\n"
      "dir = \"/home/someone/old/accounts/abc\"\nuuid = "
      "\"01234567-89ab-cdef-0123-456789abcdef\"\n");
  std::string before = content();

  auto ro = AccountsConfig::from_file(file_, false);
  ASSERT_TRUE(ro) << ro.error().to_string();
  EXPECT_EQ(ro->accounts()[0].dir, fs::path("abc"));
  EXPECT_EQ(content(), before);  // read-only: memory only
  EXPECT_EQ(account_db_path(dir_, ro->accounts()[0]), dir_ / "abc" / "av.db");

  // Comes after the read-only part because a writable open rewrites the file, here from the full
  // path to "abc".
  auto rw = AccountsConfig::from_file(file_, true, no_sleep);
  ASSERT_TRUE(rw) << rw.error().to_string();
  EXPECT_NE(content().find("dir = \"abc\""), std::string::npos) << content();
}

TEST_F(AccountsConfigTest, ReadOnlyListRefusesWritesAfterChangingMemory) {
  // The temporary list and its lock end with this statement; only the file stays.
  ASSERT_TRUE(AccountsConfig::create(file_, true, no_sleep)->write());
  auto ro = AccountsConfig::from_file(file_, false);
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro->holds_lock());
  auto r = ro->new_account();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Config is read-only");
  // `new_account` changes memory before it writes, so a refused write still leaves the new entry
  // and the advanced `next_id` behind. A caller that needs the old state has to restore it.
  EXPECT_EQ(ro->accounts().size(), 1u);
  EXPECT_EQ(ro->data().next_id, 2u);
}

TEST_F(AccountsConfigTest, AtomicReplacementReusesALeftoverTemporaryFile) {
  auto config = AccountsConfig::create(file_, true, no_sleep);
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->write());
  // A crash left a temporary file behind, readable by others.
  std::ofstream(dir_ / "accounts.toml.tmp") << std::string(10000, 'x');
  ::chmod((dir_ / "accounts.toml.tmp").c_str(), 0644);
  // The leftover is longer than the new text, so without truncation its tail would follow the list
  // and break the parse below. Its mode must be tightened as well, since the mode given to open
  // applies only to files it creates.
  ASSERT_TRUE(config->new_account());
  EXPECT_FALSE(fs::exists(dir_ / "accounts.toml.tmp"));
  EXPECT_EQ(mode_of(file_), 0600u);
  auto back = parse_accounts_toml(content());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, config->data());
}

TEST_F(AccountsConfigTest, FailedRenameKeepsTheOldFile) {
  // A non-empty folder where the list should go: the final rename cannot replace it.
  fs::path blocked = dir_ / "blocked.toml";
  fs::create_directory(blocked);
  std::ofstream(blocked / "keep") << "x";
  auto config = AccountsConfig::create(blocked, true, no_sleep);
  ASSERT_TRUE(config);
  // The temporary file can still be written beside the folder; it is the last step that fails.
  auto r = config->new_account();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "failed to rename config");
  EXPECT_TRUE(fs::exists(blocked / "keep"));
  EXPECT_EQ(config->accounts().size(), 1u);  // memory keeps the change
}

TEST_F(AccountsConfigTest, LockHoldsAgainstASecondHandleOfThisProcess) {
  auto first = AccountsConfig::create(file_, true, no_sleep);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->holds_lock());

  std::vector<milliseconds> slept;
  // The callback records the pauses instead of sleeping, so the full schedule of 3,100 ms is
  // checked without waiting for it.
  auto second = AccountsLock::acquire(dir_, [&](milliseconds d) { slept.push_back(d); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), AccountsLock::kAlreadyRunning);
  // Six tries with growing pauses between them.
  EXPECT_EQ(slept,
            (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400),
                                       milliseconds(800), milliseconds(1600)}));

  // Once the first list lets go, the folder can be locked again at once.
  first->release_lock();
  // This list still has its lock object, only with the file closed, and so gets another message
  // than a list opened read-only, which never had one.
  auto write = first->write();
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().to_string(),
            "The accounts folder's lock is no longer held; the list is not written");
  slept.clear();
  auto third = AccountsLock::acquire(dir_, [&](milliseconds d) { slept.push_back(d); });
  ASSERT_TRUE(third) << third.error().to_string();
  // No recorded pause means that the very first try succeeded.
  EXPECT_TRUE(slept.empty());

  // Destroying a lock frees it too.
  { AccountsLock gone = std::move(*third); }
  // `third` is still in scope, but the move took its descriptor, so the end of `gone` was enough
  // to free the lock.
  EXPECT_TRUE(AccountsLock::acquire(dir_, no_sleep));
}

// The other process of the lock tests is this test binary run again with one role:
//   "try":  open the list writable with the real schedule (must fail after 3.1 s with the
//           already-running text), then read-only (must work and refuse writes);
//   "hold": take the lock, write one byte to the notify descriptor, stay 350 ms, exit.
// Its exit code tells the parent what went wrong.
pid_t spawn_role(const std::string& role, const fs::path& dir, int notify_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  env.push_back("AVELIN_TEST_LOCK_ROLE=" + role);
  env.push_back("AVELIN_TEST_LOCK_DIR=" + dir.string());
  env.push_back("AVELIN_TEST_LOCK_FD=" + std::to_string(notify_fd));
  // Pointers are collected only once `env` is complete, as a growing vector may move its strings
  // and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // The link names the running binary itself, whatever the working directory or argv[0] is.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=AccountsLockChild.DISABLED_Role";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = -1;
  // No file actions are passed, so a descriptor without close-on-exec keeps its number in the
  // child. That is why `notify_fd` can travel as plain text.
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Gives -1 when waiting fails or a signal ended the child. Real exit codes lie between 0 and 255,
// so the two can't be confused.
int wait_exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Disabled so that a normal run neither runs nor counts it; the parent asks for it by name.
TEST(AccountsLockChild, DISABLED_Role) {
  const char* role = std::getenv("AVELIN_TEST_LOCK_ROLE");
  ASSERT_NE(role, nullptr) << "only runs as the other process of the lock tests";
  fs::path dir = std::getenv("AVELIN_TEST_LOCK_DIR");
  // A set of bits, so one exit code can report several failures: 3 means that the list opened or
  // gave the wrong text, and that the timing was off.
  int code = 0;
  if (std::string_view(role) == "try") {
    auto start = std::chrono::steady_clock::now();
    // Without a sleep argument the real pauses run: 100 + 200 + 400 + 800 + 1600 = 3100 ms, the
    // lower bound checked below.
    auto rw = AccountsConfig::from_file(dir / "accounts.toml", true);
    auto took = std::chrono::steady_clock::now() - start;
    if (rw || rw.error().to_string() != AccountsLock::kAlreadyRunning) code |= 1;
    if (took < milliseconds(3100) || took > milliseconds(10000)) code |= 2;
    auto ro = AccountsConfig::from_file(dir / "accounts.toml", false);
    if (!ro)
      code |= 4;
    else if (auto w = ro->write(); w || w.error().to_string() != "Config is read-only")
      code |= 8;
  } else {
    int fd = std::atoi(std::getenv("AVELIN_TEST_LOCK_FD"));
    auto lock = AccountsLock::acquire(dir, [](milliseconds) {});
    // A failed lock is reported too, so the parent gets its byte either way and is not left
    // blocked in read.
    char c = lock ? 'y' : 'n';
    if (::write(fd, &c, 1) != 1) code |= 16;
    ::usleep(350'000);
  }
  ::_exit(code);  // the lock goes with the process
}

TEST_F(AccountsConfigTest, LockHoldsAgainstAnotherProcess) {
  ASSERT_TRUE(AccountsConfig::create(file_, true, no_sleep)->write());
  // `held` must live until the child has ended, because it is what the child's writable open has
  // to fail on.
  auto held = AccountsConfig::from_file(file_, true, no_sleep);
  ASSERT_TRUE(held);
  pid_t pid = spawn_role("try", dir_);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit_code(pid), 0) << "1: locked anyway, 2: wrong timing, 4/8: read-only";
}

TEST_F(AccountsConfigTest, RetriesUntilAnotherProcessLetsGo) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = spawn_role("hold", dir_, ready[1]);
  ASSERT_GT(pid, 0);
  ::close(ready[1]);
  char c = 0;
  // Blocks until the child has tried the lock. With the parent's write end closed, a child that
  // dies early makes read return 0 instead of hanging the test.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  auto start = std::chrono::steady_clock::now();
  // The child keeps the lock for about 350 ms. Tries fall at roughly 0, 100, 300 and 700 ms, so
  // the fourth is expected to succeed.
  auto lock = AccountsLock::acquire(dir_);
  auto took = std::chrono::steady_clock::now() - start;
  // Reaps the child before the lock is asserted, so a failure there leaves no zombie.
  EXPECT_EQ(wait_exit_code(pid), 0);
  ASSERT_TRUE(lock) << lock.error().to_string();
  EXPECT_GE(took, milliseconds(100));  // it had to wait at least once
}

TEST_F(AccountsConfigTest, CreatesAPrivateAccountsFolder) {
  fs::path nested = dir_ / "a" / "accounts";
  ASSERT_TRUE(create_accounts_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_TRUE(create_accounts_dir(nested));  // existing: fine
  std::ofstream(dir_ / "file") << "x";
  // An existing path counts as success only when it is a folder.
  EXPECT_FALSE(create_accounts_dir(dir_ / "file"));
}

}  // namespace
}  // namespace avelin
