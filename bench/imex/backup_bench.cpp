// A backup of an account with many blob files and a large database, written and read by
// the core against the bare work it is made of: GNU tar over the same files plus, for the
// export, VACUUM and sqlcipher_export into an attached copy; for the import, tar -xf plus
// the attach, the reset and sqlcipher_export back into an empty database; and the transfer
// of the account to another account over the peer-to-peer layer on loopback against the
// bare export, the archive's bytes over bare TLS 1.3 and the bare import. The sides run in
// the same iteration, the order alternated; the counters give the ratio (ours / bare) as
// min, median and max. Everything lives in /dev/shm where there is one, so that the disk's
// moods stay out.
//
// AVELIN_BENCH_BACKUP_FILES (default 200) blob files of 1 MiB; AVELIN_BENCH_BACKUP_MSGS
// (default 100000) messages. The full size is 2000 files and 1000000 messages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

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
#include "bare_tls.hpp"
#include "imex/imex.hpp"
#include "imex/transfer/provider.hpp"
#include "imex/transfer/receiver.hpp"
#include "p2p/direct_addrs.hpp"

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

// The database copy and GNU tar over it and the blobs; the archive's path.
fs::path bare_export_into(Source& s, const fs::path& out) {
  fs::create_directories(out);
  sqlite3* db = open_db(s.ctx->get_dbfile());
  exec(db, "VACUUM");
  exec(db, "ATTACH DATABASE '" + (out / "av_database_backup.sqlite").string() + "' AS backup KEY ''");
  exec(db, "SELECT sqlcipher_export('backup')");
  exec(db, "DETACH DATABASE backup");
  sqlite3_close(db);
  sh("tar -cf '" + (out / "bare.tar").string() + "' -C '" + out.string() +
     "' av_database_backup.sqlite -C '" + s.ctx->get_blobdir().string() + "' .");
  return out / "bare.tar";
}

double bare_export(Source& s) {
  const fs::path out = s.dir.path / "bare";
  auto t0 = std::chrono::steady_clock::now();
  bare_export_into(s, out);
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

// tar -xf and the database replaced through an attach, the reset and sqlcipher_export.
void bare_import_from(const fs::path& archive, const fs::path& dir) {
  fs::create_directories(dir / "blobs");
  sqlite3* db = open_db(dir / "av.db");
  sh("tar -xf '" + archive.string() + "' -C '" + (dir / "blobs").string() + "'");
  exec(db, "ATTACH DATABASE '" + (dir / "blobs" / "av_database_backup.sqlite").string() + "' AS backup KEY ''");
  exec(db, "SELECT count(*) FROM backup.sqlite_master");
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
  exec(db, "VACUUM");
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
  exec(db, "SELECT sqlcipher_export('main', 'backup')");
  exec(db, "DETACH DATABASE backup");
  sqlite3_close(db);
}

double bare_import(Source& s) {
  const fs::path dir = s.dir.path / "bare-in";
  auto t0 = std::chrono::steady_clock::now();
  bare_import_from(s.archive, dir);
  double t = seconds_since(t0);
  fs::remove_all(dir);
  return t;
}

double ours_transfer(Source& s) {
  const fs::path dir = s.dir.path / "b";
  auto c = Context::new_opened(dir / "av.db", 2, {}, {});
  if (!c) std::abort();
  auto t0 = std::chrono::steady_clock::now();
  auto provider = async::block_on(s.rt, TransferProvider::prepare(*s.ctx));
  if (!provider) std::abort();
  auto got = async::block_on(s.rt, receive_backup(**c, provider->qr()));
  if (!got || !async::block_on(s.rt, provider->wait())) std::abort();
  double t = seconds_since(t0);
  c->reset();
  fs::remove_all(dir);
  return t;
}

// The archive's bytes from one end of a TLS 1.3 connection into a file at the other.
void bare_send(Source& s, const fs::path& from, const fs::path& to) {
  namespace asio = boost::asio;
  auto r = async::block_on(s.rt, [&]() -> async::Task<void> {
    bench::BareTls tls;
    co_await tls.open(co_await asio::this_coro::executor);
    const uintmax_t total = fs::file_size(from);
    auto writer = [](bench::BareTls::Stream& c, fs::path from) -> asio::awaitable<void> {
      std::ifstream in(from, std::ios::binary);
      std::vector<char> chunk(256 * 1024);
      while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
        co_await asio::async_write(c, asio::buffer(chunk.data(), in.gcount()), asio::use_awaitable);
    };
    auto reader = [](bench::BareTls::Stream& srv, fs::path to, uintmax_t total) -> asio::awaitable<void> {
      std::ofstream out(to, std::ios::binary);
      std::vector<char> buf(256 * 1024);
      for (uintmax_t got = 0; got < total;) {
        size_t n = co_await srv.async_read_some(asio::buffer(buf), asio::use_awaitable);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        got += n;
      }
    };
    auto ex = co_await asio::this_coro::executor;
    // Both ends run to their end before the connection goes.
    (void)co_await asio::experimental::make_parallel_group(
        asio::co_spawn(ex, writer(*tls.client, from), asio::deferred),
        asio::co_spawn(ex, reader(*tls.server, to, total), asio::deferred))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    co_return ok();
  }());
  if (!r) std::abort();
}

double bare_transfer(Source& s) {
  const fs::path dir = s.dir.path / "bare-transfer";
  auto t0 = std::chrono::steady_clock::now();
  fs::path tar = bare_export_into(s, dir / "out");
  bare_send(s, tar, dir / "received.tar");
  bare_import_from(dir / "received.tar", dir / "in");
  double t = seconds_since(t0);
  fs::remove_all(dir);
  return t;
}

template <class Ours, class Bare>
void compare(benchmark::State& state, Source& s, Ours ours, Bare bare) {
  bare(s);  // once before the clock runs, so that both sides meet the files in the page cache
  bench::OursVsBare times;
  bench::alternate_pairs(state, times, [&] { return ours(s); }, [&] { return bare(s); });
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

void BM_TransferVsBareTlsAndBareExportImport(benchmark::State& state) {
  p2p::set_allow_loopback(true);  // both accounts are on this machine
  compare(state, source(), ours_transfer, bare_transfer);
  p2p::set_allow_loopback(false);
}
BENCHMARK(BM_TransferVsBareTlsAndBareExportImport)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
