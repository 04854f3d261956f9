// A process exporting or importing a backup killed with SIGKILL at varied points: the
// account opens afterwards with nothing lost, every finished archive is whole and
// imports, and the only files left behind are an export's ".db" and ".tar.part".
//
// AVELIN_BACKUP_KILL_ROUNDS (default 10) sets the kills of each kind (the long form runs
// 50); AVELIN_BACKUP_KILL_MAX_US (default 20000) the longest wait after the chosen progress
// value before the kill; AVELIN_BACKUP_KILL_SEED replays an earlier run (its seed is
// printed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "blob/blob.hpp"
#include "chat/chat_info.hpp"
#include "chat/groups.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "imex/imex.hpp"
#include "test_support/test_context.hpp"

extern char** environ;

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::run_task;

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoull(v) : fallback;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    out.insert(e.path().filename().string());
  return out;
}

// What must survive: the address, the marked messages and every blob's bytes.
struct Summary {
  std::string addr;
  int64_t messages = 0;
  int64_t old_messages = 0;             // those of the account imported into, before the import
  std::map<std::string, size_t> blobs;  // name -> hash of the bytes
  bool operator==(const Summary&) const = default;
};

Summary summary_of(const Context& ctx) {
  Summary s;
  s.addr = ctx.get_config(Config::ConfiguredAddr).value_or(std::nullopt).value_or("");
  s.messages = static_cast<int64_t>(
      ctx.sql.count("SELECT COUNT(*) FROM msgs WHERE txt LIKE 'kill marker %'").value_or(0));
  s.old_messages = static_cast<int64_t>(
      ctx.sql.count("SELECT COUNT(*) FROM msgs WHERE txt LIKE 'old marker %'").value_or(0));
  for (const auto& name : names_in(ctx.get_blobdir()))
    s.blobs[name] = std::hash<std::string>{}(slurp(ctx.get_blobdir() / name));
  return s;
}

Summary summary_at(const fs::path& db) {
  auto ctx = ContextBuilder(db).open("");
  EXPECT_TRUE(ctx) << ctx.error().to_string();
  return ctx ? summary_of(**ctx) : Summary{"cannot open", -1, -1, {}};
}

