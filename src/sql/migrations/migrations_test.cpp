/*
 * Tests the migration runner against real databases: what a new one ends up with, and what becomes
 * of those put back to an earlier state. Many cases start from an opened account at the newest
 * version and change its schema or its `dbversion` row before calling the runner or a single step.
 * Because the runner picks its steps by the stored version, a rewound schema has to agree with the
 * number written beside it. Results are read from the tables, the returned values and the
 * account's log events, which are drained before an action whose lines are judged alone.
 */
#include "sql/migrations/migrations.hpp"

#include <gtest/gtest.h>

#include "config/support_contact.hpp"
#include "configure/migration_env.hpp"
#include "sql/sql.hpp"
#include "sql/test_support/schema_check.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using migrations::kNewestVersion;
using testing::has_event_ending;
using testing::TestContext;

// Puts each difference on its own line. An empty list gives an empty string, so comparing with ""
// both checks the layout and prints what differs.
std::string diffs_text(const std::vector<std::string>& d) {
  std::string out;
  for (const auto& s : d)
    out += s + "\n";
  return out;
}

TEST(Migrations, NewDatabaseHasTheNewestLayout) {
  TestContext t(false);
  std::filesystem::create_directories(t->sql.dbfile().parent_path());
  ASSERT_TRUE(t->sql.check_passphrase("").value());
  // Open by hand to see the runner's own result.
  ASSERT_TRUE(t->sql.open(*t, "").has_value());
  auto events = t.take_events();
  EXPECT_TRUE(has_event_ending(events, ": Created new database. Migration done from v68."));
  EXPECT_TRUE(
      has_event_ending(events, ": Database version: v" + std::to_string(kNewestVersion) + "."));
  EXPECT_EQ(t->get_migration_error(), std::nullopt);

  auto d = testing::schema_differences(t->sql, false);
  EXPECT_TRUE(d.empty()) << diffs_text(d);
  // The layout check sees a partial index's condition, not only its columns.
  for (const char* other :
       {"CREATE INDEX msgs_index11 ON msgs (chat_id)",
        "CREATE INDEX msgs_index11 ON msgs (chat_id) WHERE ephemeral_timer > 1"}) {
    // The index keeps its name and only the condition changes: one variant has none, the other
    // compares with 1 instead of 0. The check has to name the index both times.
    ASSERT_TRUE(t->sql.execute("DROP INDEX msgs_index11"));
    ASSERT_TRUE(t->sql.execute(other));
    EXPECT_NE(diffs_text(testing::schema_differences(t->sql, false)).find("msgs_index11"),
              std::string::npos)
        << other;
  }
  ASSERT_TRUE(t->sql.execute("DROP INDEX msgs_index11"));
  ASSERT_TRUE(
      t->sql.execute("CREATE INDEX msgs_index11 ON msgs (chat_id)\nWHERE  ephemeral_timer\n> 0"));
  EXPECT_EQ(diffs_text(testing::schema_differences(t->sql, false)), "");
  auto config = t->sql.query_list("SELECT keyname, value FROM config", {},
                                  [](const Row& r) -> Result<std::string> {
                                    AV_TRY(auto k, r.get<std::string>(0));
                                    AV_TRY(auto v, r.get<std::string>(1));
                                    return k + "=" + v;
                                  });
  // The version row is the only setting a new database holds. A step that writes a setting for
  // databases that existed before must not do so here.
  EXPECT_EQ(*config, std::vector<std::string>{"dbversion=" + std::to_string(kNewestVersion)});
  // Reserved rows, and the first row made afterwards gets id 10.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM contacts WHERE id<=9"), 9u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM chats WHERE id<=9"), 9u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM msgs WHERE id<=9 AND msgrmsg=0"), 9u);
  EXPECT_EQ(**t->sql.query_value<std::string>("SELECT name FROM chats WHERE id=3"), "trash");
  EXPECT_EQ(**t->sql.query_value<int64_t>("SELECT origin FROM contacts WHERE id=5"), 262144);
  EXPECT_EQ(**t->sql.insert("INSERT INTO chats (name) VALUES ('x')"), 10);
  // Constraints of the newest layout are enforced.
  EXPECT_FALSE(
      t->sql.execute("INSERT INTO config (keyname, value) VALUES ('k', NULL)").has_value());
  EXPECT_FALSE(
      t->sql.execute("INSERT INTO config (keyname, value) VALUES ('dbversion', '1')").has_value());
  // SQLite by default stores the text 'x' even in a column declared INTEGER, so the refusal shows
  // that this table enforces its types.
  EXPECT_FALSE(t->sql
                   .execute("INSERT INTO imap (transport_id, rfc724_mid, folder, target, uid, "
                            "uidvalidity) VALUES (1, 'a', 'f', '', 'x', 1)")
                   .has_value());
  ASSERT_TRUE(t->sql.execute("INSERT INTO msgs (id, chat_id) VALUES (20, 10)").has_value());
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (20, 1, 'x')")
          .has_value());
  // Only the message is deleted by hand; the schema itself has to remove the reaction that points
  // to it.
  ASSERT_TRUE(t->sql.execute("DELETE FROM msgs WHERE id=20").has_value());
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM reactions"), 0u);

  // Opening again runs nothing and logs only the version line.
  t->sql.close();
  t.take_events();
  // Called on the closed database on purpose: the check for the config table fails, and that has
  // to come back as an error, not as a plain false for nothing to recode.
  auto recode = run_migrations(migration_env(*t), t->sql);
  EXPECT_FALSE(recode.has_value());  // closed: the table check fails
  EXPECT_EQ(recode.error().to_string(),
            "failed to check if config table exists: no SQL connection");
  // Opening goes through the runner again. With the newest version stored no step is left, so the
  // version line must come without a "Migration done" line.
  ASSERT_TRUE(t->sql.open(*t, "").has_value());
  events = t.take_events();
  EXPECT_FALSE(
      has_event_ending(events, "Migration done from v" + std::to_string(kNewestVersion) + "."));
  EXPECT_TRUE(
      has_event_ending(events, ": Database version: v" + std::to_string(kNewestVersion) + "."));
}

