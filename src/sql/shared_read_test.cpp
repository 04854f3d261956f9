// Reads that share one read transaction: they must see what single reads would, and never
// take the last reader from everyone else.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "async/testing.hpp"
#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using testing::TestContext;

size_t reader_labels(const Sql& sql) {
  return *sql.count("SELECT COUNT(*) FROM devmsglabels");
}

// A write that does not pass through the account's pool (as another program would).
void insert_behind_the_pool(const Sql& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sql.dbfile().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO devmsglabels (label) VALUES ('behind')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST(SharedRead, ReadsShareOneViewUntilAWriteOfTheAccountEnds) {
  TestContext t;
  Sql& sql = t->sql;
  sql.with_shared_read([&] {
    EXPECT_EQ(reader_labels(sql), 0u);
    insert_behind_the_pool(sql);
    EXPECT_EQ(reader_labels(sql), 0u);  // the same view
    std::thread([&] { EXPECT_EQ(reader_labels(sql), 1u); }).join();

    // A write of this thread, then one of another thread: each is seen by the next read.
    ASSERT_TRUE(sql.execute("INSERT INTO devmsglabels (label) VALUES ('here')"));
    EXPECT_EQ(reader_labels(sql), 2u);
    std::thread([&] { ASSERT_TRUE(sql.execute("INSERT INTO devmsglabels (label) VALUES ('there')")); }).join();
    EXPECT_EQ(reader_labels(sql), 3u);
  });
  EXPECT_EQ(reader_labels(sql), 3u);
}

TEST(SharedRead, NestedReadsTransactionsAndWritesWithinAReadWork) {
  TestContext t;
  Sql& sql = t->sql;
  ASSERT_TRUE(sql.execute("INSERT INTO devmsglabels (label) VALUES ('a'), ('b')"));
  auto text = [](const Row& r) { return r.get<std::string>(0); };
  sql.with_shared_read([&] {
    // A read in the row function of another.
    auto pairs = sql.query_map("SELECT label FROM devmsglabels ORDER BY label", {}, text,
                               [&](auto& rows) -> Result<std::string> {
                                 std::string out;
                                 while (auto label = rows.next()) {
                                   AV_TRY(std::string l, std::move(*label));
                                   AV_TRY(size_t n, sql.count("SELECT COUNT(*) FROM devmsglabels WHERE label>=?", {l}));
                                   out += l + std::to_string(n);
                                 }
                                 return out;
                               });
    EXPECT_EQ(*pairs, "a2b1");
    // Transactions of their own, reading and writing.
    EXPECT_EQ(*sql.read_transaction([](Connection& c) { return c.query_value<int64_t>("SELECT COUNT(*) FROM devmsglabels"); }),
              2);
    ASSERT_TRUE(sql.transaction([](Connection& c) { return c.execute("INSERT INTO devmsglabels (label) VALUES ('c')"); }));
    EXPECT_EQ(reader_labels(sql), 3u);
    // A write while a read is running, and a read after it within that read.
    auto seen = sql.call_read([&](Connection&) -> Result<size_t> {
      AV_CHECK(sql.execute("INSERT INTO devmsglabels (label) VALUES ('d')"));
      return sql.count("SELECT COUNT(*) FROM devmsglabels");
    });
    EXPECT_EQ(*seen, 4u);
    sql.with_shared_read([&] { EXPECT_EQ(reader_labels(sql), 4u); });
  });
}

// Two shared reads hold two of the three readers; a third runs its reads one by one, and
// a single read elsewhere still gets a reader meanwhile.
TEST(SharedRead, TheLastReaderIsNeverHeldBetweenReads) {
  TestContext t;
  Sql& sql = t->sql;
  std::latch holding(3);
  std::promise<void> release_p;
  std::shared_future<void> release = release_p.get_future().share();
  std::vector<std::thread> scopes;
  for (int i = 0; i < 3; ++i) {
    scopes.emplace_back([&] {
      sql.with_shared_read([&] {
        (void)reader_labels(sql);
        holding.count_down();
        release.wait();
      });
    });
  }
  holding.wait();
  std::atomic<bool> single_done{false};
  std::thread single([&] {
    EXPECT_EQ(reader_labels(sql), 0u);
    single_done = true;
  });
  EXPECT_TRUE(eventually([&] { return single_done.load(); }));
  release_p.set_value();
  for (auto& s : scopes)
    s.join();
  single.join();
}

// A shared read holds no lock of the account between its reads: the account may close
// meanwhile, and the reads after it fail as any read of a closed account does.
TEST(SharedRead, TheAccountMayCloseBetweenReads) {
  TestContext t;
  Sql& sql = t->sql;
  std::string after;
  sql.with_shared_read([&] {
    EXPECT_EQ(reader_labels(sql), 0u);
    std::thread([&] { sql.close(); }).join();
    auto r = sql.count("SELECT COUNT(*) FROM devmsglabels");
    after = r ? "<ok>" : r.error().to_string();
  });
  EXPECT_EQ(after, "no SQL connection");
  EXPECT_FALSE(sql.is_open());
}

// Two shared reads hold their readers and a plain read holds the third, all three about
// to read a setting, while a fourth thread fills the settings cache (which holds the cache
// lock while it reads). The shared reads give their readers up rather than wait with
// them, so the fill and then everyone else go on.
TEST(SharedRead, WaitingForTheSettingsCacheGivesTheReaderUp) {
  TestContext t;
  Sql& sql = t->sql;
  ASSERT_TRUE(sql.set_raw_config("kept", "1"));
  std::latch holding(3);
  std::promise<void> go_p;
  std::shared_future<void> go = go_p.get_future().share();
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      sql.with_shared_read([&] {
        (void)reader_labels(sql);
        holding.count_down();
        go.wait();
        EXPECT_EQ(**sql.get_raw_config("kept"), "1");
      });
      ++done;
    });
  }
  threads.emplace_back([&] {
    (void)sql.call_read([&](Connection&) -> Result<void> {
      holding.count_down();
      go.wait();
      EXPECT_EQ(**sql.get_raw_config("kept"), "1");
      return ok();
    });
    ++done;
  });
  holding.wait();
  std::thread filler([&] {
    EXPECT_EQ(*sql.get_raw_config("never-set"), std::nullopt);
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return sql.waiters().connection == 1; }));
  go_p.set_value();
  EXPECT_TRUE(eventually([&] { return done.load() == 4; }));
  for (auto& th : threads)
    th.join();
  filler.join();
}

}  // namespace
}  // namespace avelin