std::string tail_of(const fs::path& file, size_t bytes = 3000) {
  std::string all = slurp(file);
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

struct Outcome {
  bool killed = false;  // false: the child ended by itself first
  int last_progress = -1;
  int exit_code = -1;
};

// Runs the child and kills it `delay` after it reported a progress value of at least
// `threshold`; its log goes to `log`, `env` joins its environment.
Outcome run_and_kill(const std::vector<std::string>& args, const fs::path& log, int threshold,
                     std::chrono::microseconds delay, std::vector<std::string> env = {}) {
  int out[2];
  if (::pipe(out) != 0) return {};
  std::vector<std::string> all{AVELIN_BACKUP_KILL_CHILD};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  for (char** e = environ; *e; ++e)
    envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  Outcome o;
  if (rc != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "posix_spawn " << argv[0];
    return o;
  }
  FILE* in = ::fdopen(out[0], "r");
  char line[64];
  bool hit = false;
  while (std::fgets(line, sizeof line, in)) {
    int p = -1;
    if (std::sscanf(line, "progress %d", &p) == 1) o.last_progress = p;
    if (p >= threshold && p != 0) {
      hit = true;
      break;
    }
  }
  if (hit) {
    // The kill lands at a random moment after that point: this is the fault, not a wait
    // for a condition.
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.killed = WIFSIGNALED(status);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

class BackupKill : public ::testing::Test {
 protected:
  void SetUp() override {
    seed = env_or("AVELIN_BACKUP_KILL_SEED", std::random_device{}());
    rounds = std::max<uint64_t>(1, env_or("AVELIN_BACKUP_KILL_ROUNDS", 10));
    max_us = env_or("AVELIN_BACKUP_KILL_MAX_US", 20000);
    rng.seed(seed);
    std::cout << "backup kill test: " << rounds << " kills, seed " << seed << std::endl;
    source_db = dir.path() / "a" / "av.db";
    auto ctx = ContextBuilder(source_db).open("");
    ASSERT_TRUE(ctx) << ctx.error().to_string();
    ASSERT_TRUE((*ctx)->set_config(Config::ConfiguredAddr, "alice@example.test"));
    ASSERT_TRUE(run_task(self_fingerprint(**ctx)));
    auto chat = create_group(**ctx, "Kept");
    ASSERT_TRUE(chat);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(add_info_msg(**ctx, *chat, "kill marker " + std::to_string(i)));
    // Enough blob bytes that the archive takes a while to write and to read.
    std::mt19937 bytes_rng(7);
    for (int i = 0; i < 24; ++i) {
      std::vector<uint8_t> data(384 * 1024);
      for (auto& b : data)
        b = static_cast<uint8_t>(bytes_rng());
      ASSERT_TRUE(BlobObject::create_and_deduplicate_from_bytes(**ctx, data,
                                                                "f" + std::to_string(i) + ".bin"));
    }
    source = summary_of(**ctx);
    ASSERT_EQ(source.messages, 200);
    ASSERT_EQ(source.blobs.size(), 24u);
  }

  int threshold() { return std::uniform_int_distribution<int>(1, 999)(rng); }
  std::chrono::microseconds delay() {
    return std::chrono::microseconds(std::uniform_int_distribution<uint64_t>(0, max_us)(rng));
  }
  // After the archive was read the database is replaced, which takes longer.
  std::chrono::microseconds late_delay() {
    return std::chrono::microseconds(std::uniform_int_distribution<uint64_t>(0, 25 * max_us)(rng));
  }
  // A fresh account at `db` that holds messages of its own, which an import must either
  // keep whole or replace whole.
  static void make_import_target(const fs::path& db) {
    auto ctx = ContextBuilder(db).open("");
    ASSERT_TRUE(ctx) << ctx.error().to_string();
    auto r = (*ctx)->sql.transaction([&](Connection& c) -> Result<void> {
      AV_CHECK(c.execute(
          "INSERT INTO chats (id, type, name, created_timestamp) VALUES (10, 100, 'Old', 1)"));
      for (int i = 0; i < kOldMessages; ++i)
        AV_CHECK(c.execute(
            "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
            "VALUES (?, 10, 1, 1, ?, 10, 26, ?)",
            {std::to_string(i) + "@old.test", 1'600'000'000 + i,
             "old marker " + std::to_string(i)}));
      return ok();
    });
    ASSERT_TRUE(r) << r.error().to_string();
    Summary before = summary_of(**ctx);
    ASSERT_EQ(before.old_messages, kOldMessages);
    ASSERT_TRUE(before.blobs.empty());
  }
  // The account at `db` after an import that was cut short: as it was, or holding the
  // backup whole.
  void expect_as_it_was_or_whole(const Summary& now, bool& whole) {
    whole = !now.addr.empty();
    if (whole) {
      EXPECT_EQ(now, source) << "a partly imported account";
      return;
    }
    // The account had no blobs: none of those the import moved in stays, nor anything
    // half-written or temporary.
    EXPECT_EQ(now.messages, 0);
    EXPECT_EQ(now.old_messages, kOldMessages) << "the account's own messages are lost";
    for (const auto& blob : now.blobs) ADD_FAILURE() << "left behind: " << blob.first;
  }
  fs::path export_archive() {
    const fs::path out = dir.path() / "archive";
    auto ctx = ContextBuilder(source_db).open("");
    EXPECT_TRUE(ctx);
    if (!ctx) return {};
    EXPECT_TRUE(run_task(imex(**ctx, ImexMode::ExportBackup, out, "pw")));
    fs::path tar;
    for (const auto& name : names_in(out))
      tar = out / name;
    return tar;
  }

  static constexpr int kOldMessages = 30;

  // The folder's files, less the database engine's own companions.
  static std::set<std::string> account_files(const fs::path& db) {
    std::set<std::string> out;
    for (const auto& n : names_in(db.parent_path()))
      if (!n.ends_with("-wal") && !n.ends_with("-shm") && !n.ends_with("-journal")) out.insert(n);
    return out;
  }

  testing::TempDir dir;
  fs::path source_db;
  Summary source;
  uint64_t seed = 0, rounds = 0, max_us = 0;
  std::mt19937_64 rng;
};

TEST_F(BackupKill, AKilledExportLosesNothingAndLeavesAWholeArchiveOrItsTemporaryFiles) {
  const auto files_before = account_files(source_db);
  size_t killed = 0, archives = 0;
  for (uint64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r) + ", seed " + std::to_string(seed));
    const fs::path out = dir.path() / ("out" + std::to_string(r));
    const fs::path log = dir.path() / ("export" + std::to_string(r) + ".log");
    Outcome o =
        run_and_kill({"export", source_db.string(), out.string(), "pw"}, log, threshold(), delay());
    ASSERT_TRUE(o.killed || o.exit_code == 0) << tail_of(log);
    killed += o.killed;

    EXPECT_EQ(summary_at(source_db), source);
    EXPECT_EQ(account_files(source_db), files_before);
    fs::path tar;
    std::set<std::string> kinds;
    for (const auto& name : names_in(out)) {
      std::string kind = name.ends_with(".tar.part") ? ".tar.part"
                         : name.ends_with(".tar")    ? ".tar"
                         : name.ends_with(".db")     ? ".db"
                                                     : name;
      EXPECT_TRUE(kinds.insert(kind).second) << name;
      EXPECT_TRUE(kind == ".tar" || kind == ".tar.part" || kind == ".db")
          << "left behind: " << name;
      if (kind == ".tar") tar = out / name;
    }
    if (!o.killed) {
      EXPECT_EQ(kinds, std::set<std::string>{".tar"});
    }
    if (tar.empty()) continue;
    ++archives;
    testing::TestContext b;
    auto imported = run_task(imex(*b, ImexMode::ImportBackup, tar, "pw"));
    ASSERT_TRUE(imported) << tar << ": " << imported.error().to_string();
    EXPECT_EQ(summary_of(*b), source);
  }
  std::cout << killed << " of " << rounds << " exports killed, " << archives << " archives written"
            << std::endl;
}

TEST_F(BackupKill, AKilledImportLeavesTheAccountAsItWasOrWhole) {
  const fs::path tar = export_archive();
  ASSERT_FALSE(tar.empty());
  size_t killed = 0, whole = 0;
  for (uint64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r) + ", seed " + std::to_string(seed));
    const fs::path db = dir.path() / ("b" + std::to_string(r)) / "av.db";
    ASSERT_NO_FATAL_FAILURE(make_import_target(db));
    const auto files_before = account_files(db);
    const fs::path log = dir.path() / ("import" + std::to_string(r) + ".log");
    // Every third kill comes after the whole archive was read, while the database is replaced.
    const bool late = r % 3 == 2;
    Outcome o = run_and_kill({"import", db.string(), tar.string(), "pw"}, log,
                             late ? 999 : threshold(), late ? late_delay() : delay());
    ASSERT_TRUE(o.killed || o.exit_code == 0) << tail_of(log);
    killed += o.killed;

    auto ctx = ContextBuilder(db).open("");
    ASSERT_TRUE(ctx) << ctx.error().to_string();
    Summary now = summary_of(**ctx);
    if (!o.killed) {
      EXPECT_EQ(now, source);
    }
    bool is_whole = false;
    expect_as_it_was_or_whole(now, is_whole);
    whole += is_whole;
    EXPECT_EQ(account_files(db), files_before);
  }
  std::cout << killed << " of " << rounds << " imports killed, " << whole << " accounts whole"
            << std::endl;
}

