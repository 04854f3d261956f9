// The first screen of the main chat list on 10,000 chats with 1,000,000 messages: the list
// itself and the summaries of its first 50 entries (chat, message, sender), against bare SQL
// through the SQLite C API that reads the same rows, on the same database in the same
// iteration. The counters give the ratio (ours / bare) as min, median and max. The list reads
// the newest message each chat's row keeps; "search_ms" is the bare query that searches
// each chat's messages for it instead, as the list did before, and "chats_kib" and
// "index_kib" the sizes of what each reads (the chats table against the messages' index).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "chat/chat.hpp"
#include "chatlist/chatlist.hpp"
#include "context/context.hpp"

namespace chatlist_bench {

using namespace avelin;

constexpr int kChats = 10'000;
constexpr int kMsgsPerChat = 100;
constexpr int kScreen = 50;

struct Account {
  bench::TempDir dir;
  Context ctx{dir.path / "acc" / "av.db"};
  Account() {
    if (!ctx.open("").value_or(false)) std::abort();
    auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < 100; ++i)
        AV_CHECK(c.execute("INSERT INTO contacts (id, name, addr) VALUES (?, 'c', ?)",
                           {10 + i, "c" + std::to_string(i) + "@x.org"}));
      for (int i = 0; i < kChats; ++i) {
        // Mostly groups, some pinned, some archived.
        AV_CHECK(c.execute(
            "INSERT INTO chats (id, type, name, archived, created_timestamp) VALUES (?, ?, 'g', ?, ?)",
            {10 + i, i % 4 == 0 ? 100 : 120, i % 97 == 0 ? 2 : i % 13 == 0 ? 1 : 0, i}));
        for (int m = 0; m < kMsgsPerChat; ++m)
          AV_CHECK(c.execute(
              "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt, "
              "hidden) VALUES (?, ?, ?, 1, ?, 10, 16, 'some text of a message', ?)",
              {std::to_string(i) + "." + std::to_string(m) + "@x", 10 + i, 10 + (i + m) % 100,
               1'600'000'000 + int64_t(m) * 86400 + (i * 7919) % 86400, m == kMsgsPerChat - 1 && i % 5 == 0}));
      }
      return ok();
    });
    if (!r) std::abort();
    if (!ctx.sql.execute("ANALYZE")) std::abort();
  }
};

using Raw = bench::BareSqlite;

using bench::seconds_since;

void BM_ChatlistFirstScreen(benchmark::State& state) {
  Account acc;
  Raw raw(acc.ctx.sql.dbfile());
  sqlite3_stmt* list = raw.prepare(
      "SELECT c.id, c.newest_msg_id FROM chats c WHERE c.id>9 AND (c.blocked=0 OR c.blocked=2) "
      "AND NOT c.archived=1 ORDER BY c.archived=2 DESC, "
      "IFNULL(c.newest_msg_timestamp,c.created_timestamp) DESC, c.newest_msg_id DESC");
  sqlite3_stmt* search = raw.prepare(
      "SELECT c.id, m.id FROM chats c LEFT JOIN msgs m ON c.id=m.chat_id AND m.id=(SELECT id "
      "FROM msgs WHERE chat_id=c.id AND (hidden=0 OR state=19) ORDER BY timestamp DESC, id DESC "
      "LIMIT 1) WHERE c.id>9 AND (c.blocked=0 OR c.blocked=2) AND NOT c.archived=1 GROUP BY c.id "
      "ORDER BY c.archived=2 DESC, IFNULL(m.timestamp,c.created_timestamp) DESC, m.id DESC");
  sqlite3_stmt* chat = raw.prepare("SELECT type, name, param, blocked, archived FROM chats WHERE id=?");
  sqlite3_stmt* msg = raw.prepare(
      "SELECT chat_id, from_id, timestamp, timestamp_sent, type, state, txt, param FROM msgs WHERE id=?");
  sqlite3_stmt* contact = raw.prepare("SELECT name, authname, addr FROM contacts WHERE id=?");
  bench::OursVsBare times;
  std::vector<double> search_times;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto l = Chatlist::try_load(acc.ctx, 0, std::nullopt, std::nullopt);
    if (!l || l->len() < kScreen) std::abort();
    std::vector<Summary> summaries;
    for (size_t i = 0; i < kScreen; ++i) {
      auto c = Chat::load_from_db(acc.ctx, *l->get_chat_id(i));
      if (!c) continue;  // the archive link
      auto s = Chatlist::get_summary_for_chat(acc.ctx, *c, *l->get_msg_id(i));
      if (!s) std::abort();
      summaries.push_back(std::move(*s));
    }
    benchmark::DoNotOptimize(summaries);
    double a = seconds_since(t0);

    auto t1 = std::chrono::steady_clock::now();
    std::vector<std::pair<int64_t, int64_t>> rows;
    while (sqlite3_step(list) == SQLITE_ROW)
      rows.emplace_back(sqlite3_column_int64(list, 0), sqlite3_column_int64(list, 1));
    sqlite3_reset(list);
    std::vector<std::string> texts;
    for (size_t i = 0; i < kScreen; ++i) {
      sqlite3_bind_int64(chat, 1, rows[i].first);
      if (sqlite3_step(chat) == SQLITE_ROW)
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(chat, 1)));
      sqlite3_reset(chat);
      sqlite3_bind_int64(msg, 1, rows[i].second);
      int64_t from = 0;
      if (sqlite3_step(msg) == SQLITE_ROW) {
        from = sqlite3_column_int64(msg, 1);
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(msg, 6)));
      }
      sqlite3_reset(msg);
      sqlite3_bind_int64(contact, 1, from);
      if (sqlite3_step(contact) == SQLITE_ROW)
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(contact, 2)));
      sqlite3_reset(contact);
    }
    benchmark::DoNotOptimize(texts);
    double b = seconds_since(t1);
    times.add(a, b);

    auto t2 = std::chrono::steady_clock::now();
    std::vector<std::pair<int64_t, int64_t>> searched;
    while (sqlite3_step(search) == SQLITE_ROW)
      searched.emplace_back(sqlite3_column_int64(search, 0), sqlite3_column_int64(search, 1));
    sqlite3_reset(search);
    search_times.push_back(seconds_since(t2) * 1000);
    // The kept reference gives the rows the search gives.
    if (searched != rows) std::abort();
  }
  for (auto* st : {list, search, chat, msg, contact}) sqlite3_finalize(st);
  times.report(state);
  bench::spread_counters(state, "search_ms", search_times);
  auto kib = [&](const char* name) {
    auto v = acc.ctx.sql.query_value<int64_t>("SELECT SUM(pgsize) FROM dbstat WHERE name=?", {name});
    return v && *v ? static_cast<double>(**v) / 1024 : 0.0;
  };
  state.counters["chats_kib"] = kib("chats");
  state.counters["index_kib"] = kib("msgs_index9");
}
BENCHMARK(BM_ChatlistFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace chatlist_bench

