/*
 * Runs the maintenance steps on test accounts and compares the rows, files and logged events they
 * leave behind. The first group covers whole runs: time limits, failing steps, a closed database,
 * a blocked checkpoint and overlapping runs. The second group calls only the file sweep, through a
 * fixture that moves the core's clock forward so that files just created count as old. Tests that
 * look at events first take away those of their own setup.
 */
#include "scheduler/housekeeping.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "context/context.hpp"
#include "sql/clock.hpp"
#include "sql/sql.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::has_event_ending;
using testing::TestContext;
using namespace std::chrono_literals;

// The result is dereferenced unchecked, so this is for queries that have to succeed.
int64_t count(Sql& sql, std::string_view q, SqlValues v = {}) {
  return static_cast<int64_t>(*sql.count(q, v));
}

std::vector<int64_t> ids(Sql& sql, std::string_view q) {
  return *sql.query_list(q, {}, [](const Row& r) { return r.get<int64_t>(0); });
}

// Puts rows on both sides of each time limit, one second apart, and checks after one run which of
// them are left.
TEST(Housekeeping, ExpiresRowsAtTheirBoundaries) {
  // The boundaries are exact to the second: repeat when the clock ticked during a run.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt needs its own account, since the fixed ids below would clash with the rows of
    // the attempt before.
    TestContext t;
    Sql& sql = t->sql;
    int64_t now = sql_clock::unix_time();
    // An entry expiring this very second stays and one a second past goes. At the far end 31536000
    // seconds (365 days) is still accepted, while one second more is treated as invalid and
    // removed.
    ASSERT_TRUE(
        sql.execute("INSERT INTO http_cache (url, expires, stale, blobname) VALUES "
                    "('now', ?1, 0, ''), ('past', ?1 - 1, 0, ''), ('year', ?1 + 31536000, 0, ''), "
                    "('beyond', ?1 + 31536001, 0, '')",
                    {now})
            .has_value());
    // The limit is 2592000 seconds (30 days): a row of exactly that age stays, one a second older
    // goes.
    ASSERT_TRUE(
        sql.execute(
               "INSERT INTO connection_history (host, port, alpn, addr, timestamp) VALUES "
               "('keep', 1, 'imap', 'a', ?1 - 2592000), ('drop', 1, 'imap', 'a', ?1 - 2592001)",
               {now})
            .has_value());
    ASSERT_TRUE(sql.execute("INSERT INTO dns_cache (hostname, address, timestamp) VALUES "
                            "('keep', 'a', ?1 - 2592000), ('drop', 'a', ?1 - 2592001)",
                            {now})
                    .has_value());
    // Tombstones in the trash chat: old ones go unless a server copy still has a target.
    ASSERT_TRUE(
        sql.execute(
               "INSERT INTO msgs (id, chat_id, timestamp, rfc724_mid) VALUES "
               "(20, 3, ?1 - 172800, 'a'), (21, 3, ?1 - 172800, 'b'), (22, 3, ?1 - 172800, 'c'), "
               "(23, 3, ?1 - 172799, 'd'), (24, 10, 0, 'e')",
               {now})
            .has_value());
    // Message 'b' has a server row with an empty target, which does not protect it; 'c' has a real
    // target and stays. 'a' has no server row at all.
    ASSERT_TRUE(
        sql.execute("INSERT INTO imap (transport_id, rfc724_mid, folder, target, uid, uidvalidity) "
                    "VALUES (1, 'b', 'INBOX', '', 1, 1), (1, 'c', 'INBOX', 'INBOX', 2, 1)")
            .has_value());
    // Disappearing timers start only for messages read and not yet started.
    ASSERT_TRUE(
        sql.execute(
               "INSERT INTO msgs (id, chat_id, state, ephemeral_timer, ephemeral_timestamp) VALUES "
               "(30, 10, 16, 60, 0), (31, 10, 16, 0, 0), (32, 10, 16, 60, 5), (33, 10, 10, 60, 0), "
               "(34, 10, 13, 60, 0), (35, 10, 19, 60, 0)")
            .has_value());
    // Receipts, status updates and points of interest of vanished messages.
    ASSERT_TRUE(
        sql.execute("INSERT INTO msgs_mdns (msg_id, contact_id) VALUES (24, 1), (999, 1), (20, 1)")
            .has_value());
    // Location 1 gets a message in the next statement, 2 is independent without one, and 3 is not
    // independent.
    ASSERT_TRUE(sql.execute("INSERT INTO locations (id, independent) VALUES (1, 1), (2, 1), (3, 0)")
                    .has_value());
    ASSERT_TRUE(sql.execute("UPDATE msgs SET location_id=1 WHERE id=24").has_value());
    t.take_events();

    ASSERT_TRUE(housekeeping(*t).has_value());
    // After a tick the run used a later second than the rows were built for, so its result says
    // nothing about the limits.
    if (sql_clock::unix_time() != now) continue;

    EXPECT_EQ(*sql.query_list("SELECT url FROM http_cache ORDER BY url", {},
                              [](const Row& r) { return r.get<std::string>(0); }),
              (std::vector<std::string>{"now", "year"}));
    EXPECT_EQ(count(sql, "SELECT COUNT(*) FROM connection_history WHERE host='keep'"), 1);
    EXPECT_EQ(count(sql, "SELECT COUNT(*) FROM connection_history"), 1);
    EXPECT_EQ(count(sql, "SELECT COUNT(*) FROM dns_cache WHERE hostname='keep'"), 1);
    EXPECT_EQ(count(sql, "SELECT COUNT(*) FROM dns_cache"), 1);
    // 20 and 21 are exactly two days old and unprotected. 22 is saved by its target, 23 is one
    // second too young, and 24 lies in another chat, where even timestamp 0 does not matter.
    EXPECT_EQ(ids(sql, "SELECT id FROM msgs WHERE id BETWEEN 20 AND 29 ORDER BY id"),
              (std::vector<int64_t>{22, 23, 24}));
    // A started timer ends at the time of the run plus its 60 seconds.
    EXPECT_EQ(**sql.query_value<int64_t>("SELECT ephemeral_timestamp FROM msgs WHERE id=30"),
              now + 60);
    // Row 31 has no timer, row 32 was already started and keeps its 5, and rows 33 to 35 have
    // states other than 16, so their timers stay unstarted.
    EXPECT_EQ(
        ids(sql, "SELECT ephemeral_timestamp FROM msgs WHERE id BETWEEN 31 AND 35 ORDER BY id"),
        (std::vector<int64_t>{0, 5, 0, 0, 0}));
    // Message 999 does not exist, and message 20 was pruned earlier in the same run.
    EXPECT_EQ(ids(sql, "SELECT msg_id FROM msgs_mdns"), std::vector<int64_t>{24});
    // Only location 2 is an orphan; 3 has no message either, but it is not independent.
    EXPECT_EQ(ids(sql, "SELECT id FROM locations ORDER BY id"), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(*sql.get_raw_config_i64("last_housekeeping"), now);

    auto events = t.take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().ends_with(": Housekeeping done."));
    bool vacuum = false, checkpoint = false;
    for (const auto& e : events) {
      vacuum |=
          e.find(": Incremental vacuum freed ") != std::string::npos && e.ends_with(" pages.");
      checkpoint |= e.find(": wal_checkpoint: Total time: ") != std::string::npos;
      // Steps report their failures as events, not through the return value, so a warning is the
      // sign that one went wrong.
      EXPECT_FALSE(e.starts_with("W: ")) << e;
    }
    EXPECT_TRUE(vacuum);
    EXPECT_TRUE(checkpoint);
    return;
  }
  // Reached only when all five attempts were given up; the first undisturbed one returns above.
  FAIL() << "the clock ticked during every attempt";
}

