/*
 * Checks what opening an account database does to its file, its config rows and the context's
 * error state. A test puts the database into a chosen condition first, through raw config values
 * or a direct SQLite connection, then opens it and reads the outcome back. TestContext t(false)
 * leaves that open to the test, while the default one is open already.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "blake3/blake3.hpp"
#include "context/context.hpp"
#include "image/image.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::has_event_ending;
using testing::TestContext;

TEST(Opening, AlreadyOpenAndReopen) {
  TestContext t;
  // Discards the events of the setup, so that the count below covers the refused open alone.
  t.take_events();
  auto again = t->sql.open(*t, "");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "SQL database is already opened.");
  auto events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "E: Cannot open, database " + text::quoted(t->sql.dbfile().string()) +
                           " already opened.");
  // Skips the three characters "E: " to compare the bare message.
  EXPECT_EQ(t->get_last_error(), events[0].substr(3));
  // The refusal comes before the pool is replaced, so the database that was open keeps answering.
  EXPECT_TRUE(t->sql.count("SELECT 1").has_value());
  EXPECT_EQ(t->sql.check_passphrase("").error().to_string(), "Database is already opened.");
  t->sql.close();
  ASSERT_TRUE(t->sql.open(*t, "").has_value());
  EXPECT_TRUE(t->sql.is_open());
  EXPECT_TRUE(has_event_ending(
      t.take_events(), ": Opened database " + text::quoted(t->sql.dbfile().string()) + "."));
}

TEST(Opening, DebugLoggingIsRestoredFromValidNumbersOnly) {
  // 4294967296 is 2^32, one more than a uint32_t holds, while a leading plus sign is accepted. A
  // value that does not parse counts as absent and does not fail the open.
  for (auto [stored, expected] :
       std::initializer_list<std::pair<const char*, std::optional<MsgId>>>{
           {"abc", std::nullopt},
           {"-1", std::nullopt},
           {"4294967296", std::nullopt},
           {"+42", MsgId{42}}}) {
    TestContext t;
    ASSERT_TRUE(t->sql.set_raw_config("debug_logging", stored).has_value());
    // The stored number is read during open, so the database has to be closed and opened again for
    // it to take effect.
    t->sql.close();
    ASSERT_TRUE(t->sql.open(*t, "").has_value()) << stored;
    EXPECT_EQ(t->debug_logging(), expected) << stored;
  }
}

// A new database is made in one transaction: when a step fails, nothing of it is left, the
// open fails with the step's error, and the next open makes the database anew.
TEST(Opening, ANewDatabaseWhoseStepFailsLeavesNothing) {
  TestContext t(false);
  const auto db = t->sql.dbfile();
  std::filesystem::create_directories(db.parent_path());
  // Looks at the file through a connection of its own, which works while the context's database is
  // closed.
  auto tables = [&] {
    auto c = Connection::open(db, SQLITE_OPEN_READWRITE);
    return *(*c)->query_list("SELECT name FROM sqlite_master", {},
                             [](const Row& r) { return r.get<std::string>(0); });
  };
  {
    // Takes the name of a table that a step after the base schema creates.
    auto c = Connection::open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE((*c)->execute_batch("CREATE TABLE imap_markseen (x)").has_value());
  }
  auto opened = t->open("");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().to_string().find("execute_migration failed for version 89"),
            std::string::npos)
      << opened.error().to_string();
  EXPECT_FALSE(t->sql.is_open());
  // With no config table left after the rollback, Sql::open closes the pool and returns the error
  // instead of recording a migration error.
  EXPECT_EQ(t->get_migration_error(), std::nullopt);
  // Only the planted table remains: the base schema and the steps before version 89 were undone
  // with the failing one.
  EXPECT_EQ(tables(), std::vector<std::string>{"imap_markseen"});

  auto c = Connection::open(db, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE((*c)->execute_batch("DROP TABLE imap_markseen").has_value());
  // Drops the connection held inside the result before the context opens the same file.
  c->reset();
  ASSERT_TRUE(t->open("").value());
  EXPECT_EQ(*t->sql.get_raw_config_int("dbversion"), migrations::kNewestVersion);
  EXPECT_EQ(t->get_migration_error(), std::nullopt);
}

// An existing database below version 77 asks for the own avatar to be recoded.
void make_v76(const std::filesystem::path& db, const std::string& avatar) {
  std::filesystem::create_directories(db.parent_path());
  auto c = Connection::open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The base schema alone is older than version 76, so the columns and the table below are added
  // by hand before dbversion claims that version.
  ASSERT_TRUE((*c)->execute_batch(migrations::base_schema()).has_value());
  ASSERT_TRUE(
      (*c)->execute_batch(
              "ALTER TABLE chats ADD COLUMN protected INTEGER DEFAULT 0;"
              "ALTER TABLE msgs ADD COLUMN mime_modified INTEGER DEFAULT 0;"
              "CREATE TABLE imap_sync (folder TEXT PRIMARY KEY, uidvalidity INTEGER DEFAULT 0, "
              "uid_next INTEGER DEFAULT 0);"
              "ALTER TABLE contacts ADD COLUMN status TEXT DEFAULT '';"
              "ALTER TABLE msgs ADD COLUMN subject TEXT DEFAULT '';"
              "INSERT INTO config (keyname, value) VALUES ('dbversion', '76');")
          .has_value());
  // An empty avatar writes no row, which gives an account that never had one rather than one with
  // an empty value.
  if (!avatar.empty()) {
    ASSERT_TRUE(
        (*c)->execute("INSERT INTO config (keyname, value) VALUES ('selfavatar', ?)", {avatar})
            .has_value());
  }
}

TEST(Opening, AvatarRecodedAfterOldMigrationOrRemovedWhenUnreadable) {
  {
    TestContext t(false);
    make_v76(t->sql.dbfile(), "");
    ASSERT_TRUE(t->open("").value());
    // Has to be checked apart from open: this database has a config table, so a failed migration
    // would still let open succeed and show up only here.
    EXPECT_EQ(t->get_migration_error(), std::nullopt);
    EXPECT_EQ(*t->sql.get_raw_config("selfavatar"), std::nullopt);
  }
  {
    TestContext t(false);
    // Names a file that is never created, so recoding fails. That costs the avatar and logs a
    // warning, but does not count as a migration error.
    make_v76(t->sql.dbfile(), "$BLOBDIR/missing.png");
    ASSERT_TRUE(t->open("").value());
    EXPECT_EQ(t->get_migration_error(), std::nullopt);
    EXPECT_EQ(*t->sql.get_raw_config("selfavatar"), std::nullopt);
    auto events = t.take_events();
    bool warned = false;
    for (const auto& e : events)
      warned |= e.starts_with("W: ") &&
                e.find(": Migrations can't recode avatar, removing. ") != std::string::npos;
    EXPECT_TRUE(warned);
  }
  {
    TestContext t(false);
    make_v76(t->sql.dbfile(), "$BLOBDIR/me.png");
    std::filesystem::create_directories(t->get_blobdir());
    auto png = image::Image::filled(4, 4, {200, 10, 10})->encode(image::Format::Png);
    ASSERT_TRUE(png);
    // The temporary stream is flushed and closed at the end of the statement, so the image is
    // complete before the open reads it.
    std::ofstream(t->get_blobdir() / "me.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    ASSERT_TRUE(t->open("").value());
    // Small enough to stay as it is, stored under its content name; read back as an absolute
    // path.
    std::string name = blake3::to_hex(blake3::hash(*png)).substr(0, 31) + ".png";
    // The expected name is the first 31 hex digits of the hash of the original bytes, so a
    // re-encoded image would not match.
    EXPECT_EQ(*t->sql.get_raw_config("selfavatar"), "$BLOBDIR/" + name);
    EXPECT_EQ(*t->get_config(Config::Selfavatar), (t->get_blobdir() / name).string());
  }
}

}  // namespace
}  // namespace avelin
