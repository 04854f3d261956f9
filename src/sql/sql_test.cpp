/*
 * Exercises the SQL layer on real SQLite databases: the query helpers, the lending of connections,
 * passphrases and file modes. Most tests build a TestContext and reach the database through its
 * Sql, which lends a connection for each call; two pool tests drive Pool directly on a file in a
 * temporary folder. The threaded tests hold a connection inside a callback with a latch or a
 * promise, then read the waiters() counts to learn that another thread is really queued before
 * they check what it has not done. The holder must be released before the threads are joined, or
 * the join would never return.
 */
#include "sql/sql.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <latch>
#include <thread>

#include "async/testing.hpp"
#include "ids/id_format.hpp"
#include "sql/migrations/migrations.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using testing::TestContext;
using namespace std::chrono_literals;

// Gives both outcomes as text, so one EXPECT_EQ covers an unexpected success as well as a wrong
// message, and error() is not touched on a success. The auto parameter lets it take a Result of
// whatever value type.
std::string err_of(const auto& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

// With false the context starts without an open database. The missing connection has to be noticed
// before the statement is looked at: "SELECT 1" handed to execute gives a different error once a
// database is open, as the next test shows.
TEST(QueryHelpers, ClosedDatabaseFailsEveryHelper) {
  TestContext t(false);
  Sql& sql = t->sql;
  auto row = [](const Row& r) { return r.get<int64_t>(0); };
  EXPECT_EQ(err_of(sql.execute("SELECT 1")), "no SQL connection");
  EXPECT_EQ(err_of(sql.insert("SELECT 1")), "no SQL connection");
  EXPECT_EQ(err_of(sql.query_row("SELECT 1", {}, row)), "no SQL connection");
  EXPECT_EQ(err_of(sql.query_list("SELECT 1", {}, row)), "no SQL connection");
  EXPECT_EQ(err_of(sql.query_value<int64_t>("SELECT 1")), "no SQL connection");
  EXPECT_EQ(err_of(sql.count("SELECT 1")), "no SQL connection");
  EXPECT_EQ(err_of(sql.table_exists("config")), "no SQL connection");
  // The body would succeed, so the error can only come from transaction itself, before the body
  // has a connection to work on.
  EXPECT_EQ(err_of(sql.transaction([](Connection&) -> Result<void> { return ok(); })),
            "no SQL connection");
}

TEST(QueryHelpers, ErrorTextsAndEdgeCases) {
  TestContext t;
  Sql& sql = t->sql;
  auto i64 = [](const Row& r) { return r.get<int64_t>(0); };
  EXPECT_EQ(err_of(sql.execute("SELECT 1")),
            "Execute returned results - did you mean to call query?");
  // The second statement is reported instead of being silently dropped, which is what a bare
  // sqlite3_prepare does with the text after the first statement.
  EXPECT_EQ(err_of(sql.query_row("SELECT 1; SELECT 2", {}, i64)), "Multiple statements provided");
  EXPECT_EQ(err_of(sql.execute("SELECT 1; SELECT 2")), "Multiple statements provided");
  // What follows the first semicolon is a comment and an empty statement. Neither counts as a
  // second statement, so this must not give the error above.
  EXPECT_TRUE(sql.execute("DELETE FROM devmsglabels;  -- trailing comment\n;").has_value());
  EXPECT_EQ(err_of(sql.execute("UPDATE chats SET name=? WHERE id=?", {"x"})),
            "Wrong number of parameters passed to query. Got 1, needed 2");
  // A numbered parameter used twice is still one parameter: 21 is bound once and 21 + 21 gives 42.
  // A second value is therefore one too many, as the next check shows.
  EXPECT_EQ(*sql.query_row("SELECT ?1 + ?1", {21}, i64), 42);
  EXPECT_EQ(err_of(sql.query_row("SELECT ?1 + ?1", {21, 1}, i64)),
            "Wrong number of parameters passed to query. Got 2, needed 1");
  EXPECT_EQ(err_of(sql.query_row("SELECT id FROM chats WHERE id=?", {12345}, i64)),
            "Query returned no rows");
  // The same query that fails in query_row is a success without a value here, and also in
  // query_value below.
  EXPECT_EQ(*sql.query_optional_row("SELECT id FROM chats WHERE id=?", {12345}, i64), std::nullopt);
  EXPECT_EQ(*sql.query_value<int64_t>("SELECT id FROM chats WHERE id=?", {12345}), std::nullopt);
  // An aggregate without GROUP BY yields a row even when nothing matches, so this is not the "no
  // rows" case: the row exists and holds NULL, which int64_t cannot represent.
  EXPECT_EQ(err_of(sql.query_value<int64_t>("SELECT MAX(id) FROM chats WHERE id>1000")),
            "Invalid column type Null at index: 0, name: MAX(id)");
  // The two optionals answer different questions. The outer one says that there was a row, the
  // inner one that its value was NULL, so the expected value is a filled optional holding an empty
  // one.
  EXPECT_EQ(*sql.query_value<std::optional<int64_t>>("SELECT MAX(id) FROM chats WHERE id>1000"),
            std::optional<std::optional<int64_t>>(std::optional<int64_t>()));
  // Values are not converted between storage classes on reading: the integer 5 is refused as text.
  // The name in the message is the column name SQLite derives from the expression, here "5".
  EXPECT_EQ(err_of(sql.query_value<std::string>("SELECT 5")),
            "Invalid column type Integer at index: 0, name: 5");
  EXPECT_TRUE(err_of(sql.query_row("SELECT 1", {}, [](const Row& r) {
                return r.get<int64_t>(3);
              })).starts_with("Invalid column index: "));
  // count reads the first row and leaves the rest, so the result is 7, neither 9 nor the number of
  // rows.
  EXPECT_EQ(*sql.count("SELECT 7 UNION ALL SELECT 9"), 7u);
  // The result is unsigned, and -1 is refused instead of wrapping to a huge count.
  EXPECT_EQ(err_of(sql.count("SELECT -1")), "out of range integral type conversion attempted");
  EXPECT_EQ(err_of(sql.count("SELECT 1 WHERE 0")), "Query returned no rows");
  // exists takes a COUNT query, which gives a row even for zero matches. The answer therefore has
  // to come from the number in that row, not from the presence of a row.
  EXPECT_FALSE(*sql.exists("SELECT COUNT(*) FROM chats WHERE id>1000"));
  EXPECT_TRUE(*sql.exists("SELECT COUNT(*) FROM chats WHERE id>5"));
  EXPECT_EQ(*sql.execute("UPDATE chats SET name='x' WHERE id>1000"), 0u);
  // A fresh database already holds two chats with ids from 8 up. SQLite counts matched rows as
  // changed even when the value stays the same, so name=name gives 2.
  EXPECT_EQ(*sql.execute("UPDATE chats SET name=name WHERE id>=8"), 2u);
  // Values of every kind go in as bound parameters and come back unchanged.
  std::vector<uint8_t> bytes{0, 1, 0xff};
  // Both strings hold a quote that would end an SQL literal. As bound values they need no
  // escaping, and the key finds its row again below.
  ASSERT_TRUE(sql.execute("INSERT INTO config (keyname, value) VALUES (?, ?)", {"it's", "a'b"})
                  .has_value());
  EXPECT_EQ(**sql.query_value<std::string>("SELECT value FROM config WHERE keyname=?", {"it's"}),
            "a'b");
  // The leading zero byte must not end the value and 0xff must pass although it is not valid
  // UTF-8, so the blob travels with its length.
  EXPECT_EQ(**sql.query_value<std::vector<uint8_t>>("SELECT ?", {bytes}), bytes);
  EXPECT_EQ(**sql.query_value<int64_t>("SELECT ?", {true}), 1);
  EXPECT_EQ(*sql.query_value<std::optional<int64_t>>("SELECT ?", {std::optional<int64_t>()}),
            std::optional<std::optional<int64_t>>(std::optional<int64_t>()));
  // Narrowing is checked: -1 is reported with its column index and does not come back as
  // 4294967295.
  EXPECT_EQ(err_of(sql.query_value<uint32_t>("SELECT -1")), "Integer -1 out of range at index 0");
}

// Row ids are distinct types: none converts to another or from a bare number.
static_assert(!std::is_convertible_v<ChatId, MsgId> && !std::is_convertible_v<MsgId, ContactId>);
// is_convertible looks at implicit conversions, so spelling the type out, as in ChatId{41}, still
// makes an id from a number.
static_assert(!std::is_convertible_v<uint32_t, ChatId> && !std::is_convertible_v<ChatId, uint32_t>);

TEST(QueryHelpers, RowIdsBindAsTheirNumberAndReadBackTyped) {
  TestContext t;
  Sql& sql = t->sql;
  EXPECT_EQ(
      *sql.query_row("SELECT ?1 + 1", {ChatId{41}}, [](const Row& r) { return r.get<int64_t>(0); }),
      42);
  // 4,000,000,000 lies above the signed 32-bit maximum of 2,147,483,647, so an id that passed
  // through a signed 32-bit integer on its way in or out would come back wrong.
  EXPECT_EQ(*sql.query_value<MsgId>("SELECT ?", {MsgId{4'000'000'000u}}), MsgId{4'000'000'000u});
  EXPECT_EQ(*sql.query_row("SELECT NULL", {},
                           [](const Row& r) { return r.get<std::optional<ContactId>>(0); }),
            std::nullopt);
  // A stored number that no id can hold is an error, not a wrapped id.
  for (const char* q : {"SELECT -1", "SELECT 4294967296"})
    EXPECT_FALSE(sql.query_value<ChatId>(q)) << q;
  // Text in an id column is an error as well; it is neither parsed nor read as zero.
  EXPECT_FALSE(sql.query_value<ChatId>("SELECT 'x'"));
  // The width applies to the id as it does to a number: 12 is padded to four places, which with
  // the space of the format string makes three spaces after the 7.
  EXPECT_EQ(fmt::format("{} {:>4}", ChatId{7}, ContactId{12}), "7   12");
}

// A text column is seen in place, empty and NUL-bearing texts whole; any other column, or one
// past the end, has no text to show.
TEST(QueryHelpers, TextViewsShowOnlyTextColumns) {
  TestContext t;
  Sql& sql = t->sql;
  // The text is copied into a std::string while the row is still current. SQLite's column memory
  // is valid just until the statement is stepped, reset or finalized, so a view carried out of the
  // callback would dangle.
  auto view = [&](const char* q, int index) {
    return *sql.query_row(q, {}, [index](const Row& r) -> Result<std::optional<std::string>> {
      auto v = r.text_view(index);
      return v ? std::optional<std::string>(*v) : std::nullopt;
    });
  };
  EXPECT_EQ(view("SELECT 'grüß'", 0), "grüß");
  EXPECT_EQ(view("SELECT ''", 0), "");
  // The length has to come from SQLite's byte count, as a search for the terminator would stop
  // after "a". The expected string needs its explicit 3 for the same reason.
  EXPECT_EQ(view("SELECT 'a' || char(0) || 'b'", 0), std::string("a\0b", 3));
  for (const char* q : {"SELECT NULL", "SELECT 7", "SELECT 1.5", "SELECT x'00ff'"})
    EXPECT_EQ(view(q, 0), std::nullopt) << q;
  // An index past the end gives no text here, while get reports an invalid column index for it.
  EXPECT_EQ(view("SELECT 'x'", 1), std::nullopt);
}

TEST(QueryHelpers, InsertOrIgnoreThatInsertsNothingGivesNoId) {
  TestContext t;
  Sql& sql = t->sql;
  auto id = sql.insert("INSERT INTO devmsglabels (label) VALUES (?)", {"a"});
  // Two layers are tested: the call succeeded, and it has a row id to give.
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(sql.execute("CREATE TABLE u (x TEXT UNIQUE)").has_value());
  ASSERT_TRUE(sql.insert("INSERT INTO u (x) VALUES ('k')").has_value());
  // The duplicate 'k' is skipped and SQLite reports success. Its last_insert_rowid would still
  // name the earlier row, so insert must not pass that number on as the id of a new one.
  auto again = sql.insert("INSERT OR IGNORE INTO u (x) VALUES ('k')");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::nullopt);
}

TEST(QueryHelpers, TransactionRollsBackOnError) {
  TestContext t;
  Sql& sql = t->sql;
  auto r = sql.transaction([](Connection& c) -> Result<void> {
    AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES ('one')"));
    AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES ('two')"));
    // Both inserts have succeeded by now, so the count of 0 below shows that a failing body undoes
    // work already done, not merely that it stops.
    return fail("body failed");
  });
  EXPECT_EQ(err_of(r), "body failed");
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM devmsglabels"), 0u);
  // A connection is usable again afterwards: nothing left open.
  auto v = sql.transaction([](Connection& c) -> Result<int64_t> {
    // The transaction passes the value of its body through once it has committed. Had the earlier
    // one stayed open on the writer, beginning this one would fail.
    AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES ('three')"));
    return c.last_insert_rowid();
  });
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM devmsglabels"), 1u);
}

TEST(QueryHelpers, ReadersCannotWriteAndSeeOnlyCommittedState) {
  TestContext t;
  Sql& sql = t->sql;
  // The first argument of call asks for a read-only connection when true. The insert itself is
  // valid, and the same text succeeds below with false, so the refusal comes from the connection.
  auto w = sql.call(true, [](Connection& c) {
    return c.execute("INSERT INTO devmsglabels (label) VALUES ('x')");
  });
  EXPECT_FALSE(w.has_value());
  EXPECT_NE(err_of(w).find("readonly"), std::string::npos) << err_of(w);
  // This leaves one committed row, the starting point for the counts of 1 and 2 further down.
  EXPECT_TRUE(sql.call(false,
                       [](Connection& c) {
                         return c.execute("INSERT INTO devmsglabels (label) VALUES ('x')");
                       })
                  .has_value());

  // A reader during a write transaction sees none of its changes until the commit.
  std::latch inserted(1), checked(1);
  std::thread writer([&] {
    (void)sql.transaction([&](Connection& c) -> Result<void> {
      AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES ('y')"));
      // Signalled after the insert and before the commit, so the main thread counts exactly while
      // the change exists but is not committed. The wait that follows keeps the transaction open
      // until the count is done.
      inserted.count_down();
      checked.wait();
      return ok();
    });
  });
  inserted.wait();
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM devmsglabels"), 1u);
  // This has to precede the join, as the writer cannot commit and end before it. The join in turn
  // makes sure the commit is over before the second count.
  checked.count_down();
  writer.join();
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM devmsglabels"), 2u);
}

TEST(QueryHelpers, StatementsArePreparedOncePerConnection) {
  TestContext t;
  Sql& sql = t->sql;
  // Each use runs the statement once. A cached statement keeps counting its runs where a
  // fresh one starts from nothing; nine uses over at most three connections run one of
  // them at least three times. (Comparing addresses would not do: a freed statement's
  // memory can come back for the next one.)
  auto runs_after_use = [&] {
    return *sql.call_write([](Connection& c) -> Result<int> {
      AV_TRY(auto s, c.prepare("SELECT COUNT(*) FROM chats WHERE id>?"));
      AV_TRY(bool row, s.step());
      if (!row) return fail("no row");
      // The final 0 leaves the counter as it is. Passing 1 would reset it at each reading, and a
      // cached statement would then look like a fresh one.
      return sqlite3_stmt_status(s.raw(), SQLITE_STMTSTATUS_RUN, 0);
    });
  };
  int most = 0;
  for (int i = 0; i < 9; ++i)
    most = std::max(most, runs_after_use());
  EXPECT_GE(most, 3);
  // A nested use of the same text while the cached one runs gets a statement of its own.
  auto nested = sql.call(true, [](Connection& c) -> Result<int64_t> {
    // The ids 1 and 2 come out of this statement while the same text is run again inside the loop.
    // If both shared one statement, the inner run would rebind and reset the outer one in the
    // middle of its rows.
    AV_TRY(auto outer, c.prepare_bound("SELECT id FROM chats WHERE id<? ORDER BY id", {3}));
    int64_t sum = 0;
    while (true) {
      AV_TRY(bool row, outer.step());
      if (!row) break;
      AV_TRY(int64_t id, outer.row().get<int64_t>(0));
      // The smallest id below id + 1 is 1 each time, so the two rounds add 10 + 1 and 20 + 1. The
      // text must match the outer one character for character, or the case under test would not
      // arise.
      AV_TRY(auto inner, c.query_row("SELECT id FROM chats WHERE id<? ORDER BY id", {id + 1},
                                     [](const Row& r) { return r.get<int64_t>(0); }));
      sum += id * 10 + inner;
    }
    return sum;
  });
  EXPECT_EQ(err_of(nested), "<ok>");
  EXPECT_EQ(*nested, 11 + 21);
}

// Texts built at run time may come back where an earlier one lay, of the same length: each
// runs as written, and the statement of the earlier text is not taken for it.
TEST(QueryHelpers, ATextWrittenOverAnEarlierOneRunsAsWritten) {
  TestContext t;
  auto sums = t->sql.call_write([](Connection& c) -> Result<std::vector<int64_t>> {
    // The length stays 64 throughout, so the replacements below write into the same memory:
    // address and length are equal for all texts and only the content tells them apart.
    std::string text(64, ' ');
    std::vector<int64_t> out;
    for (int round = 0; round < 2; ++round)
      for (char digit : {'1', '2', '3', '1'}) {
        // "SELECT 1+" is exactly nine characters, so the operand always sits at position 9. The
        // digit 1 comes round a second time, after 2 and 3 have been written over it.
        text.replace(0, 9, std::string("SELECT ") + digit + "+");
        text.replace(9, 1, round == 0 ? "0" : "?");
        auto read = [](const Row& r) { return r.get<int64_t>(0); };
        // The second round has one parameter where the first had none. A statement left from the
        // first round would refuse the value 10; the right one gives, for the digit 2, 2 + 10 =
        // 12.
        AV_TRY(int64_t v, round == 0 ? c.query_row(text, {}, read)
                                     : c.query_row(text, {int64_t{10}}, read));
        out.push_back(v);
      }
    return out;
  });
  ASSERT_EQ(err_of(sums), "<ok>");
  EXPECT_EQ(*sums, (std::vector<int64_t>{1, 2, 3, 1, 11, 12, 13, 11}));
}

// Three readers are lent: a fourth waits, the writer has a connection of its own.
TEST(Pool, FourthReaderWaitsWhileTheWriterGoesOn) {
  TestContext t;
  Sql& sql = t->sql;
  // The fourth reader is not started until all three have counted down from inside their
  // callbacks, so it cannot take a connection ahead of one of them.
  std::latch three_in(3);
  std::promise<void> release_p;
  std::shared_future<void> release = release_p.get_future().share();
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      (void)sql.call(true, [&](Connection&) -> Result<void> {
        three_in.count_down();
        release.wait();
        return ok();
      });
    });
  }
  three_in.wait();
  std::atomic<bool> fourth_done{false}, writer_done{false};
  std::thread fourth([&] {
    (void)sql.count("SELECT 1");
    fourth_done = true;
  });
  std::thread writer([&] {
    (void)sql.execute("UPDATE chats SET name=name WHERE id=1");
    writer_done = true;
  });
  // The writer finishes while the three readers are still held, so it does not depend on one of
  // their connections coming back.
  ASSERT_TRUE(eventually([&] { return writer_done.load(); }));
  // Waiting for the queue count shows that the fourth reader has asked and been held up. Without
  // it, the check below would also pass if its thread had not run yet.
  ASSERT_TRUE(eventually([&] { return sql.waiters().connection == 1; }));
  EXPECT_FALSE(fourth_done);
  release_p.set_value();
  for (auto& r : readers)
    r.join();
  fourth.join();
  writer.join();
  EXPECT_TRUE(fourth_done && writer_done);
}

