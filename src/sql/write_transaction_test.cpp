// Statements of one thread gathered into one write transaction: others see all of it or
// nothing, nested transactions act as before, and what waits for the commit sees the rows.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

size_t labels(const Sql& sql) {
  return *sql.count("SELECT COUNT(*) FROM devmsglabels");
}
// As another thread (on a reader) sees it.
size_t labels_elsewhere(const Sql& sql) {
  size_t n = 0;
  std::thread([&] { n = labels(sql); }).join();
  return n;
}
Result<size_t> add(Sql& sql, std::string_view label) {
  return sql.execute("INSERT INTO devmsglabels (label) VALUES (?)", {label});
}

template <class F>
concept in_one_transaction = requires(Sql& sql, F f) { sql.with_write_transaction(f); };
template <class F>
concept in_one_read = requires(const Sql& sql, F f) { sql.with_shared_read(f); };

TEST(WriteTransaction, RefusesAFunctionThatReturnsACoroutine) {
  // The coroutine would run its statements after the transaction, outside it.
  auto task = []() -> async::Task<void> { co_return ok(); };
  auto plain = []() -> Result<void> { return ok(); };
  EXPECT_FALSE(in_one_transaction<decltype(task)>);
  EXPECT_FALSE(in_one_read<decltype(task)>);
  EXPECT_TRUE(in_one_transaction<decltype(plain)>);
  EXPECT_TRUE(in_one_read<decltype(plain)>);
}

