// A backup of an account with many blob files and a large database, written and read by
// the core against the bare work it is made of: GNU tar over the same files plus, for the
// export, VACUUM and sqlcipher_export into an attached copy; for the import, tar -xf plus
// the attach, the reset and sqlcipher_export back into an empty database. The sides run in
// the same iteration, the order alternated; the counters give the ratio (ours / bare) as
// min, median and max. Everything lives in /dev/shm where there is one, so that the disk's
// moods stay out.
//
// AVELIN_BENCH_BACKUP_FILES (default 200) blob files of 1 MiB; AVELIN_BENCH_BACKUP_MSGS
// (default 100000) messages. The full size is 2000 files and 1000000 messages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "imex/imex.hpp"

namespace {

using namespace avelin;
namespace fs = std::filesystem;
using bench::seconds_since;

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

fs::path memory_or_temp() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::abort();
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : "?");
    std::abort();
  }
}

sqlite3* open_db(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  return db;
}

struct Source {
  bench::TempDir dir{memory_or_temp()};
  async::Runtime rt{{.worker_threads = 2}};
  ContextRef ctx;
  fs::path archive;  // ours, made once, the input of both imports

  Source() {
    rt.start();
    auto c = Context::new_opened(dir.path / "a" / "av.db", 1, {}, {});
    if (!c) std::abort();
    ctx = *c;
    if (!ctx->set_config(Config::ConfiguredAddr, "me@example.org")) std::abort();
    if (!save_self_keypair(*ctx, bench::keypair("me@example.org"))) std::abort();
    const int msgs = env_or("AVELIN_BENCH_BACKUP_MSGS", 100'000);
    auto r = ctx->sql.transaction([&](Connection& conn) -> Result<void> {
      AV_CHECK(conn.execute("INSERT INTO chats (id, type, name, created_timestamp) VALUES (10, 100, 'chat', 1)"));
      for (int m = 0; m < msgs; ++m)
        AV_CHECK(conn.execute("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
                              "VALUES (?, 10, 1, 1, ?, 10, 26, ?)",
                              {std::to_string(m) + "@x.org", 1'600'000'000 + m,
                               "message number " + std::to_string(m) +
                                   " with some words in it, and a few more to give it a body"}));
      return ok();
    });
    if (!r) std::abort();
    std::string bytes(size_t(1) << 20, '\0');
    std::mt19937_64 rng(1);
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    const int files = env_or("AVELIN_BENCH_BACKUP_FILES", 200);
    for (int f = 0; f < files; ++f) {
      std::memcpy(bytes.data(), &f, sizeof f);
      std::ofstream(ctx->get_blobdir() / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << bytes;
    }
    archive = dir.path / "archive";
    ours_export(archive);
    for (const auto& e : fs::directory_iterator(archive)) archive = e.path();
  }
  ~Source() {
    ctx.reset();
    rt.stop();
  }

  void ours_export(const fs::path& out) {
    auto r = async::block_on(rt, imex(*ctx, ImexMode::ExportBackup, out, std::nullopt));
    if (!r) std::abort();
  }
};

double ours_export(Source& s) {
  const fs::path out = s.dir.path / "ours";
  auto t0 = std::chrono::steady_clock::now();
  s.ours_export(out);
  double t = seconds_since(t0);
  fs::remove_all(out);
  return t;
}

double bare_export(Source& s) {
  const fs::path out = s.dir.path / "bare";
  fs::create_directories(out);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3* db = open_db(s.ctx->get_dbfile());
  exec(db, "VACUUM");
  exec(db, "ATTACH DATABASE '" + (out / "av_database_backup.sqlite").string() + "' AS backup KEY ''");
  exec(db, "SELECT sqlcipher_export('backup')");
  exec(db, "DETACH DATABASE backup");
  sqlite3_close(db);
  sh("tar -cf '" + (out / "bare.tar").string() + "' -C '" + out.string() +
     "' av_database_backup.sqlite -C '" + s.ctx->get_blobdir().string() + "' .");
  double t = seconds_since(t0);
  fs::remove_all(out);
  return t;
}

double ours_import(Source& s) {
  const fs::path dir = s.dir.path / "b";
  auto c = Context::new_opened(dir / "av.db", 2, {}, {});
  if (!c) std::abort();
  auto t0 = std::chrono::steady_clock::now();
  auto r = async::block_on(s.rt, imex(**c, ImexMode::ImportBackup, s.archive, std::nullopt));
  double t = seconds_since(t0);
  if (!r) std::abort();
  c->reset();
  fs::remove_all(dir);
  return t;
}

double bare_import(Source& s) {
  const fs::path dir = s.dir.path / "bare-in";
  fs::create_directories(dir / "blobs");
  sqlite3* db = open_db(dir / "av.db");
  auto t0 = std::chrono::steady_clock::now();
  sh("tar -xf '" + s.archive.string() + "' -C '" + (dir / "blobs").string() + "'");
  exec(db, "ATTACH DATABASE '" + (dir / "blobs" / "av_database_backup.sqlite").string() + "' AS backup KEY ''");
  exec(db, "SELECT count(*) FROM backup.sqlite_master");
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
  exec(db, "VACUUM");
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
  exec(db, "SELECT sqlcipher_export('main', 'backup')");
  exec(db, "DETACH DATABASE backup");
  double t = seconds_since(t0);
  sqlite3_close(db);
  fs::remove_all(dir);
  return t;
}

template <class Ours, class Bare>
void compare(benchmark::State& state, Source& s, Ours ours, Bare bare) {
  bare(s);  // once before the clock runs, so that both sides meet the files in the page cache
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    double x = 0, y = 0;
    if (ours_first) x = ours(s);
    y = bare(s);
    if (!ours_first) x = ours(s);
    ours_first = !ours_first;
    times.add(x, y);
  }
  times.report(state);
}

Source& source() {
  static Source s;
  return s;
}

void BM_ExportVsTarAndSqlcipherExport(benchmark::State& state) {
  compare(state, source(), ours_export, bare_export);
}
BENCHMARK(BM_ExportVsTarAndSqlcipherExport)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_ImportVsTarAndSqlcipherImport(benchmark::State& state) {
  compare(state, source(), ours_import, bare_import);
}
BENCHMARK(BM_ImportVsTarAndSqlcipherImport)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