TEST(Pool, WriterWaitingForTheWriteLockHoldsNoPermit) {
  TestContext t;
  Sql& sql = t->sql;
  std::latch in_write(1);
  std::promise<void> release_p;
  auto release = release_p.get_future().share();
  // Takes the write lock and keeps it until the promise is set, so that the second writer has
  // something to wait for.
  std::thread w1([&] {
    (void)sql.call_write([&](Connection&) -> Result<void> {
      in_write.count_down();
      release.wait();
      return ok();
    });
  });
  in_write.wait();
  std::atomic<bool> w2_done{false};
  std::thread w2([&] {
    (void)sql.execute("UPDATE chats SET name=name WHERE id=1");
    w2_done = true;
  });
  ASSERT_TRUE(eventually([&] { return sql.waiters().write_lock == 1; }));
  // The second writer is queued for the lock and is not in the queue for a connection at the same
  // time.
  EXPECT_EQ(sql.waiters().connection, 0u);
  // Two readers still find connections while the second writer waits.
  std::latch two(2);
  // Each reader waits inside its callback for the other, so neither can finish until both hold a
  // connection at once. Run one after the other, they would hang here.
  auto reader = [&] {
    (void)sql.call(true, [&](Connection&) -> Result<void> {
      two.count_down();
      two.wait();
      return ok();
    });
  };
  std::thread r1(reader), r2(reader);
  r1.join();
  r2.join();
  // Readers have come and gone, yet the lock is still with the first writer, so the second must
  // not have run.
  EXPECT_FALSE(w2_done);
  release_p.set_value();
  w1.join();
  w2.join();
  EXPECT_TRUE(w2_done);
}