TEST(Migrations, RunnerResultAndVersions) {
  TestContext t;
  Sql& sql = t->sql;
  // Current: nothing to do, no avatar recoding.
  EXPECT_EQ(run_migrations(migration_env(*t), sql), Result<bool>(false));
  // A newer database stays untouched.
  ASSERT_TRUE(sql.set_raw_config_int("dbversion", kNewestVersion + 1).has_value());
  t.take_events();
  // With 151 stored no step lies above it, and the runner neither lowers the number nor reports an
  // error.
  EXPECT_EQ(run_migrations(migration_env(*t), sql), Result<bool>(false));
  EXPECT_EQ(*sql.get_raw_config_int("dbversion"), kNewestVersion + 1);
  auto events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(
      events[0].ends_with(": Database version: v" + std::to_string(kNewestVersion + 1) + "."));
}

// The step that gives chats their newest message fills it in for the messages already there.
TEST(Migrations, ExistingChatsGetTheirNewestMessage) {
  TestContext t;
  Sql& sql = t->sql;
  // The rows go in while the triggers still exist, but whatever those wrote disappears with the
  // two columns. The triggers are dropped first, because SQLite refuses to drop a column that a
  // trigger still uses. What remains is a chats table from before the step, with messages already
  // there.
  ASSERT_TRUE(sql.call_write([](Connection& c) {
    return c.execute_batch(
        "INSERT INTO chats (id, name) VALUES (10, 'a'), (11, 'b'), (12, 'empty');"
        "INSERT INTO msgs (id, chat_id, timestamp, hidden, state) VALUES (100, 10, 5, 0, 16), "
        "(101, 10, 9, 1, 16), (102, 10, 7, 1, 19), (103, 11, 3, 0, 10), (104, 11, 3, 0, 10);"
        "DROP TRIGGER chats_newest_insert; DROP TRIGGER msgs_newest_insert;"
        "DROP TRIGGER msgs_newest_update; DROP TRIGGER msgs_newest_delete;"
        "ALTER TABLE chats DROP COLUMN newest_msg_id;"
        "ALTER TABLE chats DROP COLUMN newest_msg_timestamp;");
  }));
  // From 146 the runner goes on with the steps up to 150, so the step under test finds the rows
  // above.
  ASSERT_TRUE(sql.set_raw_config_int("dbversion", 146));
  ASSERT_TRUE(run_migrations(migration_env(*t), sql));
  auto rows = sql.query_list(
      "SELECT id, IFNULL(newest_msg_id, 0), IFNULL(newest_msg_timestamp, 0) FROM chats WHERE id>9 "
      "ORDER BY id",
      {}, [](const Row& r) -> Result<std::vector<int64_t>> {
        return std::vector<int64_t>{*r.get<int64_t>(0), *r.get<int64_t>(1), *r.get<int64_t>(2)};
      });
  ASSERT_TRUE(rows);
  // In chat 10, message 101 is newest by time (9) but hidden. Message 102 (7) is hidden too, yet
  // counts with its state 19, and so beats 100 (5). In chat 11 both messages have time 3 and the
  // higher id, 104, wins. Chat 12 has no message, and IFNULL in the query shows an unset value as
  // 0.
  EXPECT_EQ(*rows, (std::vector<std::vector<int64_t>>{{10, 102, 7}, {11, 104, 3}, {12, 0, 0}}));
  EXPECT_EQ(diffs_text(testing::schema_differences(sql, false)), "");
  // The triggers came back with the step.
  ASSERT_TRUE(sql.execute("INSERT INTO msgs (id, chat_id, timestamp) VALUES (105, 12, 1)"));
  EXPECT_EQ(*sql.query_value<int64_t>("SELECT newest_msg_id FROM chats WHERE id=12"), 105);
}

