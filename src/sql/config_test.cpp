/*
 * Checks the settings kept in the `config` table through `Sql`, against a fresh test context per
 * test. The first test writes texts and reads them back through the typed readers, then looks at
 * the rows the typed writers leave. The second changes rows with plain SQL, closes and reopens the
 * database and makes a write fail, to tell answers that come from the cache from those that come
 * from the table. Its steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

// A number is decimal digits with an optional sign; leading zeros pass, but spaces, hex, fractions
// and empty text give nullopt, as does a value outside the type. The bool reader follows the int32
// reading and is true only above zero: "2147483648" reads as a u32 but overflows int32, so its
// bool is false.
TEST(ConfigTable, TypedReadersParseStrictly) {
  TestContext t;
  Sql& sql = t->sql;
  struct Case {
    std::optional<std::string> stored;
    bool as_bool;
    std::optional<int32_t> as_int;
    std::optional<uint32_t> as_u32;
  } cases[] = {
      {.stored = "1", .as_bool = true, .as_int = 1, .as_u32 = 1u},
      {.stored = "2", .as_bool = true, .as_int = 2, .as_u32 = 2u},
      {.stored = "+1", .as_bool = true, .as_int = 1, .as_u32 = 1u},
      {.stored = "0", .as_bool = false, .as_int = 0, .as_u32 = 0u},
      {.stored = "-1", .as_bool = false, .as_int = -1, .as_u32 = std::nullopt},
      {.stored = "true", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = "1.0", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = " 1", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = "7 ", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = "0x10", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = "", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = std::nullopt, .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
      {.stored = "+7", .as_bool = true, .as_int = 7, .as_u32 = 7u},
      {.stored = "007", .as_bool = true, .as_int = 7, .as_u32 = 7u},
      {.stored = "2147483648", .as_bool = false, .as_int = std::nullopt, .as_u32 = 2147483648u},
      {.stored = "-2147483648", .as_bool = false, .as_int = INT32_MIN, .as_u32 = std::nullopt},
      {.stored = "4294967295", .as_bool = false, .as_int = std::nullopt, .as_u32 = 4294967295u},
      {.stored = "4294967296", .as_bool = false, .as_int = std::nullopt, .as_u32 = std::nullopt},
  };
  // Every case reuses the key "k", so each write must also replace what the previous case left in
  // the table and the cache.
  for (const auto& c : cases) {
    std::string what = c.stored.value_or("<none>");
    ASSERT_TRUE(sql.set_raw_config("k", c.stored).has_value());
    // The text comes back exactly as written: "+1" is not normalised to "1".
    EXPECT_EQ(*sql.get_raw_config("k"), c.stored) << what;
    EXPECT_EQ(*sql.get_raw_config_bool("k"), c.as_bool) << what;
    EXPECT_EQ(*sql.get_raw_config_int("k"), c.as_int) << what;
    EXPECT_EQ(*sql.get_raw_config_u32("k"), c.as_u32) << what;
  }
  // One above INT64_MAX gives nullopt rather than a clamped value.
  ASSERT_TRUE(sql.set_raw_config("big", "9223372036854775808").has_value());
  EXPECT_EQ(*sql.get_raw_config_i64("big"), std::nullopt);
  ASSERT_TRUE(sql.set_raw_config("big", "9223372036854775807").has_value());
  EXPECT_EQ(*sql.get_raw_config_i64("big"), INT64_MAX);

  // Writers store the decimal text; false deletes the row.
  auto stored = [&](const char* key) {
    // Plain SQL bypasses the cache, so this shows the row itself; nullopt means there is none.
    return *sql.query_value<std::string>("SELECT value FROM config WHERE keyname=?", {key});
  };
  ASSERT_TRUE(sql.set_raw_config_int("i", -5).has_value());
  EXPECT_EQ(stored("i"), "-5");
  ASSERT_TRUE(sql.set_raw_config_i64("j", 0).has_value());
  EXPECT_EQ(stored("j"), "0");
  ASSERT_TRUE(sql.set_raw_config_bool("b", true).has_value());
  EXPECT_EQ(stored("b"), "1");
  ASSERT_TRUE(sql.set_raw_config_bool("b", false).has_value());
  EXPECT_EQ(stored("b"), std::nullopt);
  // Empty text is a value of its own, distinct from a deleted row.
  ASSERT_TRUE(sql.set_raw_config("e", "").has_value());
  EXPECT_EQ(stored("e"), "");
  // Keys are case-sensitive.
  ASSERT_TRUE(sql.set_raw_config("Case", "upper").has_value());
  EXPECT_EQ(*sql.get_raw_config("case"), std::nullopt);
  EXPECT_EQ(*sql.get_raw_config("Case"), "upper");
}

TEST(ConfigCache, AnswersFromTheCacheAndAgreesWithTheTable) {
  TestContext t;
  Sql& sql = t->sql;
  ASSERT_TRUE(sql.set_raw_config("kept", "v1").has_value());
  // This read is what caches the absence; the same lookup after close() depends on it.
  EXPECT_EQ(*sql.get_raw_config("absent"), std::nullopt);
  ASSERT_TRUE(sql.set_raw_config("deleted", "x").has_value());
  ASSERT_TRUE(sql.set_raw_config("deleted", std::nullopt).has_value());
  // A row written behind the cache is not seen until its entry is dropped.
  ASSERT_TRUE(sql.execute("UPDATE config SET value='v2' WHERE keyname='kept'").has_value());
  EXPECT_EQ(*sql.get_raw_config("kept"), "v1");
  sql.drop_cached_config("kept");
  sql.drop_cached_config("never-cached");
  // Besides showing the new value, this read caches "v2" again, which the reads on the closed
  // database need.
  EXPECT_EQ(*sql.get_raw_config("kept"), "v2");

  // Cached values and absences answer while the database is closed; writes fail.
  sql.close();
  EXPECT_EQ(*sql.get_raw_config("kept"), "v2");
  EXPECT_EQ(*sql.get_raw_config("absent"), std::nullopt);
  EXPECT_EQ(*sql.get_raw_config("deleted"), std::nullopt);
  // This key has not been touched before, so the lookup must reach the database, and the error
  // names the key.
  auto miss = sql.get_raw_config("uncached");
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().to_string(), "failed to fetch raw config: uncached: no SQL connection");
  auto w = sql.set_raw_config("kept", "v3");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().to_string(), "no SQL connection");
  EXPECT_EQ(*sql.get_raw_config("kept"), "v2");

  // A failed read cached nothing: after reopening, the table answers.
  ASSERT_TRUE(t->open("").value());
  // Inserted with plain SQL because set_raw_config could fill the cache itself and hide an absence
  // wrongly kept from the failed read.
  ASSERT_TRUE(
      sql.execute("INSERT INTO config (keyname, value) VALUES ('uncached', 'late')").has_value());
  EXPECT_EQ(*sql.get_raw_config("uncached"), "late");

  // A write that the database refuses leaves the earlier value cached.
  ASSERT_TRUE(sql.execute("CREATE TRIGGER refuse BEFORE INSERT ON config WHEN NEW.keyname='kept' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  auto refused = sql.set_raw_config("kept", "v4");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "refused");
  EXPECT_EQ(*sql.get_raw_config("kept"), "v2");
}

}  // namespace
}  // namespace avelin
