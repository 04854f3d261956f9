// Loading 10,000 messages one by one with Message::load_from_db against reading the same
// rows, with the same statement, through the raw SQLite C API. The "ratio" counter is the
// loader's time divided by the raw time, measured in the same iteration; "helpers_only_ms"
// runs the statement through the query helpers without reading the row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "context/context.hpp"
#include "message/message.hpp"

namespace msgs_bench {

using namespace avelin;

constexpr int kMsgs = 10000;

// The loader's own statement.
const std::string kQuery(avelin::kMessageLoadQuery);

// mkdtemp rewrites the six X characters in place, so the template has to be a mutable string, and
// that same string is then the path of the new directory.
std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "avelin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// A database in its own temporary directory, filled with kMsgs rows in one chat. dir is declared
// before ctx because the database path is built from it.
struct Account {
  std::filesystem::path dir = make_temp_dir();
  Context ctx{dir / "acc" / "av.db"};
  std::vector<MsgId> ids;
  Account() {
    // value_or(false) folds an error and a plain false into the same abort.
    if (!ctx.open("").value_or(false)) std::abort();
    (void)ctx.sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Alice')");
    // One transaction for all the inserts, so that filling the table does not pay for a commit per
    // row. A failed insert leaves the lambda early with its error, and the check after it aborts.
    auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < kMsgs; ++i) {
        std::string mid = "msg" + std::to_string(i) + "@example.org";
        // The timestamps rise with i: for i = 5 the row has 1700000005 as timestamp and as
        // timestamp_sent, and 1700000006 as timestamp_rcvd.
        AV_CHECK(c.execute(
            "INSERT INTO msgs (rfc724_mid, mime_in_reply_to, chat_id, from_id, to_id, timestamp, "
            "timestamp_sent, timestamp_rcvd, type, state, txt, subject, param) "
            "VALUES (?, '<parent@example.org>', 10, 10, 1, ?, ?, ?, 10, 16, ?, 'Subject', "
            "'c=1\nw=640\nh=480')",
            {mid, 1700000000 + i, 1700000000 + i, 1700000001 + i,
             "A message text of some sixty characters, as chats have them."}));
        // Read on the same connection right after the insert, before another one changes it. ids
        // therefore keeps the order of insertion, which every timed pass follows.
        ids.push_back(static_cast<MsgId>(c.last_insert_rowid()));
      }
      return ok();
    });
    if (!r) std::abort();
  }
  ~Account() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// What the raw loop reads: the same columns into plain values.
struct RawRow {
  std::string mid, irt, error, txt, subject, param;
  // One slot for each of the 18 column indexes listed in Raw::load; a column added there needs a
  // larger array.
  int64_t ints[18] = {};
};

// A NULL column gives a null pointer and becomes an empty string. The byte count is asked for
// after the text, so it is the length of the UTF-8 form, and text with embedded zero bytes stays
// whole.
std::string col_text(sqlite3_stmt* st, int i) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string(p, sqlite3_column_bytes(st, i)) : std::string();
}

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  explicit Raw(const std::filesystem::path& file) {
    // Set up as the pool sets up its connections.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      std::abort();
    if (sqlite3_exec(db,
                     "PRAGMA cipher_memory_security = OFF; PRAGMA secure_delete=on; "
                     "PRAGMA soft_heap_limit = 8388608; PRAGMA foreign_keys=on; "
                     "PRAGMA temp_store='memory'; PRAGMA query_only=1;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    // Prepared once and reused for every row, so the raw time holds no statement compilation.
    if (sqlite3_prepare_v2(db, kQuery.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  }
  ~Raw() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  // An id without a row yields a RawRow with empty strings and zeros; nothing is reported.
  RawRow load(MsgId id) {
    RawRow r;
    // Parameters count from 1, while the column indexes below count from 0.
    sqlite3_bind_int64(stmt, 1, id_value(id));
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      r.mid = col_text(stmt, 1);
      r.irt = col_text(stmt, 2);
      r.error = col_text(stmt, 15);
      r.txt = col_text(stmt, 19);
      r.subject = col_text(stmt, 20);
      r.param = col_text(stmt, 21);
      int k = 0;
      for (int i : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 22, 23})
        r.ints[k++] = sqlite3_column_int64(stmt, i);
    }
    // Ends the read and makes the statement ready for the next id; binding to a statement that is
    // still on a row fails with SQLITE_MISUSE.
    sqlite3_reset(stmt);
    return r;
  }
};

using avelin::bench::seconds_since;

void BM_LoadFromDbVsRaw(benchmark::State& state) {
  Account acc;
  // Opened after Account has committed its rows, and, being declared later, closed before Account
  // removes the directory.
  Raw raw(acc.ctx.sql.dbfile());
  double loader = 0, direct = 0, helpers = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (MsgId id : acc.ids) {
      auto m = Message::load_from_db(acc.ctx, id);
      if (!m) std::abort();
      benchmark::DoNotOptimize(m);
    }
    loader += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    for (MsgId id : acc.ids) {
      auto r = raw.load(id);
      benchmark::DoNotOptimize(r);
    }
    direct += seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    for (MsgId id : acc.ids) {
      // The callback ignores its row, so the statement is run and stepped but no column is
      // converted.
      auto r =
          acc.ctx.sql.query_optional_row(kQuery, {id}, [](const Row&) -> Result<int> { return 1; });
      benchmark::DoNotOptimize(r);
    }
    helpers += seconds_since(t2);
  }
  double n = static_cast<double>(state.iterations());
  // The sums are in seconds over all iterations: 0.6 s in 3 iterations gives 200 ms for one pass
  // over the 10,000 messages. In the ratio the iteration count cancels out.
  state.counters["loader_ms"] = loader / n * 1000;
  state.counters["raw_ms"] = direct / n * 1000;
  state.counters["ratio"] = loader / direct;
  // The query helpers alone, rows not read: what the database layer adds per statement.
  state.counters["helpers_only_ms"] = helpers / n * 1000;
}
BENCHMARK(BM_LoadFromDbVsRaw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace msgs_bench