TEST(WriteTransaction, OthersSeeTheWritesOnlyOnceAllAreCommitted) {
  TestContext t;
  Sql& sql = t->sql;
  std::vector<size_t> seen_at_commit;
  auto r = sql.with_write_transaction([&]() -> Result<int> {
    AV_CHECK(add(sql, "a"));
    EXPECT_EQ(labels(sql), 1u);  // this thread reads its own writes
    AV_CHECK(sql.transaction([](Connection& c) -> Result<void> {
      AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES ('b')"));
      return ok();
    }));
    EXPECT_EQ(labels_elsewhere(sql), 0u);
    EXPECT_TRUE(sql.write_transaction_open());
    sql.defer_to_commit([&] { seen_at_commit.push_back(labels_elsewhere(sql)); });
    // A transaction of its own that fails takes back only its own writes.
    auto failed = sql.transaction([](Connection& c) -> Result<void> {
      AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES ('gone')"));
      return fail("refused");
    });
    EXPECT_FALSE(failed);
    AV_CHECK(sql.read_transaction([](Connection& c) -> Result<void> {
      AV_TRY(auto n, c.query_value<int64_t>("SELECT COUNT(*) FROM devmsglabels"));
      EXPECT_EQ(n, 2);
      return ok();
    }));
    EXPECT_TRUE(seen_at_commit.empty());
    return 7;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(seen_at_commit, std::vector<size_t>{2});
  EXPECT_EQ(labels_elsewhere(sql), 2u);
  EXPECT_FALSE(sql.write_transaction_open());
}

TEST(WriteTransaction, AFailureKeepsWhatWasWrittenAsSingleStatementsWould) {
  TestContext t;
  Sql& sql = t->sql;
  auto r = sql.with_write_transaction([&]() -> Result<void> {
    AV_CHECK(add(sql, "kept"));
    return fail("later step failed");
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(labels_elsewhere(sql), 1u);
}

TEST(WriteTransaction, ARollbackBySqliteFailsTheRestAndTheCall) {
  TestContext t;
  Sql& sql = t->sql;
  Result<size_t> after = 0;
  auto r = sql.with_write_transaction([&]() -> Result<void> {
    AV_CHECK(add(sql, "lost"));
    // As SQLite does on some errors: the whole transaction is gone.
    AV_CHECK(sql.call_write([](Connection& c) { return c.execute_batch("ROLLBACK"); }));
    after = add(sql, "built on the lost row");
    return ok();  // a caller that went on regardless
  });
  EXPECT_FALSE(after);
  EXPECT_FALSE(r);
  EXPECT_EQ(labels_elsewhere(sql), 0u);
  // The next one begins afresh.
  EXPECT_TRUE(sql.with_write_transaction([&] { return add(sql, "new"); }));
  EXPECT_EQ(labels_elsewhere(sql), 1u);
}

TEST(WriteTransaction, SettingsAreCommittedAtOnceForTheCachesOverThem) {
  TestContext t;
  Sql& sql = t->sql;
  ASSERT_TRUE(sql.with_write_transaction([&]() -> Result<void> {
    AV_CHECK(add(sql, "a"));
    auto before = sql.settings_version();
    AV_CHECK(sql.set_raw_config("displayname", "Alice"));
    // Counted and visible elsewhere before the transaction's end, the earlier row with it.
    EXPECT_NE(sql.settings_version(), before);
    std::string elsewhere;
    std::thread([&] {
      elsewhere = sql.query_value<std::string>("SELECT value FROM config WHERE keyname='displayname'")
                      ->value_or("");
    }).join();
    EXPECT_EQ(elsewhere, "Alice");
    EXPECT_EQ(labels_elsewhere(sql), 1u);
    AV_CHECK(add(sql, "b"));
    EXPECT_EQ(labels_elsewhere(sql), 1u);
    return ok();
  }));
  EXPECT_EQ(labels_elsewhere(sql), 2u);
}

// A whole transaction commits nothing before its end, settings included, and all or nothing
// then: the configuration cache keeps neither a rolled-back value nor what another thread
// read while the transaction was open.
TEST(WriteTransaction, AWholeTransactionCommitsAllAtItsEndOrNothing) {
  TestContext t;
  Sql& sql = t->sql;
  auto setting_elsewhere = [&] {
    std::optional<std::string> v;
    std::thread([&] { v = *sql.get_raw_config("displayname"); }).join();
    return v;
  };
  for (bool succeeds : {true, false}) {
    bool deferred_ran = false;
    auto r = sql.with_whole_transaction([&]() -> Result<void> {
      AV_CHECK(add(sql, "a"));
      AV_CHECK(sql.set_raw_config("displayname", "Alice"));
      AV_CHECK(add(sql, "b"));
      EXPECT_EQ(*sql.get_raw_config("displayname"), "Alice");
      EXPECT_EQ(setting_elsewhere(), std::nullopt);  // and the cache holds that now
      EXPECT_EQ(labels_elsewhere(sql), 0u);
      sql.defer_to_commit([&] { deferred_ran = true; });
      if (!succeeds) return fail("a step failed");
      return ok();
    });
    EXPECT_EQ(r.has_value(), succeeds);
    EXPECT_TRUE(deferred_ran);
    const auto kept = succeeds ? std::optional<std::string>("Alice") : std::nullopt;
    EXPECT_EQ(*sql.get_raw_config("displayname"), kept) << succeeds;
    EXPECT_EQ(setting_elsewhere(), kept) << succeeds;
    EXPECT_EQ(labels_elsewhere(sql), succeeds ? 2u : 0u);
    ASSERT_TRUE(sql.set_raw_config("displayname", std::nullopt));
    ASSERT_TRUE(sql.execute("DELETE FROM devmsglabels"));
  }
}

TEST(WriteTransaction, EventsWaitForTheCommit) {
  TestContext t;
  (void)t.take_events();
  std::vector<std::string> inside;
  ASSERT_TRUE(t->sql.with_write_transaction([&]() -> Result<void> {
    AV_CHECK(add(t->sql, "a"));
    t->emit_event(event::Info{"first"});
    t->emit_event(event::Info{"second"});
    inside = t.take_events();
    return ok();
  }));
  EXPECT_TRUE(inside.empty());
  EXPECT_EQ(t.take_events(), (std::vector<std::string>{"I: first", "I: second"}));
}

TEST(WriteTransaction, OtherWritersWaitAndThenFollow) {
  TestContext t;
  Sql& sql = t->sql;
  std::thread other;
  ASSERT_TRUE(sql.with_write_transaction([&]() -> Result<void> {
    AV_CHECK(add(sql, "first"));
    other = std::thread([&] { ASSERT_TRUE(add(sql, "second")); });
    while (sql.waiters().write_lock == 0) std::this_thread::yield();
    EXPECT_EQ(labels(sql), 1u);
    return ok();
  }));
  other.join();
  EXPECT_EQ(*sql.query_value<std::string>("SELECT group_concat(label, ',') FROM devmsglabels"),
            "first,second");
}

}  // namespace
}  // namespace avelin