TEST(Pool, CloseWhileLentClosesTheConnectionWhenDropped) {
  TestContext t;
  Sql& sql = t->sql;
  std::latch lent(1);
  std::promise<void> go_p;
  auto go = go_p.get_future().share();
  // Starts as a failure, so that "<ok>" at the end can only come from the insert made during the
  // close. The holder thread writes it and the main thread reads it after the join, which orders
  // the two.
  Result<size_t> inner = fail("not run");
  std::thread holder([&] {
    (void)sql.call_write([&](Connection& c) -> Result<void> {
      lent.count_down();
      go.wait();
      inner = c.execute("INSERT INTO devmsglabels (label) VALUES ('late')");
      return ok();
    });
  });
  lent.wait();
  // close blocks until the running call ends, so it needs a thread of its own. Called here
  // directly, it would keep the main thread from ever setting the promise.
  std::thread closer([&] { sql.close(); });
  ASSERT_TRUE(eventually([&] { return sql.waiters().slot == 1; }));
  // The close waits for the call in progress; calls after it find the slot empty.
  go_p.set_value();
  holder.join();
  closer.join();
  EXPECT_EQ(err_of(inner), "<ok>");
  EXPECT_FALSE(sql.is_open());
  EXPECT_EQ(err_of(sql.count("SELECT 1")), "no SQL connection");
  // Whether the database is encrypted is still known after the close, although queries now fail.
  EXPECT_EQ(*sql.is_encrypted(), false);
}

