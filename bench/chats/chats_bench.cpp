// get_chat_msgs with day markers over one chat of 100,000 messages, and the fresh count of
// each of 1,000 chats, each against bare SQL through the SQLite C API on the same database
// in the same iteration. The counters give the ratio (ours / bare) as min, median and max
// over the iterations.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"

namespace chats_bench {

using namespace avelin;

constexpr int kMsgs = 100'000;
constexpr int kChats = 1'000;

struct Account {
  bench::TempDir dir;
  Context ctx{dir.path / "acc" / "av.db"};
  Account() {
    if (!ctx.open("").value_or(false)) std::abort();
    auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < kChats; ++i)
        AV_CHECK(c.execute("INSERT INTO chats (id, type, name) VALUES (?, 120, 'g')", {10 + i}));
      // One big chat, about 40 messages a day over some seven years.
      for (int i = 0; i < kMsgs; ++i)
        AV_CHECK(c.execute(
            "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, hidden) "
            "VALUES (10, 11, 1, ?, 10, ?, 'text', 0)",
            {1'500'000'000 + i * 2000, i % 50 == 0 ? 10 : 16}));
      // Ten messages in each other chat, some fresh.
      for (int c2 = 1; c2 < kChats; ++c2)
        for (int i = 0; i < 10; ++i)
          AV_CHECK(c.execute(
              "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, hidden) "
              "VALUES (?, 11, 1, ?, 10, ?, 'text', ?)",
              {10 + c2, 1'600'000'000 + i, i % 3 == 0 ? 10 : 13, i == 9}));
      return ok();
    });
    if (!r) std::abort();
  }
};

using Raw = bench::BareSqlite;

using avelin::bench::seconds_since;

void BM_ChatMsgsWithDayMarkers(benchmark::State& state) {
  Account acc;
  Raw raw(acc.ctx.sql.dbfile());
  // Bare: the rows in display order, straight from the database.
  sqlite3_stmt* st = raw.prepare(
      "SELECT id, timestamp FROM msgs WHERE chat_id=? AND hidden=0 ORDER BY timestamp, id");
  bench::OursVsBare times;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto list = get_chat_msgs(acc.ctx, ChatId{10}, false, true, "Europe/Berlin");
    if (!list || list->size() < kMsgs) std::abort();
    benchmark::DoNotOptimize(list);
    double a = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    std::vector<std::pair<int64_t, uint32_t>> rows;
    sqlite3_bind_int64(st, 1, 10);
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.emplace_back(sqlite3_column_int64(st, 1),
                        static_cast<uint32_t>(sqlite3_column_int64(st, 0)));
    sqlite3_reset(st);
    benchmark::DoNotOptimize(rows);
    double b = seconds_since(t1);
    times.add(a, b);
  }
  sqlite3_finalize(st);
  times.report(state);
}
BENCHMARK(BM_ChatMsgsWithDayMarkers)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_FreshCounts(benchmark::State& state) {
  Account acc;
  Raw raw(acc.ctx.sql.dbfile());
  sqlite3_stmt* st =
      raw.prepare("SELECT COUNT(*) FROM msgs WHERE state=10 AND hidden=0 AND chat_id=?");
  bench::OursVsBare times;
  for (auto _ : state) {
    size_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kChats; ++i) total += chat_get_fresh_msg_cnt(acc.ctx, ChatId{static_cast<uint32_t>(10 + i)}).value_or(0);
    double a = seconds_since(t0);
    int64_t total2 = 0;
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kChats; ++i) {
      sqlite3_bind_int64(st, 1, 10 + i);
      if (sqlite3_step(st) == SQLITE_ROW) total2 += sqlite3_column_int64(st, 0);
      sqlite3_reset(st);
    }
    double b = seconds_since(t1);
    if (static_cast<int64_t>(total) != total2) std::abort();
    times.add(a, b);
  }
  sqlite3_finalize(st);
  times.report(state);
}
BENCHMARK(BM_FreshCounts)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace chats_bench
