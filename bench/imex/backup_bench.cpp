// A backup of an account with many blob files and a large database, written and read by
// the core against the bare work it is made of: GNU tar over the same files plus, for the
// export, VACUUM and sqlcipher_export into an attached copy; for the import, tar -xf plus
// the attach, the reset and sqlcipher_export back into an empty database; and the transfer
// of the account to another account over the peer-to-peer layer on loopback against the
// bare export, the archive's bytes over bare TLS 1.3 and the bare import, each with the
// sending side in a process of its own (this program, started again). The sides run in
// the same iteration, the order alternated; the counters give the ratio (ours / bare) as
// min, median and max. Everything lives in /dev/shm where there is one, so that the disk's
// moods stay out.
//
// AVELIN_BENCH_BACKUP_FILES (default 200) blob files of 1 MiB; AVELIN_BENCH_BACKUP_MSGS
// (default 100000) messages. The full size is 2000 files and 1000000 messages.
//
// The peak memory of an export and of an import at 2,000 files against 200 (same messages)
// is taken in a child process per size, which resets its peak resident size once its
// account is set up and reads it after each step.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "imex/imex.hpp"
#include "imex/transfer/provider.hpp"
#include "imex/transfer/receiver.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/keys.hpp"
#include "p2p/tls_identity.hpp"
#include "qr/qr.hpp"

extern char** environ;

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
      AV_CHECK(conn.execute(
          "INSERT INTO chats (id, type, name, created_timestamp) VALUES (10, 100, 'chat', 1)"));
      for (int m = 0; m < msgs; ++m)
        AV_CHECK(conn.execute(
            "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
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
      std::ofstream(ctx->get_blobdir() / ("file" + std::to_string(f) + ".bin"), std::ios::binary)
          << bytes;
    }
    archive = dir.path / "archive";
    ours_export(archive);
    for (const auto& e : fs::directory_iterator(archive))
      archive = e.path();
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
fs::path bare_export_into(const fs::path& dbfile, const fs::path& blobdir, const fs::path& out) {
  fs::create_directories(out);
  sqlite3* db = open_db(dbfile);
  exec(db, "VACUUM");
  exec(db,
       "ATTACH DATABASE '" + (out / "av_database_backup.sqlite").string() + "' AS backup KEY ''");
  exec(db, "SELECT sqlcipher_export('backup')");
  exec(db, "DETACH DATABASE backup");
  sqlite3_close(db);
  sh("tar -cf '" + (out / "bare.tar").string() + "' -C '" + out.string() +
     "' av_database_backup.sqlite -C '" + blobdir.string() + "' .");
  return out / "bare.tar";
}

double bare_export(Source& s) {
  const fs::path out = s.dir.path / "bare";
  auto t0 = std::chrono::steady_clock::now();
  bare_export_into(s.ctx->get_dbfile(), s.ctx->get_blobdir(), out);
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
  exec(db, "ATTACH DATABASE '" + (dir / "blobs" / "av_database_backup.sqlite").string() +
               "' AS backup KEY ''");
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

// This program again, as the sending side of a transfer; its standard output comes back
// through `out`.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;

  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    args.insert(args.begin(), "/proc/self/exe");
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = ::fdopen(fds[0], "r");
  }
  std::string line() {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, out)) std::abort();
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
  // Waits for its end; it must have succeeded.
  void succeeded() {
    std::fclose(out);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::abort();
  }
};

// The providing account in the child: prints the backup QR text and ends with the offer.
int provide(const fs::path& dbfile) {
  p2p::set_allow_loopback(true);
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  int code = 1;
  {
    auto ctx = Context::new_opened(dbfile, 1, {}, {});
    if (!ctx) std::abort();
    auto provider = async::block_on(rt, TransferProvider::prepare(**ctx));
    if (!provider) std::abort();
    auto text = format_backup_qr(provider->qr());
    if (!text) std::abort();
    std::printf("%s\n", text->c_str());
    std::fflush(stdout);
    if (async::block_on(rt, provider->wait())) code = 0;
  }
  rt.stop();
  return code;
}

double ours_transfer(Source& s) {
  const fs::path dir = s.dir.path / "b";
  auto c = Context::new_opened(dir / "av.db", 2, {}, {});
  if (!c) std::abort();
  auto t0 = std::chrono::steady_clock::now();
  Child provider({"--provide", s.ctx->get_dbfile().string()});
  auto qr = async::block_on(s.rt, check_qr(**c, provider.line()));
  if (!qr) std::abort();
  auto got = async::block_on(s.rt, receive_backup(**c, *qr));
  if (!got) std::abort();
  provider.succeeded();
  double t = seconds_since(t0);
  c->reset();
  fs::remove_all(dir);
  return t;
}

namespace asio = boost::asio;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// The bare sending side in the child: the bare export, then the archive's size and bytes
// to `port` over TLS 1.3 with the layer's own context.
int bare_send(const fs::path& dbfile, const fs::path& blobdir, const fs::path& out, int port) {
  const fs::path tar = bare_export_into(dbfile, blobdir, out);
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  auto r = async::block_on(rt, [&]() -> async::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto tls = p2p::make_tls_context(p2p::SecretKey::generate());
    if (!tls) std::abort();
    TlsStream c(ex, **tls);
    co_await c.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                          asio::use_awaitable);
    c.set_verify_mode(asio::ssl::verify_none);
    co_await c.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    uint64_t total = fs::file_size(tar);
    co_await asio::async_write(c, asio::buffer(&total, sizeof total), asio::use_awaitable);
    std::ifstream in(tar, std::ios::binary);
    std::vector<char> chunk(256 * 1024);
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
      co_await asio::async_write(c, asio::buffer(chunk.data(), in.gcount()), asio::use_awaitable);
    // The receiver says when it has every byte, so that none is lost with the connection.
    uint8_t ack = 0;
    co_await asio::async_read(c, asio::buffer(&ack, 1), asio::use_awaitable);
    co_return ok();
  }());
  rt.stop();
  return r ? 0 : 1;
}