TEST(Pool, AReaderThatSwitchesQueryOffIsReadOnlyAgainOnItsNextLoan) {
  TestContext t;
  Sql& sql = t->sql;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sql.call(true,
                         [](Connection& c) -> Result<void> {
                           // Undoes the read-only setting from inside the loan. The temporary
                           // table then gives the connection real writes to do while leaving the
                           // main database as it was.
                           AV_CHECK(c.execute("PRAGMA query_only=0"));
                           AV_CHECK(c.execute("CREATE TEMP TABLE scratch (x)"));
                           return c.execute_batch("DROP TABLE temp.scratch");
                         })
                    .has_value());
  }
  // Six loans in a row, twice the number of readers. The mode must be in force again when a
  // connection is lent, whatever the previous borrower did to it.
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(sql.call(true,
                          [](Connection& c) {
                            return c.execute("INSERT INTO devmsglabels (label) VALUES ('x')");
                          })
                     .has_value());
  }
}

TEST(Pool, CreationFailsForAPathWithNul) {
  testing::TempDir dir;
  // The NUL is added as a counted string, because a literal would end at it. SQLite takes file
  // names as C strings and would see just the part up to "a", so creation has to refuse the path
  // instead of opening another file.
  std::string p = (dir.path() / "a").string() + std::string(1, '\0') + "b";
  auto pool = Sql::new_pool(std::filesystem::path(p), "");
  EXPECT_FALSE(pool.has_value());
}

