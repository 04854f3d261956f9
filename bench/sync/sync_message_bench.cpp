// The sync message for one large item, built and rendered as the inbox loop does before
// its upload: the item queued, the queue packed into the hidden message of the self chat,
// rendered, signed and encrypted to the own key, and written to the upload queue. Against
// bare signing and encryption of the same body (the items' JSON text) with libs/pgp and
// the core's options for a message to oneself, sides alternating in the same run. Two
// items: a 1 MiB avatar (incompressible bytes, as a photo is) and 5,000 deletions.
// Counters: "ratio" ours over bare (min, median, max), ours_ms and bare_ms per message,
// body_kib and mail_kib, and mail_over_body, the uploaded mail's size over the body's.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "context/context.hpp"
#include "pgp/message.hpp"
#include "sync/sync.hpp"

namespace {

using namespace avelin;

constexpr int kDeletions = 5000;
constexpr size_t kAvatarBytes = 1 << 20;

SyncData large_item(int64_t kind) {
  if (kind == 0) {
    std::mt19937 rng(7);
    std::string bytes(kAvatarBytes, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    return sync_data::Config{Config::Selfavatar, base64::encode(bytes)};
  }
  sync_data::DeleteMessages del;
  for (int i = 0; i < kDeletions; ++i)
    del.msgs.push_back("Mr." + std::to_string(1000000 + i) + ".aB3dE5gH7jK@example.org");
  return del;
}

void BM_SyncMessage(benchmark::State& state) {
  async::Runtime rt{{.worker_threads = 1}};
  rt.start();
  const std::string addr = "me@example.org";
  const KeyPair key = bench::keypair(addr);
  bench::TempAccount acc(addr, key);
  Context& ctx = *acc.ctx;
  if (!ctx.set_config_bool(Config::BccSelf, true)) std::abort();
  const SyncData data = large_item(state.range(0));
  auto text = sync_item_to_json(SyncItem{1700000000, data});
  auto signer = key.secret.unlock("");
  if (!text || !signer) std::abort();
  const std::string body = sync_items_body({*text});
  pgp::EncryptOptions o;  // the core's options for a message to the own key alone
  o.seipd_v2 = true;
  o.compress = true;
  o.signer = &*signer;

  bench::OursVsBare times;
  double mail_size = 0;
  int round = 0;
  for (auto _ : state) {
    auto ours = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      if (!insert_sync_item(ctx, data)) std::abort();
      auto id = async::block_on(rt, flush_sync_items(ctx));
      const double s = bench::seconds_since(t0);
      if (!id || !*id) std::abort();
      auto mime = ctx.sql.query_value<std::string>("SELECT mime FROM imap_send WHERE msg_id=?", {**id});
      if (!mime || !*mime) std::abort();
      mail_size = static_cast<double>((*mime)->size());
      // Uploaded, as far as this device is concerned: the next round starts from the same state.
      if (!ctx.sql.execute("DELETE FROM imap_send") ||
          !ctx.sql.execute("DELETE FROM msgs WHERE id=?", {**id}))
        std::abort();
      return s;
    };
    auto bare = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      auto enc = pgp::encrypt(bench::bytes_of(body), {key.public_key}, o);
      if (!enc) std::abort();
      std::string armored = pgp::armor(pgp::ArmorKind::Message, *enc);
      benchmark::DoNotOptimize(armored);
      return bench::seconds_since(t0);
    };
    double b = 0, w = 0;
    if (round++ % 2) {
      b = bare();
      w = ours();
    } else {
      w = ours();
      b = bare();
    }
    times.add(w, b);
  }
  times.report(state);
  state.counters["body_kib"] = static_cast<double>(body.size()) / 1024;
  state.counters["mail_kib"] = mail_size / 1024;
  state.counters["mail_over_body"] = mail_size / static_cast<double>(body.size());
  rt.stop();
}
BENCHMARK(BM_SyncMessage)
    ->ArgName("deletions")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