// The moment the backup's database starts to be copied into the account's: whatever the
// import did to the account's database before must not have been committed yet. In an
// archive whose database comes last every blob has been moved in by then.
TEST_F(BackupKill, AnImportKilledAsTheDatabaseCopyBeginsLeavesTheAccountAsItWas) {
  const fs::path tar = export_archive();
  ASSERT_FALSE(tar.empty());
  const fs::path unpacked = dir.path() / "unpacked";
  fs::create_directories(unpacked);
  const fs::path db_last = dir.path() / "database-last.tar";
  ASSERT_EQ(std::system(("tar -xf '" + tar.string() + "' -C '" + unpacked.string() + "' && cd '" +
                         unpacked.string() + "' && tar -cf '" + db_last.string() +
                         "' blobs_backup av_database_backup.sqlite")
                            .c_str()),
            0);
  for (const fs::path& archive : {tar, db_last}) {
    SCOPED_TRACE(archive.filename().string());
    const fs::path db = dir.path() / ("b-" + archive.stem().string()) / "av.db";
    ASSERT_NO_FATAL_FAILURE(make_import_target(db));
    const auto files_before = account_files(db);
    const fs::path log = dir.path() / ("import-" + archive.stem().string() + ".log");
    Outcome o = run_and_kill({"import", db.string(), archive.string(), "pw"}, log, 1'000'000, {},
                             {"AVELIN_BACKUP_KILL_AT_SQL=sqlcipher_export('main'"});
    ASSERT_TRUE(o.killed) << tail_of(log);
    Summary now = summary_at(db);
    EXPECT_TRUE(now.addr.empty());
    bool whole = true;
    expect_as_it_was_or_whole(now, whole);
    EXPECT_EQ(account_files(db), files_before);
  }
}

}  // namespace
}  // namespace avelin