TEST(Pool, ReadersNeverWriteAndTheWriterAlwaysMay) {
  testing::TempDir dir;
  auto pool = Pool::create(dir.path() / "p.db", "");
  ASSERT_TRUE(pool.has_value());
  {
    // The handle gives the connection back when it goes out of scope, hence the braces around this
    // and the loop bodies that follow.
    auto w = pool->get(false);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE((*w)->execute("CREATE TABLE t (x)").has_value());
  }
  for (int i = 0; i < 5; ++i) {
    auto r = pool->get(true);
    EXPECT_FALSE((*r)->execute("INSERT INTO t VALUES (1)").has_value());
  }
  for (int i = 0; i < 5; ++i) {
    auto w = pool->get(false);
    EXPECT_TRUE((*w)->execute("INSERT INTO t VALUES (1)").has_value());
  }
  // All handles are gone by now, so the readers and the single writer must all be back; a lower
  // number would mean a lost connection.
  EXPECT_EQ(pool->idle_count(), Pool::reader_count + 1);
}

// Readers and the writer taking turns, all readers at once among them: no connection
// changes its mode, which would expire the statements it has prepared.
TEST(Pool, StatementsStayPreparedWhileReadersAndTheWriterTakeTurns) {
  testing::TempDir dir;
  auto pool = Pool::create(dir.path() / "p.db", "");
  ASSERT_TRUE(pool.has_value());
  {
    auto w = pool->get(false);
    ASSERT_TRUE(w && (*w)->execute("CREATE TABLE t (x)"));
  }
  // Runs the statement one step and returns how often SQLite has had to prepare it again. The
  // count belongs to the statement and is not reset here, so a re-prepare in an earlier round
  // still shows in a later one.
  auto use = [](PooledConnection& c, std::string_view sql) {
    auto st = c->prepare(sql);
    EXPECT_TRUE(st && st->step());
    return st ? sqlite3_stmt_status(st->raw(), SQLITE_STMTSTATUS_REPREPARE, 0) : -1;
  };
  int reprepared = 0;
  for (int round = 0; round < 5; ++round) {
    {
      auto w = pool->get(false);
      ASSERT_TRUE(w);
      reprepared += use(*w, "INSERT INTO t VALUES (1)");
    }
    // Keeps the loans alive past the inner loop, so each get has to hand out a different
    // connection and all readers are out together.
    std::vector<PooledConnection> readers;
    for (size_t i = 0; i < Pool::reader_count; ++i) {
      auto r = pool->get(true);
      ASSERT_TRUE(r);
      readers.push_back(std::move(*r));
    }
    for (auto& r : readers) reprepared += use(r, "SELECT COUNT(*) FROM t");
  }
  // The table was created before the readers prepared anything, since a schema change would itself
  // cause a re-prepare. What is left to raise the sum is a change of mode between loans.
  EXPECT_EQ(reprepared, 0);
}