TEST(Migrations, VersionCheckInsideAStep) {
  TestContext t;
  Sql& sql = t->sql;
  // The version passed equals the stored one. A step must strictly raise the version, so this one
  // is refused and its script leaves no table.
  auto r = migrations::execute_migration(sql, "CREATE TABLE never (x)", kNewestVersion);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "execute_migration failed for version " +
                                       std::to_string(kNewestVersion) +
                                       ": Db version must be increased");
  EXPECT_FALSE(*sql.table_exists("never"));
  // A failing script leaves neither its changes nor its version.
  auto bad = migrations::execute_migration(sql, "CREATE TABLE half (x); SELECT * FROM nowhere;",
                                           kNewestVersion);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().to_string().starts_with("execute_migration failed for version " +
                                                  std::to_string(kNewestVersion) + ": "));
  EXPECT_FALSE(*sql.table_exists("half"));
  EXPECT_EQ(*sql.get_raw_config_int("dbversion"), kNewestVersion);
  // After a successful step the configuration cache is empty: a row written behind it shows.
  ASSERT_TRUE(sql.set_raw_config("k", "old").has_value());
  // The script changes the row in SQL, past the setter that wrote "old", so a cached value would
  // now be stale. The version is one above the stored 150, as the check inside the step demands.
  ASSERT_TRUE(migrations::execute_migration(sql, "UPDATE config SET value='new' WHERE keyname='k'",
                                            kNewestVersion + 1)
                  .has_value());
  EXPECT_EQ(**sql.get_raw_config("k"), "new");
}

// Opens an account whose database has a config table without a version row, which the
// first migration step cannot read; the migration error it leaves.
std::optional<std::string> open_without_version_row(TestContext& t) {
  std::filesystem::create_directories(t->sql.dbfile().parent_path());
  {
    // A separate pool reaches the file without opening the account, which would run the
    // migrations. The inner block releases it before the account opens the same file.
    auto pool = Sql::new_pool(t->sql.dbfile(), "");
    auto c = pool->get(false);
    // With a config table present the runner does not take the database for a new one, so it
    // starts at step 1 instead of laying down the base schema.
    EXPECT_TRUE((*c)->execute_batch(
                        "CREATE TABLE config (id INTEGER PRIMARY KEY, keyname TEXT, value TEXT);")
                    .has_value());
  }
  // Opening returns true even though the migrations fail. The failure is kept as the migration
  // error, so a caller has to ask for it separately.
  EXPECT_TRUE(t->open("").value());
  return t->get_migration_error();
}

