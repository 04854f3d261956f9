// A change on one device until the user's other device has applied it, both in IDLE on the
// loopback Dovecot and Postfix (needs root for the servers): the first device sets the
// display name, which queues a sync item and wakes its inbox loop; the loop packs it into
// the hidden sync message, renders and uploads it with APPEND; the second device's loop
// hears of it in IDLE, fetches it and applies the item. The peer in the same run, rounds
// alternating: the same kind of sync message, rendered beforehand by a third copy of the
// account (untimed), appended as it is by Python's imaplib (bare_append.py) to the folder
// the device appends to, until the second device has applied it. Counters over 50 rounds a side (min, median, max): "ratio" ours
// over bare, round by round, both latencies in milliseconds, and bare_append_ms, the time
// until the server answered the bare APPEND.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <boost/json.hpp>

#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"
#include "peer_process.hpp"
#include "sync/sync.hpp"
#include "test_support/test_context.hpp"

namespace {

using namespace avelin;
using avelin::testing::test_runtime;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 50;
constexpr auto kGiveUp = std::chrono::seconds(30);

// Looks every millisecond, the same for both sides.
bool poll_until(const std::function<bool()>& cond) {
  for (const auto end = Clock::now() + kGiveUp; !cond();) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<std::string> displayname(const Context& ctx) {
  return ctx.get_config(Config::Displayname).value_or(std::nullopt);
}

void BM_SyncLatency(benchmark::State& state) {
  auto s = bench::mail_servers(state);
  if (!s) return;
  auto user = s->add_user("syncbench");
  if (!user) {
    state.SkipWithError("no user");
    return;
  }
  const KeyPair key = bench::keypair(user->address);
  // a: the device the user changes; a2: the other device; renderer: the bare side's copy
  // of the account that only builds its sync messages, never connects.
  bench::TempAccount a(user->address, key), a2(user->address, key), renderer(user->address, key);
  for (auto* acc : {&a, &a2, &renderer}) {
    Context& c = *acc->ctx;
    if (!loopback::configure(c, s->host, s->ports.imap, s->ports.smtp_plain, *user) ||
        !c.set_config(Config::MvboxMove, "0") || !c.set_config_bool(Config::BccSelf, true)) {
      state.SkipWithError("an account could not be set up");
      return;
    }
  }
  for (auto* acc : {&a, &a2}) (void)async::block_on(test_runtime(), acc->ctx->start_io());
  struct StopIo {  // on every way out, before the accounts go
    std::vector<Context*> devices;
    ~StopIo() {
      for (auto* d : devices) (void)async::block_on(test_runtime(), d->stop_io());
    }
  } stop_io{{a.ctx.get(), a2.ctx.get()}};
  auto both_idle = [&] {
    return poll_until([&] {
      return loopback::imap_loops_idle(*a.ctx) && loopback::imap_loops_idle(*a2.ctx) &&
             loopback::inbox_seen(*a.ctx).value_or(false) &&
             loopback::inbox_seen(*a2.ctx).value_or(false);
    });
  };
  if (!both_idle()) {
    state.SkipWithError("the inbox loops did not reach IDLE within 30 s");
    return;
  }
  // The bare side appends where the device's own loop appends its sync messages: the move
  // folder, which both devices watch, once their loops have found it.
  auto primary = load_configured_transport(*a.ctx);
  auto folder = primary && *primary
                    ? a.ctx->get_transport_config((*primary)->id, Config::ConfiguredMvboxFolder)
                    : Result<std::optional<std::string>>(std::nullopt);
  if (!folder || !*folder) {
    state.SkipWithError("no move folder was found");
    return;
  }
  bench::TempDir mails;
  auto peer = bench::PeerProcess::start({"python3", AVELIN_BARE_APPEND_SCRIPT});
  const boost::json::object cfg{{"host", s->host},      {"port", s->ports.imap},
                                {"login", user->login}, {"password", user->password},
                                {"folder", **folder}};
  if (!peer || !peer->send_line(boost::json::serialize(cfg)) || peer->read_line() != "ready") {
    state.SkipWithError("the bare imaplib peer did not start");
    return;
  }

  std::vector<double> ours_ms, bare_ms, append_ms, ratios;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string ours_name = "ours " + std::to_string(i), bare_name = "bare " + std::to_string(i);
      // The bare side's mail, rendered by the account's own builder before its round.
      if (!renderer.ctx->set_config(Config::Displayname, bare_name)) std::abort();
      auto flushed = async::block_on(test_runtime(), flush_sync_items(*renderer.ctx));
      if (!flushed || !*flushed) std::abort();
      auto mime = renderer.ctx->sql.query_value<std::string>("SELECT mime FROM imap_send WHERE msg_id=?",
                                                             {**flushed});
      if (!mime || !*mime || !renderer.ctx->sql.execute("DELETE FROM imap_send")) std::abort();
      const auto file = mails.path / ("sync" + std::to_string(i) + ".eml");
      std::ofstream(file, std::ios::binary) << **mime;

      std::optional<double> ours, bare;
      auto run_ours = [&] {
        if (!both_idle()) return;
        const auto t0 = Clock::now();
        if (!a.ctx->set_config(Config::Displayname, ours_name)) return;
        if (poll_until([&] { return displayname(*a2.ctx) == ours_name; }))
          ours = bench::seconds_since(t0) * 1000;
      };
      auto run_bare = [&] {
        if (!both_idle()) return;
        const auto t0 = Clock::now();
        // The second device cannot see the mail before the server has taken it: waiting
        // for the peer's answer first costs the bare side nothing.
        if (!peer->send_line(file.string()) || peer->read_line() != "ok") return;
        append_ms.push_back(bench::seconds_since(t0) * 1000);
        if (poll_until([&] { return displayname(*a2.ctx) == bare_name; }))
          bare = bench::seconds_since(t0) * 1000;
      };
      if (i % 2) {
        run_bare();
        run_ours();
      } else {
        run_ours();
        run_bare();
      }
      if (!ours || !bare) {
        state.SkipWithError("a change did not reach the other device within 30 s");
        break;
      }
      ours_ms.push_back(*ours);
      bare_ms.push_back(*bare);
      ratios.push_back(*ours / *bare);
    }
    if (!ours_ms.empty()) {
      auto sorted = ours_ms;
      std::sort(sorted.begin(), sorted.end());
      state.SetIterationTime(sorted[sorted.size() / 2] / 1000);
    }
  }
  bench::ratio_counters(state, ratios);
  bench::spread_counters(state, "ours_ms", ours_ms);
  bench::spread_counters(state, "bare_ms", bare_ms);
  bench::spread_counters(state, "bare_append_ms", append_ms);
}
BENCHMARK(BM_SyncLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
