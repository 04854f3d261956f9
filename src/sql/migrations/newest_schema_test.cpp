// A new database is made from the newest schema's statements, which are written from a
// database made by the base schema and every step: both roads give the same database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include "configure/migration_env.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"
#include "sql/test_support/schema_check.hpp"
#include "sql/test_support/schema_script.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using migrations::NewDatabasesStepByStep;
using testing::TestContext;

constexpr const char* kRewrite = "AVELIN_WRITE_NEWEST_SCHEMA";

TEST(NewestSchema, IsWhatTheStepsMake) {
  std::vector<std::string> made;
  {
    NewDatabasesStepByStep steps;
    TestContext t;
    made = testing::schema_script_of(t->sql);
  }
  ASSERT_GT(made.size(), 50u);
  auto compiled = migrations::newest_schema();
  const std::vector<std::string> have(compiled.begin(), compiled.end());
  if (have == made) return;
  const char* source = std::getenv("AVELIN_SOURCE_DIR");
  if (std::getenv(kRewrite) && source) {
    const auto file = std::filesystem::path(source) / "src/sql/migrations/newest_schema.inc";
    std::ofstream(file, std::ios::binary) << testing::schema_script_source(made);
    FAIL() << "rewrote " << file << "; build again";
  }
  FAIL() << "The newest schema's statements differ from what the steps make (- compiled in, "
            "+ made by the steps):\n"
         << testing::line_diff(have, made) << "To write them again: " << kRewrite
         << "=1 ctest --test-dir build -R avelin_core_sql_tests, then build again.";
}

// The account's log lines of the migrations, without their places in the code and with the
// times masked.
std::vector<std::string> migration_lines(TestContext& t) {
  static const std::regex place("^(.: )src/sql/migrations/[^:]+:[0-9]+: ");
  static const std::regex took("took .* in total");
  std::vector<std::string> out;
  for (const auto& e : t.take_events()) {
    if (!std::regex_search(e, place)) continue;
    out.push_back(std::regex_replace(std::regex_replace(e, place, "$1"), took, "took _ in total"));
  }
  return out;
}

// Plain and with a raw key, as the key-encrypted accounts are made.
TEST(NewestSchema, BothRoadsMakeTheSameDatabase) {
  for (std::string key : {std::string(), "x'" + std::string(64, 'c') + "'"}) {
    std::optional<TestContext> by_steps;
    {
      NewDatabasesStepByStep steps;
      by_steps.emplace(true, key);
    }
    TestContext by_script(true, key);
    ASSERT_EQ(*by_script->sql.is_encrypted(), !key.empty());
    const auto want = testing::database_dump((*by_steps)->sql);
    ASSERT_GT(want.size(), 100u);
    EXPECT_EQ(testing::line_diff(want, testing::database_dump(by_script->sql)), "") << key;
    const auto lines = migration_lines(*by_steps);
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines, migration_lines(by_script)) << key;
    EXPECT_EQ(testing::schema_differences(by_script->sql, false), std::vector<std::string>{});
    // It opens again, with its key, and is left as it is.
    by_script->sql.close();
    ASSERT_TRUE(by_script->sql.open(*by_script, key).has_value());
    EXPECT_EQ(testing::line_diff(want, testing::database_dump(by_script->sql)), "") << key;
  }
}

// Drops every table, view and trigger, so that the runner takes the database for a new one
// (SQLite's counters table stays, empty).
void drop_everything(Sql& sql) {
  auto r = sql.call_write([](Connection& c) -> Result<void> {
    AV_CHECK(c.execute_batch("PRAGMA foreign_keys=OFF"));
    for (const char* type : {"trigger", "view", "table"}) {
      AV_TRY(auto names,
             c.query_list("SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%'",
                          {type}, [](const Row& r) { return r.get<std::string>(0); }));
      for (const auto& n : names)
        AV_CHECK(c.execute_batch("DROP " + std::string(type) + " \"" + n + "\""));
    }
    return c.execute_batch("DELETE FROM sqlite_sequence; PRAGMA foreign_keys=ON");
  });
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

// What a new database asks of its environment, the runner's result, and that a failure after
// the statements leaves nothing of them: by both roads.
TEST(NewestSchema, NewDatabaseEnvironmentResultAndFailure) {
  for (bool step_by_step : {false, true}) {
    TestContext t;
    drop_everything(t->sql);
    std::optional<NewDatabasesStepByStep> steps;
    if (step_by_step) steps.emplace();
    MigrationEnv env = migration_env(*t);
    int limit_asked = 0;
    env.max_smtp_recipients = [&]() -> Result<uint32_t> {
      if (++limit_asked == 1) return fail("no recipient limit");
      return 50u;
    };
    env.first_transport = []() -> Result<std::optional<MigratedTransport>> {
      ADD_FAILURE() << "a new database has no login settings to take over";
      return std::optional<MigratedTransport>();
    };
    auto failed = run_migrations(env, t->sql);
    ASSERT_FALSE(failed.has_value()) << step_by_step;
    EXPECT_NE(failed.error().to_string().find("no recipient limit"), std::string::npos);
    EXPECT_EQ(*t->sql.query_list("SELECT name FROM sqlite_master", {},
                                 [](const Row& r) { return r.get<std::string>(0); }),
              std::vector<std::string>{"sqlite_sequence"})
        << step_by_step;
    // The own avatar is to be recoded, as for every database from before version 77.
    EXPECT_EQ(run_migrations(env, t->sql), Result<bool>(true)) << step_by_step;
    EXPECT_EQ(limit_asked, 2);
    EXPECT_EQ(*t->sql.get_raw_config_int("dbversion"), migrations::kNewestVersion);
  }
}

}  // namespace
}  // namespace avelin