// --- passphrases -------------------------------------------------------------------------

bool opens_in_sqlite3_tool(const std::filesystem::path& db) {
  // The query matters, as SQLite reads the file lazily and an unreadable one is noticed on the
  // first access to its pages, not on opening.
  std::string cmd =
      "sqlite3 -readonly '" + db.string() + "' 'SELECT count(*) FROM config;' >/dev/null 2>&1";
  // Zero means that the count succeeded. A missing tool also gives a non-zero status, so the false
  // expected for the keyed file carries weight because the same call must succeed for the plain
  // one.
  return std::system(cmd.c_str()) == 0;
}

TEST(Passphrase, Matrix) {
  testing::TempDir dir;
  auto plain = dir.path() / "plain" / "av.db";
  auto keyed = dir.path() / "keyed" / "av.db";
  {
    Context c(plain);
    ASSERT_TRUE(*c.open(""));
  }
  {
    Context c(keyed);
    ASSERT_TRUE(*c.open("pa'ss"));
    // The answer is an optional, so this checks both that it is known and that it is true.
    EXPECT_EQ(c.sql.is_encrypted(), std::optional<bool>(true));
    c.sql.close();
  }
  // fits is the answer expected from check_passphrase and from open alike. The "pa''ss" case
  // guards the quoting: pasted unescaped between quotes, SQL would read it as pa'ss and wrongly
  // open the file.
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string passphrase;
    bool fits;
  } cases[] = {
      {.name = "plain, empty", .file = plain, .passphrase = "", .fits = true},
      {.name = "plain, non-empty", .file = plain, .passphrase = "x", .fits = false},
      {.name = "keyed, correct with quote", .file = keyed, .passphrase = "pa'ss", .fits = true},
      {.name = "keyed, wrong", .file = keyed, .passphrase = "pass", .fits = false},
      {.name = "keyed, quote undoubled", .file = keyed, .passphrase = "pa''ss", .fits = false},
      {.name = "keyed, empty", .file = keyed, .passphrase = "", .fits = false},
      {.name = "missing file",
       .file = dir.path() / "new" / "av.db",
       .passphrase = "anything",
       .fits = true},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(c.file.parent_path());
    Context ctx(c.file);
    // A wrong passphrase is a successful call that answers false, not an error. The check must
    // also leave the database closed, so that open below starts from the same state as without it.
    auto r = ctx.sql.check_passphrase(c.passphrase);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.fits) << c.name;
    EXPECT_FALSE(ctx.sql.is_open()) << c.name;
    auto opened = ctx.open(c.passphrase);
    ASSERT_TRUE(opened.has_value()) << c.name;
    EXPECT_EQ(*opened, c.fits) << c.name;
    EXPECT_EQ(ctx.sql.is_open(), c.fits) << c.name;
    // A refused database is not open and has no version to read. For the missing file any
    // passphrase fits, and open creates it at the newest schema version.
    if (c.fits) {
      EXPECT_EQ(*ctx.sql.get_raw_config_int("dbversion"), migrations::kNewestVersion) << c.name;
    }
  }
  // Runs after the wrong passphrases were tried, so it also shows that the attempts left the plain
  // file readable.
  EXPECT_TRUE(opens_in_sqlite3_tool(plain));
  EXPECT_FALSE(opens_in_sqlite3_tool(keyed));
}

