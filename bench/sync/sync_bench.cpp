// execute_sync_items on 1,000 received items (chat visibility and mute changes, saved and
// deleted messages) against the bare SQL of the same effects through the SQLite C API, one
// commit per item, on two copies of the same account in the same iteration. The "ratio"
// counters are ours divided by bare.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_sql.hpp"
#include "bench_account.hpp"
#include "bench_support.hpp"
#include "context/context.hpp"
#include "sync/sync.hpp"

namespace {

using namespace avelin;

// Each iteration fills two fresh accounts with the same rows, then replays one list of changes on
// both: execute_sync_items works on the first through its Context, bare on the second through its
// database file. fill, body and bare must agree on mid, grp and these counts, or the sides would
// do different work. Messages 0 to 299 are saved and 300 to 599 deleted, so no source row gets
// both.
constexpr int kGroups = 10, kVisibility = 400, kSaved = 300, kDeleted = 300;

std::string mid(int i) { return "m" + std::to_string(i) + "@example.org"; }
std::string grp(int i) { return "group" + std::to_string(i) + "xxxxxxxxxxxxxxx"; }

void fill(Context& ctx) {
  auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
    // The id is fixed because the messages below name 10 as their chat and sender.
    AV_CHECK(c.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Bob')"));
    for (int g = 0; g < kGroups; ++g)
      AV_CHECK(c.execute("INSERT INTO chats (type, name, grpid) VALUES (120, ?, ?)",
                         {"G" + std::to_string(g), grp(g)}));
    for (int i = 0; i < kSaved + kDeleted; ++i)
      AV_CHECK(c.execute(
          "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, "
          "timestamp_rcvd, type, state, txt, param) VALUES (?, 10, 10, 1, ?, ?, ?, 10, 16, "
          "'A message text of some sixty characters, as chats have them.', '')",
          {mid(i), 1700000000 + i, 1700000000 + i, 1700000001 + i}));
    return ok();
  });
  if (!r) std::abort();
}

// Ids are spliced into the JSON without escaping, which works because mid and grp yield only
// letters, digits, '@' and '.'.
std::string body() {
  std::vector<std::string> items;
  for (int i = 0; i < kVisibility; ++i) {
    // Odd i mutes, multiples of 4 archive, other even i pin. With ten groups, group 2 is pinned at
    // i=2 and archived at i=12, so repeated visits still change the row.
    std::string action = i % 2 ? R"({"SetMuted":"Forever"})"
                               : (i % 4 ? R"({"SetVisibility":"Pinned"})" : R"({"SetVisibility":"Archived"})");
    items.push_back(R"({"timestamp":1,"data":{"AlterChat":{"id":{"Grpid":")" + grp(i % kGroups) +
                    R"("},"action":)" + action + "}}}");
  }
  for (int i = 0; i < kSaved; ++i)
    items.push_back(R"({"timestamp":1,"data":{"SaveMessage":{"src":")" + mid(i) +
                    R"(","dest":"copy)" + mid(i) + R"("}}})");
  // One id per item, though the format takes a list, so that bare's commit per deletion has its
  // counterpart.
  for (int i = kSaved; i < kSaved + kDeleted; ++i)
    items.push_back(R"({"timestamp":1,"data":{"DeleteMessages":{"msgs":[")" + mid(i) + R"("]}}})");
  return sync_items_body(items);
}

// The same effects with prepared statements, one transaction per item.
void bare(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  // The core's own connection settings, so that both sides pay the same for a commit.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  auto prep = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  };
  auto step = [](sqlite3_stmt* st) {
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    // Makes the statement ready for its next bind and run; binding to one that has been stepped
    // but not reset fails.
    sqlite3_reset(st);
  };
  sqlite3_stmt* chat = prep("SELECT id FROM chats WHERE grpid=?");
  sqlite3_stmt* vis = prep("UPDATE chats SET archived=? WHERE id=?");
  sqlite3_stmt* mute = prep("UPDATE chats SET muted_until=-1 WHERE id=?");
  sqlite3_stmt* find = prep("SELECT id FROM msgs WHERE rfc724_mid=?");
  // Copies the source row into chat 11 under a new id and keeps the source's id in starred. The
  // timestamp 1 is the one body gives its items. If no source matches, the SELECT is empty and
  // nothing is inserted.
  sqlite3_stmt* copy = prep(
      "INSERT INTO msgs (chat_id, rfc724_mid, from_id, to_id, timestamp, timestamp_sent, "
      "timestamp_rcvd, type, state, txt, param, starred) SELECT 11, ?, from_id, to_id, 1, "
      "timestamp_sent, timestamp_rcvd, type, 16, txt, param, id FROM msgs WHERE id=?");
  // The row stays: it moves to chat 3, loses its text and is hidden.
  sqlite3_stmt* del = prep("UPDATE msgs SET chat_id=3, txt='', param='', hidden=1 WHERE id=?");
  // The lookup and the write in f share one commit.
  auto in_tx = [&](auto&& f) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    f();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  };
  auto id_of = [&](sqlite3_stmt* st, const std::string& key) {
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // An unknown key gives 0.
    int64_t id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_reset(st);
    return id;
  };
  for (int i = 0; i < kVisibility; ++i)
    in_tx([&] {
      int64_t id = id_of(chat, grp(i % kGroups));
      sqlite3_stmt* st = i % 2 ? mute : vis;
      if (i % 2) {
        sqlite3_bind_int64(st, 1, id);
      } else {
        // 2 for pinned and 1 for archived, by the same test on i as in body.
        sqlite3_bind_int(st, 1, i % 4 ? 2 : 1);
        sqlite3_bind_int64(st, 2, id);
      }
      step(st);
    });
  for (int i = 0; i < kSaved; ++i)
    in_tx([&] {
      int64_t id = id_of(find, mid(i));
      std::string dest = "copy" + mid(i);
      sqlite3_bind_text(copy, 1, dest.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(copy, 2, id);
      step(copy);
    });
  for (int i = kSaved; i < kSaved + kDeleted; ++i)
    in_tx([&] {
      sqlite3_bind_int64(del, 1, id_of(find, mid(i)));
      step(del);
    });
  // Statements go first, since sqlite3_close refuses a connection that still has some.
  for (auto* st : {chat, vis, mute, find, copy, del}) sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_ExecuteSyncItems(benchmark::State& state) {
  async::Runtime rt{{.worker_threads = 1}};
  rt.start();
  // Parsed once before the loop, so parsing is in neither side's time.
  auto items = parse_sync_items(body());
  if (!items) std::abort();
  bench::OursVsBare times;
  for (auto _ : state) {
    // Both accounts are rebuilt each time because a run changes their rows; the setup stays off
    // the benchmark's clock.
    state.PauseTiming();
    bench::TempAccount ours("me@example.org", bench::keypair("me@example.org"));
    bench::TempAccount theirs("me@example.org", bench::keypair("me@example.org"));
    fill(*ours.ctx);
    fill(*theirs.ctx);
    (void)ours.ctx->set_config_bool(Config::BccSelf, true);
    const auto file = theirs.dir.path / "acc" / "av.db";
    state.ResumeTiming();
    double o = bench::seconds_of([&] { (void)async::block_on(rt, execute_sync_items(*ours.ctx, *items, 2)); });
    // This time includes opening the database, preparing the statements and closing.
    double b = bench::seconds_of([&] { bare(file); });
    times.add(o, b);
  }
  times.report(state);
  rt.stop();
}
BENCHMARK(BM_ExecuteSyncItems)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->Apply(avelin::bench::min_max);

}  // namespace

BENCHMARK_MAIN();