// The receiving end of the bare transfer: the archive into `to`.
void bare_receive(Source& s, tcp::acceptor& acc, const fs::path& to) {
  auto r = async::block_on(s.rt, [&]() -> async::Task<void> {
    auto tls = p2p::make_tls_context(p2p::SecretKey::generate());
    if (!tls) std::abort();
    TlsStream srv(co_await acc.async_accept(asio::use_awaitable), **tls);
    srv.set_verify_mode(asio::ssl::verify_none);
    co_await srv.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    uint64_t total = 0;
    co_await asio::async_read(srv, asio::buffer(&total, sizeof total), asio::use_awaitable);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(256 * 1024);
    for (uint64_t got = 0; got < total;) {
      size_t n = co_await srv.async_read_some(
          asio::buffer(buf.data(), std::min<uint64_t>(buf.size(), total - got)),
          asio::use_awaitable);
      out.write(buf.data(), static_cast<std::streamsize>(n));
      got += n;
    }
    out.close();
    uint8_t ack = 1;
    co_await asio::async_write(srv, asio::buffer(&ack, 1), asio::use_awaitable);
    co_return ok();
  }());
  if (!r) std::abort();
}

double bare_transfer(Source& s) {
  const fs::path dir = s.dir.path / "bare-transfer";
  fs::create_directories(dir);
  tcp::acceptor acc(s.rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto t0 = std::chrono::steady_clock::now();
  Child sender({"--bare-send", s.ctx->get_dbfile().string(), s.ctx->get_blobdir().string(),
                (dir / "out").string(), std::to_string(acc.local_endpoint().port())});
  bare_receive(s, acc, dir / "received.tar");
  sender.succeeded();
  bare_import_from(dir / "received.tar", dir / "in");
  double t = seconds_since(t0);
  fs::remove_all(dir);
  return t;
}

template <class Ours, class Bare>
void compare(benchmark::State& state, Source& s, Ours ours, Bare bare) {
  bare(s);  // once before the clock runs, so that both sides meet the files in the page cache
  bench::OursVsBare times;
  bench::alternate_pairs(
      state, times, [&] { return ours(s); }, [&] { return bare(s); });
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

// The peak resident size since the last reset, in KiB; then reset it to what is resident now.
long peak_kib_and_reset() {
  long kib = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) kib = std::atol(line.c_str() + 6);
  std::ofstream("/proc/self/clear_refs") << "5";
  return kib;
}

// In the child: an account of `files` files, then its export and its import; prints the
// peak resident size of each step in KiB.
int peak(const char* files) {
  ::setenv("AVELIN_BENCH_BACKUP_FILES", files, 1);
  Source& s = source();
  (void)peak_kib_and_reset();
  fs::remove_all(s.dir.path / "ours");
  (void)ours_export(s);
  const long exported = peak_kib_and_reset();
  (void)ours_import(s);
  const long imported = peak_kib_and_reset();
  if (exported <= 0 || imported <= 0) return 1;
  std::printf("%ld %ld\n", exported, imported);
  return 0;
}

void BM_PeakMemory2000Vs200Files(benchmark::State& state) {
  auto measure = [](const char* files) {
    Child child({"--peak", files});
    long exported = 0, imported = 0;
    if (std::sscanf(child.line().c_str(), "%ld %ld", &exported, &imported) != 2) std::abort();
    child.succeeded();
    return std::pair{double(exported), double(imported)};
  };
  std::vector<double> exports, imports;
  for (auto _ : state) {
    // Sides alternate: the small account first in even rounds, the large one in odd.
    const bool small_first = exports.size() % 2 == 0;
    auto a = measure(small_first ? "200" : "2000");
    auto b = measure(small_first ? "2000" : "200");
    auto [small, large] = small_first ? std::pair{a, b} : std::pair{b, a};
    exports.push_back(large.first / small.first);
    imports.push_back(large.second / small.second);
    state.counters["export_peak_kib_200"] = small.first;
    state.counters["export_peak_kib_2000"] = large.first;
    state.counters["import_peak_kib_200"] = small.second;
    state.counters["import_peak_kib_2000"] = large.second;
  }
  auto spread = [&](std::vector<double> v, const std::string& name) {
    std::sort(v.begin(), v.end());
    state.counters[name + "_ratio_min"] = v.front();
    state.counters[name + "_ratio_median"] = v[v.size() / 2];
    state.counters[name + "_ratio_max"] = v.back();
  };
  spread(exports, "export");
  spread(imports, "import");
}
BENCHMARK(BM_PeakMemory2000Vs200Files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--peak" && argc == 3) return peak(argv[2]);
  if (mode == "--provide" && argc == 3) return provide(argv[2]);
  if (mode == "--bare-send" && argc == 6)
    return bare_send(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
