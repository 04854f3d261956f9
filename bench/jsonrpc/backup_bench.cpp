// A backup of a 1 GiB account (1,024 blob files of 1 MiB and a database of 20,000 messages)
// written by the API's export_backup through the dispatcher against the core's export
// called directly, in the same iteration, the order alternated. The account and its
// archives live in memory (/dev/shm where there is one): what is compared is the work of
// the two sides, not the disk's moods, and a busy machine's disk is not filled. Each
// archive is removed when it is timed, so one account and one archive exist at a time. The
// counters give the ratio (ours / bare) as min, median and max.
#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "api_account.hpp"
#include "bench_sql.hpp"
#include "imex/imex.hpp"

namespace jsonrpc_backup_bench {

using namespace avelin;
namespace fs = std::filesystem;
using bench::seconds_since;

constexpr int kBlobs = 1024;
constexpr size_t kBlobSize = size_t(1) << 20;
constexpr int kMsgs = 20'000;

fs::path memory_or_temp() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

struct Account : bench::ApiAccount {
  fs::path out;  // where each archive is written and removed again

  Account() : ApiAccount(memory_or_temp()) {
    if (!save_self_keypair(*ctx, bench::keypair("me@example.org"))) std::abort();
    auto r = ctx->sql.transaction([&](Connection& c) -> Result<void> {
      AV_CHECK(c.execute("INSERT INTO chats (id, type, name, created_timestamp) VALUES (10, 100, 'chat', 1)"));
      for (int m = 0; m < kMsgs; ++m)
        AV_CHECK(c.execute("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
                           "VALUES (?, 10, 1, 1, ?, 10, 26, ?)",
                           {std::to_string(m) + "@x.org", 1'600'000'000 + m,
                            "message number " + std::to_string(m) + " with some words in it"}));
      return ok();
    });
    if (!r) std::abort();
    // Random bytes, each file its own first bytes, so that no file repeats another.
    std::string bytes(kBlobSize, '\0');
    std::mt19937_64 rng(1);
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    const fs::path blobs = ctx->get_blobdir();
    for (int f = 0; f < kBlobs; ++f) {
      std::memcpy(bytes.data(), &f, sizeof f);
      std::ofstream(blobs / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << bytes;
    }
    out = dir.path / "out";
  }

  // The archive written into `out` must be there and of the account's size; it goes again.
  void check_and_remove() {
    uintmax_t size = 0;
    int files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      size += e.file_size();
      ++files;
    }
    if (files != 1 || size < uintmax_t(kBlobs) * kBlobSize) std::abort();
    fs::remove_all(out);
  }
};

double ours(Account& a) {
  boost::json::value path(a.out.string());
  const std::string params = "[1, " + boost::json::serialize(path) + ", null]";
  auto t0 = std::chrono::steady_clock::now();
  api::Outcome o = a.request("export_backup", params);
  double s = seconds_since(t0);
  if (!o->is_null()) std::abort();
  a.check_and_remove();
  return s;
}

double bare(Account& a) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = async::block_on(a.rt, imex(*a.ctx, ImexMode::ExportBackup, a.out, std::nullopt));
  double s = seconds_since(t0);
  if (!r) std::abort();
  a.check_and_remove();
  return s;
}

void BM_ExportBackupVsCoreExport(benchmark::State& state) {
  Account a;
  bare(a);  // once before the clock runs, so that both sides meet the files in the page cache
  bench::OursVsBare times;
  bench::alternate_pairs(state, times, [&] { return ours(a); }, [&] { return bare(a); });
  times.report(state);
}
BENCHMARK(BM_ExportBackupVsCoreExport)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace jsonrpc_backup_bench