TEST(Housekeeping, DueOncePerDay) {
  int64_t now = 1'800'000'000;
  EXPECT_TRUE(housekeeping_due(0, now));
  EXPECT_FALSE(housekeeping_due(now - 86399, now));
  EXPECT_TRUE(housekeeping_due(now - 86400, now));
  // The sum saturates at INT64_MAX, which is later than INT64_MAX - 1, so no run is due. A wrapped
  // sum would be negative and give the opposite answer.
  EXPECT_FALSE(housekeeping_due(INT64_MAX - 10, INT64_MAX - 1));
}

// Breaks the file sweep and checks that a step after it still did its work.
TEST(Housekeeping, AFailingStepIsLoggedAndTheRunGoesOn) {
  TestContext t;
  Sql& sql = t->sql;
  // The NULL parameter text makes the first query of the sweep fail.
  ASSERT_TRUE(
      sql.execute("INSERT INTO msgs (id, chat_id, param) VALUES (40, 10, NULL)").has_value());
  // Far older than 30 days, so its removal proves that the run reached the DNS step.
  ASSERT_TRUE(
      sql.execute("INSERT INTO dns_cache (hostname, address, timestamp) VALUES ('old', 'a', 0)")
          .has_value());
  t.take_events();
  ASSERT_TRUE(housekeeping(*t).has_value());
  auto events = t.take_events();
  // The text is built from the outside in: prefix of the run, context of the query, then the
  // database error.
  EXPECT_TRUE(has_event_ending(events,
                               ": Housekeeping: cannot remove unused files: housekeeping: failed "
                               "to add_from_param SELECT param "
                               "FROM msgs  WHERE chat_id!=3   AND type!=10;: Invalid column type "
                               "Null at index: 0, name: param."));
  EXPECT_TRUE(events.back().ends_with(": Housekeeping done."));
  EXPECT_EQ(count(sql, "SELECT COUNT(*) FROM dns_cache"), 0);
}

