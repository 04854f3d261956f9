// The query helpers against the raw SQLite C API on the same kind of database, readers and
// the writer of the pool taking turns against the same statements on one raw connection, a
// list of many rows through query_list against stepping the same SELECT,
// opening an encrypted account database against one raw keyed open, and creating a new
// account database (from the newest schema, and by every step as before).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "bench_sql.hpp"
#include "context/context.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"

namespace sql_bench {

using namespace avelin;

constexpr int kRows = 100000;

std::filesystem::path make_temp_dir() {
  // mkdtemp replaces the six X characters in the string's own buffer, so the same string then
  // holds the path of the new directory.
  std::string tmpl = (std::filesystem::temp_directory_path() / "avelin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Declare it before the Context or raw handle that uses the directory: locals are destroyed in
// reverse order, so a Context is gone before its files are removed.
struct TempDir {
  std::filesystem::path path = make_temp_dir();
  ~TempDir() {
    // With an error code a failed removal is ignored; without it, remove_all would throw out of a
    // destructor and end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Takes the result of open, exec, prepare and step alike, so SQLITE_ROW and SQLITE_DONE pass as
// well as SQLITE_OK. Where a row is required, the callers compare with SQLITE_ROW themselves.
void must(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// A raw connection set up as the pool sets up its connections.
sqlite3* raw_open(const std::filesystem::path& file, const char* key = nullptr) {
  sqlite3* db = nullptr;
  must(sqlite3_open_v2(file.c_str(), &db,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
       db);
  std::string setup =
      "PRAGMA cipher_memory_security = OFF; PRAGMA secure_delete=on; "
      "PRAGMA soft_heap_limit = 8388608; PRAGMA foreign_keys=on; PRAGMA temp_store='memory';";
  // The key has to come before the first statement that touches the database file, so it stands
  // ahead of the journal mode. Auto-vacuum can be turned on only while the database has no tables,
  // which holds because the callers create theirs after this returns.
  if (key) setup += std::string("PRAGMA key='") + key + "';";
  setup +=
      "PRAGMA auto_vacuum='INCREMENTAL'; PRAGMA journal_mode='WAL'; PRAGMA synchronous='NORMAL';";
  must(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), db);
  return db;
}

// 40 bytes. It lives as long as the program, so the raw side can bind it with SQLITE_STATIC and
// SQLite need not copy it.
const std::string kValue = "a value of some forty bytes, like a name";

// Times one transaction of kRows inserts through the pool's helpers; BM_InsertRaw does the same
// with one prepared statement. The emptying of the table between iterations is not timed, so each
// iteration starts from an empty table.
void BM_InsertHelpers(benchmark::State& state) {
  TempDir dir;
  Context ctx(dir.path / "acc" / "av.db");
  // value_or(false) turns an error into false, so a failed open and one that returned false both
  // abort.
  if (!ctx.open("").value_or(false)) std::abort();
  (void)ctx.sql.execute("CREATE TABLE bench (id INTEGER PRIMARY KEY, v TEXT)");
  for (auto _ : state) {
    auto r = ctx.sql.transaction([](Connection& c) -> Result<void> {
      for (int i = 0; i < kRows; ++i)
        AV_CHECK(c.execute("INSERT INTO bench (v) VALUES (?)", {kValue}));
      return ok();
    });
    if (!r) std::abort();
    state.PauseTiming();
    (void)ctx.sql.execute("DELETE FROM bench");
    state.ResumeTiming();
  }
}

void BM_InsertRaw(benchmark::State& state) {
  TempDir dir;
  sqlite3* db = raw_open(dir.path / "raw.db");
  must(sqlite3_exec(db, "CREATE TABLE bench (id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                    nullptr),
       db);
  sqlite3_stmt* stmt = nullptr;
  // Prepared once, outside the timed loop: the raw side pays for bind, step and reset per row, but
  // not for parsing the SQL.
  must(sqlite3_prepare_v2(db, "INSERT INTO bench (v) VALUES (?)", -1, &stmt, nullptr), db);
  for (auto _ : state) {
    must(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), db);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_text(stmt, 1, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
      must(sqlite3_step(stmt), db);
      // A statement that has been stepped must be reset before it can take a new binding.
      sqlite3_reset(stmt);
    }
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    state.PauseTiming();
    must(sqlite3_exec(db, "DELETE FROM bench", nullptr, nullptr, nullptr), db);
    state.ResumeTiming();
  }
  // sqlite3_close refuses a connection that still has open statements, so the statement goes
  // first.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The table is filled once, before the timed loop. Its ids were assigned from 1 upwards in an
// empty table, so the lookups of 1 to kRows all find a row.
void BM_LookupHelpers(benchmark::State& state) {
  TempDir dir;
  Context ctx(dir.path / "acc" / "av.db");
  if (!ctx.open("").value_or(false)) std::abort();
  (void)ctx.sql.execute("CREATE TABLE bench (id INTEGER PRIMARY KEY, v TEXT)");
  (void)ctx.sql.transaction([](Connection& c) -> Result<void> {
    for (int i = 0; i < kRows; ++i)
      AV_CHECK(c.execute("INSERT INTO bench (v) VALUES (?)", {kValue}));
    return ok();
  });
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kRows; ++i) {
      auto v = ctx.sql.query_row("SELECT v FROM bench WHERE id=?", {i},
                                 [](const Row& r) { return r.get<std::string>(0); });
      total += v->size();
    }
  }
  benchmark::DoNotOptimize(total);
}

void BM_LookupRaw(benchmark::State& state) {
  TempDir dir;
  sqlite3* db = raw_open(dir.path / "raw.db");
  must(sqlite3_exec(db, "CREATE TABLE bench (id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                    nullptr),
       db);
  sqlite3_stmt* ins = nullptr;
  must(sqlite3_prepare_v2(db, "INSERT INTO bench (v) VALUES (?)", -1, &ins, nullptr), db);
  must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_text(ins, 1, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
    must(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_finalize(ins);
  sqlite3_stmt* stmt = nullptr;
  must(sqlite3_prepare_v2(db, "SELECT v FROM bench WHERE id=?", -1, &stmt, nullptr), db);
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kRows; ++i) {
      sqlite3_bind_int64(stmt, 1, i);
      if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
      // The text pointer is valid only until the statement is stepped or reset, so the copy comes
      // before the reset. It also gives this side the same std::string per row that the helper
      // returns.
      std::string v(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    sqlite3_column_bytes(stmt, 0));
      total += v.size();
      sqlite3_reset(stmt);
    }
  }
  benchmark::DoNotOptimize(total);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Many rows of one query, as a reader of an app's stored updates or of a chat's messages
// reads them: query_list of a text and a number per row against stepping the same SELECT
// on a raw handle over the same file, sides alternating.
constexpr int kListRows = 10000;

void BM_ListOfRows(benchmark::State& state) {
  TempDir dir;
  Context ctx(dir.path / "acc" / "av.db");
  if (!ctx.open("").value_or(false)) std::abort();
  (void)ctx.sql.execute("CREATE TABLE bench (id INTEGER PRIMARY KEY, k INTEGER, v TEXT)");
  const std::string item =
      "{\"payload\":{\"move\":12,\"board\":\"rnbqkbnr/pppppppp/8/8\"},\"uid\":\"r1-2-3\"}";
  (void)ctx.sql.transaction([&](Connection& c) -> Result<void> {
    // Every row gets k = 7 and an id above 0, so the query with 7 and 0 returns all 10,000 rows,
    // which both sides check.
    for (int i = 0; i < kListRows; ++i)
      AV_CHECK(c.execute("INSERT INTO bench (k, v) VALUES (?, ?)", {7, item}));
    return ok();
  });
  // A second connection to the account's own file, opened after the fill was committed, so both
  // sides read the same pages.
  bench::BareSqlite bare(ctx.sql.dbfile());
  sqlite3_stmt* sel = bare.prepare("SELECT v, id FROM bench WHERE k=? AND id>? ORDER BY id");
  bench::OursVsBare times;
  bench::alternate_pairs(
      state, times,
      [&] {
        return bench::seconds_of([&] {
          auto rows = ctx.sql.query_list(
              "SELECT v, id FROM bench WHERE k=? AND id>? ORDER BY id", {7, 0},
              [](const Row& r) -> Result<std::pair<std::string, int64_t>> {
                AV_TRY(auto v, r.get<std::string>(0));
                AV_TRY(auto id, r.get<int64_t>(1));
                return std::pair(std::move(v), id);
              });
          if (!rows || rows->size() != size_t(kListRows)) std::abort();
          benchmark::DoNotOptimize(rows);
        });
      },
      [&] {
        return bench::seconds_of([&] {
          std::vector<std::pair<std::string, int64_t>> rows;
          sqlite3_bind_int64(sel, 1, 7);
          sqlite3_bind_int64(sel, 2, 0);
          while (sqlite3_step(sel) == SQLITE_ROW)
            rows.emplace_back(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0)),
                            size_t(sqlite3_column_bytes(sel, 0))),
                sqlite3_column_int64(sel, 1));
          // Ends the read and makes the statement ready for the next pair.
          sqlite3_reset(sel);
          if (rows.size() != size_t(kListRows)) std::abort();
          benchmark::DoNotOptimize(rows);
        });
      });
  times.report(state);
  // The statement belongs to the connection in `bare`, so it is finalized before `bare` goes out
  // of scope.
  sqlite3_finalize(sel);
}

// Every reader of the pool lent at once, then the writer: the pattern of a receiving
// account whose loops read while the pipeline stores, each side with its many statements.
// A connection that changed its query_only mode here would prepare them all again on
// every round.
constexpr int kTurns = 1000;
// With three readers this makes 60 lookups per turn and side, 60,000 per iteration, beside 1,000
// inserts.
constexpr int kStatements = 20;

// The number makes the texts differ, so each needs a prepared statement of its own. The added
// condition is true for any id from 1 upwards, so all of them return the same row: for id 5, both
// `id>-0` and `id>-19` hold.
std::vector<std::string> lookup_texts() {
  std::vector<std::string> out;
  for (int k = 0; k < kStatements; ++k)
    out.push_back("SELECT v FROM bench WHERE id=? AND id>-" + std::to_string(k));
  return out;
}

void BM_ReadersAndWriterTakingTurns(benchmark::State& state) {
  TempDir dir;
  Context ctx(dir.path / "acc" / "av.db");
  if (!ctx.open("").value_or(false)) std::abort();
  (void)ctx.sql.execute("CREATE TABLE bench (id INTEGER PRIMARY KEY, v TEXT)");
  sqlite3* db = raw_open(dir.path / "raw.db");
  must(sqlite3_exec(db, "CREATE TABLE bench (id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                    nullptr),
       db);
  const auto texts = lookup_texts();
  sqlite3_stmt* ins = nullptr;
  must(sqlite3_prepare_v2(db, "INSERT INTO bench (v) VALUES (?)", -1, &ins, nullptr), db);
  std::vector<sqlite3_stmt*> gets(texts.size());
  for (size_t k = 0; k < texts.size(); ++k)
    must(sqlite3_prepare_v2(db, texts[k].c_str(), -1, &gets[k], nullptr), db);
  size_t total = 0;
  auto lookup = [&](Connection& c, int64_t id) -> Result<void> {
    for (const auto& text : texts) {
      AV_TRY(auto v, c.query_row(text, {id}, [](const Row& r) { return r.get<std::string>(0); }));
      total += v.size();
    }
    return ok();
  };
  bench::OursVsBare times;
  for (auto _ : state) {
    const double ours = bench::seconds_of([&] {
      // The table is empty when an iteration starts, and SQLite then numbers rows from 1 again, so
      // the insert of turn i creates row i, the row the readers look up straight after it.
      for (int64_t i = 1; i <= kTurns; ++i) {
        if (!ctx.sql.execute("INSERT INTO bench (v) VALUES (?)", {kValue})) std::abort();
        // The calls are nested so that `a` and `b` are still lent when `c` is asked for. Run one
        // after the other, they could all be served by the same connection.
        auto read = ctx.sql.call(true, [&](Connection& a) -> Result<void> {
          return ctx.sql.call(true, [&](Connection& b) -> Result<void> {
            return ctx.sql.call(true, [&](Connection& c) -> Result<void> {
              AV_CHECK(lookup(a, i));
              AV_CHECK(lookup(b, i));
              return lookup(c, i);
            });
          });
        });
        if (!read) std::abort();
      }
    });
    const double bare = bench::seconds_of([&] {
      for (int64_t i = 1; i <= kTurns; ++i) {
        sqlite3_bind_text(ins, 1, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
        must(sqlite3_step(ins), db);
        sqlite3_reset(ins);
        for (int reader = 0; reader < 3; ++reader) {
          for (sqlite3_stmt* get : gets) {
            sqlite3_bind_int64(get, 1, i);
            if (sqlite3_step(get) != SQLITE_ROW) std::abort();
            std::string v(reinterpret_cast<const char*>(sqlite3_column_text(get, 0)),
                          sqlite3_column_bytes(get, 0));
            total += v.size();
            // The lookup stopped at its row without stepping to the end, so the statement still
            // holds its read open until this reset.
            sqlite3_reset(get);
          }
        }
      }
    });
    times.add(ours, bare);
    // Both tables are emptied outside the iteration's time. This also makes the ids start from 1
    // again, on which the lookups by turn number depend.
    state.PauseTiming();
    (void)ctx.sql.execute("DELETE FROM bench");
    must(sqlite3_exec(db, "DELETE FROM bench", nullptr, nullptr, nullptr), db);
    state.ResumeTiming();
  }
  times.report(state);
  benchmark::DoNotOptimize(total);
  sqlite3_finalize(ins);
  for (sqlite3_stmt* get : gets) sqlite3_finalize(get);
  sqlite3_close(db);
}

// The first Context creates the keyed database and is gone before the loop, so the loop opens an
// existing file. The Context's construction and destruction are inside the measured time.
void BM_OpenEncryptedAccount(benchmark::State& state) {
  TempDir dir;
  auto file = dir.path / "acc" / "av.db";
  {
    Context ctx(file);
    if (!ctx.open("secret").value_or(false)) std::abort();
  }
  for (auto _ : state) {
    Context ctx(file);
    if (!ctx.open("secret").value_or(false)) std::abort();
  }
}

void BM_RawKeyedOpen(benchmark::State& state) {
  TempDir dir;
  auto file = dir.path / "acc" / "av.db";
  {
    Context ctx(file);
    if (!ctx.open("secret").value_or(false)) std::abort();
  }
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE: a missing file is an error here and not a new, empty
    // database.
    must(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    // Setting the key reads nothing from the file. The SELECT forces the first page to be read and
    // decrypted, so the cost of deriving the key falls inside the measurement and a wrong key
    // would fail here.
    must(sqlite3_exec(db, "PRAGMA key='secret'; SELECT count(*) FROM sqlite_master;", nullptr,
                      nullptr, nullptr),
         db);
    sqlite3_close(db);
  }
}

// Creating an account database, plain (0) and with a raw key (1) as a new account gets from
// the keyring: from the newest schema's statements, and the long way (StepByStep), by the
// base schema and every migration step, as new databases were made before.
void BM_CreateAccountDatabase(benchmark::State& state) {
  plog::set_level(plog::Level::Error);
  // Argument 1 gives 64 hex digits, 32 bytes, in the x'...' form that SQLCipher takes as the key
  // itself, without deriving one from a passphrase.
  const std::string key = state.range(0) ? "x'" + std::string(64, 'a') + "'" : "";
  TempDir dir;
  int n = 0;
  for (auto _ : state) {
    // A new directory for every iteration, so that open always has to create the database.
    auto file = dir.path / std::to_string(n++) / "av.db";
    Context ctx(file);
    if (!ctx.open(key).value_or(false)) std::abort();
    state.PauseTiming();
    // The Context's destructor runs at the end of the loop body, after timing has resumed. Closing
    // here keeps that work out of the measurement and lets go of the files before they are
    // removed.
    ctx.sql.close();
    std::error_code ec;
    std::filesystem::remove_all(file.parent_path(), ec);
    state.ResumeTiming();
  }
}

void BM_CreateAccountDatabaseStepByStep(benchmark::State& state) {
  // Has to stay alive for the whole delegated run, which is otherwise the same code with the same
  // arguments.
  migrations::NewDatabasesStepByStep steps;
  BM_CreateAccountDatabase(state);
}

BENCHMARK(BM_InsertHelpers)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InsertRaw)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LookupHelpers)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LookupRaw)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ListOfRows)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_ReadersAndWriterTakingTurns)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_OpenEncryptedAccount)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawKeyedOpen)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CreateAccountDatabase)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_CreateAccountDatabaseStepByStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace sql_bench