TEST(Migrations, ConfigWithoutVersionRowFailsInStepOne) {
  TestContext t(false);
  auto err = open_without_version_row(t);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("failed to run migrations: execute_migration failed for version 1: Query "
                      "returned no rows"),
            std::string::npos)
      << *err;
  // No place to report to is built in: the text names one only when the deployment does.
  EXPECT_TRUE(
      err->starts_with("Updating Avelin failed. Please send this message to the Avelin "
                       "developers.\n\nfailed to run migrations: "))
      << *err;
  EXPECT_TRUE(t->sql.is_open());
  EXPECT_FALSE(*t->sql.table_exists("leftgrps"));
  EXPECT_TRUE(has_event_ending(t.take_events(),
                               "Running migrations failed: failed to run migrations: "
                               "execute_migration failed for version 1: Query returned no rows"));
}

TEST(Migrations, AFailedUpdateNamesTheDeploymentsSupportContact) {
  // Each case gives the text expected between "developers" and the blank line: both places, only
  // the mail address, only the forum. With neither, the sentence ends at once, as the test above
  // expects.
  struct Case {
    SupportContact contact;
    const char* where;
  } cases[] = {{{"help@example.org", "https://forum.example.org"},
                ", either at help@example.org or at https://forum.example.org."},
               {{"help@example.org", ""}, ", at help@example.org."},
               {{"", "https://forum.example.org"}, ", at https://forum.example.org."}};
  for (const auto& c : cases) {
    set_support_contact(c.contact);
    TestContext t(false);
    const std::string err = open_without_version_row(t).value_or("<none>");
    EXPECT_TRUE(
        err.starts_with("Updating Avelin failed. Please send this message to the Avelin "
                        "developers" +
                        std::string(c.where) + "\n\n"))
        << err;
  }
  // The contact is not tied to one account, so without this reset later tests in the same process
  // would find it in their error text.
  set_support_contact({});
}

TEST(Migrations, SmtpJobsAreSplitByTheRecipientLimit) {
  TestContext t;
  std::string many;
  for (int i = 0; i < 120; ++i)
    many += (i ? " " : "") + std::string("r") + std::to_string(i);
  ASSERT_TRUE(
      t->sql
          .execute("INSERT INTO smtp (id, rfc724_mid, mime, msg_id, recipients, retries) VALUES "
                   "(5, 'm@x', 'body', 11, ?, 2), (6, 'n@x', 'b2', 12, 'a  b', 0)",
                   {many})
          .has_value());
  // The step is called directly with a limit of 50, on a database already at the newest version,
  // so the stored version plays no part.
  ASSERT_TRUE(t->sql.call_write([](Connection& c) { return migrations::split_smtp_jobs(c, 50); })
                  .has_value());
  struct Job {
    int64_t id;
    std::string mid, recipients;
    int64_t retries;
  };
  auto jobs = *t->sql.query_list("SELECT id, rfc724_mid, recipients, retries FROM smtp ORDER BY id",
                                 {}, [](const Row& r) -> Result<Job> {
                                   Job j;
                                   AV_TRY(j.id, r.get<int64_t>(0));
                                   AV_TRY(j.mid, r.get<std::string>(1));
                                   AV_TRY(j.recipients, r.get<std::string>(2));
                                   AV_TRY(j.retries, r.get<int64_t>(3));
                                   return j;
                                 });
  // 120 recipients at 50 to a job make 50, 50 and 20, and job 6 stays a single job: four rows.
  ASSERT_EQ(jobs.size(), 4u);
  auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), ' ') + 1; };
  EXPECT_EQ(count(jobs[0].recipients), 50);
  EXPECT_TRUE(jobs[0].recipients.starts_with("r0 r1 "));
  EXPECT_EQ(count(jobs[1].recipients), 50);
  EXPECT_EQ(count(jobs[2].recipients), 20);
  EXPECT_TRUE(jobs[2].recipients.ends_with(" r119"));
  EXPECT_EQ(jobs[3].recipients, "a  b");  // three recipients, one empty, under the limit
  // Ids above 6 show that the step writes new rows even for the job it need not split; neither old
  // row stays.
  for (const auto& j : jobs)
    EXPECT_GT(j.id, 6);
  EXPECT_EQ(jobs[0].mid, "m@x");
  EXPECT_EQ(jobs[2].retries, 2);
}

}  // namespace
}  // namespace avelin