// Without a connection the steps that need one log their errors, and the run still reports
// success.
TEST(Housekeeping, ClosedDatabase) {
  TestContext t;
  t->sql.close();
  t.take_events();
  ASSERT_TRUE(housekeeping(*t).has_value());
  // No pool means nothing to checkpoint, so this succeeds where other calls would report a missing
  // connection.
  ASSERT_TRUE(wal_checkpoint(*t).has_value());
  auto events = t.take_events();
  EXPECT_TRUE(has_event_ending(events, ": Can't set config: no SQL connection."));
  EXPECT_TRUE(events.back().ends_with(": Housekeeping done."));
}

TEST(Housekeeping, CheckpointBlockedByAnotherProcessReader) {
  TestContext t;
  Sql& sql = t->sql;
  ASSERT_TRUE(sql.execute("INSERT INTO devmsglabels (label) VALUES ('a')").has_value());
  // Another connection holds a read transaction on an older snapshot.
  auto other = Connection::open(sql.dbfile(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other.has_value());
  // BEGIN alone takes no snapshot in SQLite; the SELECT does, and it holds it until COMMIT.
  ASSERT_TRUE((*other)->execute_batch("BEGIN; SELECT COUNT(*) FROM devmsglabels;").has_value());
  // This write lands in the log behind the reader's snapshot, so a checkpoint cannot copy it while
  // the reader is active.
  ASSERT_TRUE(sql.execute("INSERT INTO devmsglabels (label) VALUES ('b')").has_value());
  t.take_events();
  ASSERT_TRUE(housekeeping(*t).has_value());
  auto events = t.take_events();
  bool partial = false;
  for (const auto& e : events)
    partial |= e.find(": Cannot checkpoint whole WAL. Pages total: ") != std::string::npos;
  // Both late stages leave their mark: FULL reports the shortfall as a warning, then TRUNCATE
  // fails as blocked.
  EXPECT_TRUE(partial);
  EXPECT_TRUE(has_event_ending(
      events, ": wal_checkpoint() failed: The checkpoint was blocked by other connections."));
  EXPECT_TRUE(events.back().ends_with(": Housekeeping done."));
  ASSERT_TRUE((*other)->execute_batch("COMMIT;").has_value());
  // Everything was released: writers and a later checkpoint go through.
  EXPECT_TRUE(sql.execute("INSERT INTO devmsglabels (label) VALUES ('c')").has_value());
  // With the reader gone the same checkpoint succeeds, which also shows that the failed one kept
  // neither the write lock nor a connection.
  EXPECT_TRUE(wal_checkpoint(*t).has_value());
}

// Two threads run housekeeping and checkpoints against each other while a third uses the pool; the
// test passes if both come to an end.
TEST(Housekeeping, OverlappingRunsBothFinish) {
  TestContext t;
  Sql& sql = t->sql;
  std::atomic<bool> stop{false};
  // Readers and writers keep the pool busy meanwhile.
  std::thread traffic([&] {
    for (int i = 0; !stop; ++i) {
      (void)sql.execute("INSERT INTO devmsglabels (label) VALUES (?)", {i});
      (void)sql.count("SELECT COUNT(*) FROM devmsglabels");
    }
  });
  // Alternates the two public functions that take the housekeeping mutex, so that either can meet
  // the other.
  auto run = [&] {
    for (int i = 0; i < 10; ++i) {
      (void)housekeeping(*t);
      (void)wal_checkpoint(*t);
    }
  };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  bool finished =
      a.wait_for(60s) == std::future_status::ready && b.wait_for(60s) == std::future_status::ready;
  stop = true;
  if (!finished) {
    ADD_FAILURE() << "overlapping housekeeping runs wait on each other for ever";
    // Stuck threads cannot be joined, and the futures of std::async would block in their
    // destructors, so the process is ended here without running them.
    std::_Exit(1);
  }
  traffic.join();
}

// --- the unused-file sweep ---------------------------------------------------------------

struct BlobFixture {
  TestContext t;
  // Declared after `t`, because its initialiser uses the account.
  std::filesystem::path blobdir = t->get_blobdir();
  void file(const std::filesystem::path& rel) {
    std::filesystem::create_directories((blobdir / rel).parent_path());
    std::ofstream(blobdir / rel) << "x";
  }
  bool exists(const std::filesystem::path& rel) const {
    return std::filesystem::exists(blobdir / rel);
  }
  // Runs the sweep with the core's clock moved `d` ahead of the real time.
  Result<void> sweep_in(std::chrono::seconds d) {
    // The system stamps new files with the real time, and a birth time cannot be set back, so the
    // clock is moved instead. It is reset before returning, as it would otherwise stay moved for
    // later tests.
    test_clock::set(std::chrono::system_clock::now() + d);
    auto r = remove_unused_files(*t);
    test_clock::reset();
    return r;
  }
};

TEST(UnusedFiles, KeepsWhatTheDatabaseNamesAndDeletesTheRest) {
  BlobFixture f;
  Sql& sql = f.t->sql;
  // Only a.jpg counts as used. The others fail by chat 3, by type 10, by a prefix in lower case,
  // by a backslash in place of the slash, or by an absolute path; the text that is no parameter
  // list is skipped without an error.
  ASSERT_TRUE(sql.execute("INSERT INTO msgs (chat_id, type, param) VALUES "
                          "(10, 20, 'f=$BLOBDIR/a.jpg'), (3, 20, 'f=$BLOBDIR/trash.jpg'), "
                          "(10, 10, 'f=$BLOBDIR/text.jpg'), (10, 20, 'f=$blobdir/lower.jpg'), "
                          "(10, 20, 'f=$BLOBDIR\\back.jpg'), (10, 20, 'f=/abs/abs.jpg'), "
                          "(10, 20, 'not a parameter text')")
                  .has_value());
  ASSERT_TRUE(sql.execute("INSERT INTO chats (param) VALUES ('i=$BLOBDIR/chat.png')").has_value());
  ASSERT_TRUE(
      sql.execute("INSERT INTO contacts (param) VALUES ('i=$BLOBDIR/contact.png')").has_value());
  ASSERT_TRUE(sql.set_raw_config("any_key", "$BLOBDIR/b.png").has_value());
  // 'plain.bin' lacks the prefix, so it is no reference although it stands in the same column.
  ASSERT_TRUE(sql.execute("INSERT INTO http_cache (url, expires, stale, blobname) VALUES "
                          "('u1', 0, 0, '$BLOBDIR/c.bin'), ('u2', 0, 0, 'plain.bin')")
                  .has_value());
  // a.jpg itself is not created in the blob directory: its two side files have to survive on the
  // strength of the reference alone.
  for (const char* name : {"a.jpg.waveform", "a.jpg-preview.jpg", "trash.jpg", "text.jpg",
                           "lower.jpg", "back.jpg", "abs.jpg", "chat.png", "contact.png", "b.png",
                           "c.bin", "plain.bin", "sub/inner.txt", "blobs_backup/a.jpg"})
    f.file(name);
  std::filesystem::create_directories(f.blobdir / "empty");
  f.t.take_events();

  // One second more than the hour of grace, so none of the files just made counts as new.
  ASSERT_TRUE(f.sweep_in(3601s).has_value());

  for (const char* kept : {"a.jpg.waveform", "a.jpg-preview.jpg", "chat.png", "contact.png",
                           "b.png", "c.bin", "sub/inner.txt"})
    EXPECT_TRUE(f.exists(kept)) << kept;
  for (const char* gone : {"trash.jpg", "text.jpg", "lower.jpg", "back.jpg", "abs.jpg", "plain.bin",
                           "empty", "blobs_backup/a.jpg"})
    EXPECT_FALSE(f.exists(gone)) << gone;
  // The emptied blobs_backup folder goes too, as an empty sub-folder.
  EXPECT_FALSE(f.exists("blobs_backup"));
  auto events = f.t.take_events();
  EXPECT_TRUE(events.front().ends_with(": Start housekeeping..."));
  EXPECT_TRUE(
      has_event_ending(events, ": 5 files in use."));  // a.jpg, chat.png, contact.png, b.png, c.bin
  // blobs_backup is walked first, so its copy of a.jpg gets number 1, although the name is
  // referenced.
  EXPECT_TRUE(
      has_event_ending(events, ": Housekeeping: Deleting unreferenced file #1: \"a.jpg\"."));
  EXPECT_TRUE(has_event_ending(events, "D: " + (f.blobdir / "trash.jpg").string()));
  bool rmdir_info = false;
  for (const auto& e : events)
    rmdir_info |= e.starts_with("I: ") &&
                  e.find(": Housekeeping: Cannot rmdir " + (f.blobdir / "sub").string() + ": ") !=
                      std::string::npos;
  // The folder "sub" still holds inner.txt, so rmdir fails; that is expected and logged as
  // information, not as a warning.
  EXPECT_TRUE(rmdir_info);
}

// Checks the hour of grace on both sides and that it does not apply to blobs_backup.
TEST(UnusedFiles, NewFilesStayAndTheCounterRunsOverBothFolders) {
  BlobFixture f;
  f.file("blobs_backup/one");
  f.file("blobs_backup/two");
  f.file("fresh.bin");
  f.t.take_events();
  // With the real clock the files are minutes old: the blob directory keeps them.
  ASSERT_TRUE(f.sweep_in(600s).has_value());
  EXPECT_TRUE(f.exists("fresh.bin"));
  EXPECT_FALSE(f.exists("blobs_backup/one"));
  auto events = f.t.take_events();
  // Number 3 follows the two backup files: the counter is not reset between folders and also
  // counts files that are kept.
  EXPECT_TRUE(
      has_event_ending(events, ": Housekeeping: Keeping new unreferenced file #3: \"fresh.bin\"."));
  // Directory order is not defined, so the test asks for the numbers without tying them to names.
  bool first = false, second = false;
  for (const auto& e : events) {
    first |= e.find(": Housekeeping: Deleting unreferenced file #1: ") != std::string::npos;
    second |= e.find(": Housekeeping: Deleting unreferenced file #2: ") != std::string::npos;
  }
  EXPECT_TRUE(first && second);
  // An hour later (and exactly at the threshold) the file goes.
  f.t.take_events();
  // Keeping needs a time strictly later than the threshold, so an age of 3600 seconds is already
  // enough for deletion.
  ASSERT_TRUE(f.sweep_in(3600s).has_value());
  EXPECT_FALSE(f.exists("fresh.bin"));
}

TEST(UnusedFiles, ErrorsAndMissingFolders) {
  {
    BlobFixture f;
    f.file("old.bin");
    ASSERT_TRUE(f.t->sql.execute("INSERT INTO chats (param) VALUES (NULL)").has_value());
    auto r = f.sweep_in(7200s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "housekeeping: failed to add_from_param SELECT param FROM chats;: Invalid column "
              "type Null at index: 0, name: param");
    // Old enough to go, but the failed query ended the sweep before the folders were walked.
    EXPECT_TRUE(f.exists("old.bin"));
  }
  {
    BlobFixture f;
    std::filesystem::remove_all(f.blobdir);
    f.t.take_events();
    ASSERT_TRUE(f.sweep_in(7200s).has_value());
    auto events = f.t.take_events();
    int warnings = 0;
    for (const auto& e : events)
      warnings += e.starts_with("W: ");
    // Both folders are missing, yet only the blob directory is warned about.
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(has_event_ending(events, " files in use."));
    bool read_dir = false;
    for (const auto& e : events)
      read_dir |= e.find(": Housekeeping: Cannot read dir " + f.blobdir.string() + ": ") !=
                  std::string::npos;
    EXPECT_TRUE(read_dir);
  }
  {
    BlobFixture f;
    // The very first query fails, so the error names the statement on msgs.
    f.t->sql.close();
    auto r = remove_unused_files(*f.t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "housekeeping: failed to add_from_param SELECT param FROM msgs  WHERE chat_id!=3   "
              "AND type!=10;: no SQL connection");
  }
}

}  // namespace
}  // namespace avelin