TEST(Files, AccountFolderAndDatabaseArePrivate) {
  testing::TempDir dir;
  Context c(dir.path() / "accounts" / "a1" / "av.db");
  ASSERT_TRUE(*c.open(""));
  // A write makes sure that the -wal file exists for the last check. The context stays open until
  // then, as SQLite normally removes that file when the last connection closes.
  ASSERT_TRUE(c.sql.execute("INSERT INTO devmsglabels (label) VALUES ('x')").has_value());
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    // EXPECT and not ASSERT, because the lambda returns a value and ASSERT's bare return would not
    // compile.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // The test creates neither folder itself, so open makes both levels, and the outer one must be
  // as private as the inner.
  EXPECT_EQ(mode(dir.path() / "accounts"), 0700u);
  EXPECT_EQ(mode(dir.path() / "accounts" / "a1"), 0700u);
  EXPECT_EQ(mode(c.get_blobdir()), 0700u);
  EXPECT_EQ(mode(c.sql.dbfile()), 0600u);
  auto wal = c.sql.dbfile();
  // += appends to the file name, giving "av.db-wal"; /= would name an entry inside a folder called
  // "av.db". The log holds recent rows, so it needs the same mode as the database.
  wal += "-wal";
  EXPECT_EQ(mode(wal), 0600u);
}

}  // namespace
}  // namespace avelin
