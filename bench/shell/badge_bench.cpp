// update_badge over 5 accounts holding 10,000 fresh messages between them (the accounts
// lock, each account's "is_muted", its fresh messages, the tray's image) against the bare
// count: the same selection as one COUNT per account's database through the SQLite C API,
// alternating in one run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "accounts/accounts.hpp"
#include "api/helpers.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "context/context.hpp"
#include "state/avelin.hpp"
#include "state/secret_keys.hpp"
#include "state/shell_state.hpp"
#include "state/tray_manager.hpp"
#include "webview/plugins/settings_store.hpp"

namespace shell_badge_bench {

using namespace avelin;
namespace sh = avelin::shell;

constexpr int kAccounts = 5;
// Each account also gets as many seen messages, so the five databases hold 20,000 rows, of which
// 10,000 count.
constexpr int kFreshPerAccount = 2'000;

// The selection of the fresh messages, counted.
constexpr const char* kBareCount =
    "SELECT COUNT(*) FROM msgs m LEFT JOIN contacts ct ON m.from_id=ct.id LEFT JOIN chats c ON m.chat_id=c.id "
    "WHERE m.state=10 AND m.hidden=0 AND m.chat_id>9 AND ct.blocked=0 AND c.blocked=0 "
    "AND NOT(c.muted_until=-1 OR c.muted_until>?)";

// Members are destroyed in reverse order, so the app state goes before the shell state and runtime
// it was built on, and the folder goes last.
struct Setup {
  bench::TempDir dir;
  async::Runtime runtime{{.worker_threads = 2}};
  sh::ShellState state;
  std::unique_ptr<sh::AvelinAppState> avelin;
  std::vector<std::filesystem::path> dbfiles;
  bool ready = false;

  // Any failed step returns early and leaves `ready` false, which the benchmark checks before it
  // uses the rest. The runtime must be started and the paths and config set before the app state
  // is created from them.
  Setup() {
    runtime.start();
    state.runtime = &runtime;
    state.paths.data_dir = dir.path;
    state.paths.accounts_dir = dir.path / "accounts";
    auto store = webview::SettingsStore::open(dir.path / "config.json");
    if (!store) return;
    state.config = *store;
    state.config->set("syncAllAccounts", boost::json::value(false));
    auto made = async::block_on(runtime, sh::AvelinAppState::create(state, sh::SecretServiceKeys().available()));
    if (!made) return;
    avelin = std::move(*made);
    // Only a raw pointer; the unique_ptr above keeps ownership.
    state.avelin = avelin.get();
    auto& accounts = state.avelin->api()->accounts();
    for (int a = 0; a < kAccounts; ++a) {
      auto id = accounts.add_account();
      if (!id) return;
      auto ctx = accounts.get_account(*id);
      if (!ctx || !fill(*ctx, a)) return;
      dbfiles.push_back(ctx->get_dbfile());
    }
    ready = true;
  }

  // Fresh messages from ten contacts in ten chats, and as many already seen.
  static bool fill(Context& ctx, int a) {
    // One transaction covers all 4,020 inserts, which spares a commit per row.
    auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
      // Ids run from 10 to 19 because the bare count takes only chats above 9.
      for (int i = 0; i < 10; ++i) {
        AV_CHECK(c.execute("INSERT INTO contacts (id, name, addr) VALUES (?, 'c', ?)",
                           {10 + i, "c" + std::to_string(i) + "@x.org"}));
        AV_CHECK(c.execute("INSERT INTO chats (id, type, name, created_timestamp) VALUES (?, 100, 'c', 1)", {10 + i}));
      }
      // The parity of m picks both state and chat: m = 12 is a fresh message (state 10) in chat
      // 12, m = 13 a seen one (state 16) in chat 13. The 2,000 fresh ones thus lie in the five
      // even-numbered chats, 400 in each.
      for (int m = 0; m < 2 * kFreshPerAccount; ++m)
        AV_CHECK(c.execute(
            "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
            "VALUES (?, ?, ?, 1, ?, 10, ?, 'a message')",
            {std::to_string(a) + "." + std::to_string(m) + "@x", 10 + m % 10, 10 + m % 10,
             int64_t(1'700'000'000) + m, m % 2 == 0 ? 10 : 16}));
      return ok();
    });
    // Runs only if the rows were committed, and gives SQLite's query planner statistics on them.
    return r && ctx.sql.execute("ANALYZE");
  }
};

void BM_UpdateBadgeVsBareCount(benchmark::State& state) {
  // Static, so the accounts are built once, outside the timed loop, even if the function is called
  // again.
  static Setup s;
  if (!s.ready) {
    state.SkipWithError("the accounts could not be set up");
    return;
  }
  // Connections are opened and statements prepared ahead of the loop, so the bare time covers only
  // running the counts.
  std::vector<std::unique_ptr<bench::BareSqlite>> raw;
  std::vector<sqlite3_stmt*> counts;
  for (const auto& f : s.dbfiles) {
    raw.push_back(std::make_unique<bench::BareSqlite>(f));
    counts.push_back(raw.back()->prepare(kBareCount));
  }
  bench::OursVsBare times;
  for (auto _ : state) {
    double a = bench::seconds_of([&] {
      auto r = async::block_on(s.runtime, sh::update_badge(sh::tray_manager(), s.state));
      if (!r) std::abort();
    });
    uint64_t total = 0;
    double b = bench::seconds_of([&] {
      for (auto* st : counts) {
        // The previous iteration stopped on the result row, and SQLite refuses new bindings until
        // the statement is reset.
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, static_cast<int64_t>(std::time(nullptr)));
        // A COUNT without GROUP BY yields exactly one row even when nothing matches, so any other
        // result is an error.
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        total += static_cast<uint64_t>(sqlite3_column_int64(st, 0));
      }
    });
    // Checks the bare side against the seeded 5 × 2,000 = 10,000, so a selection that matched
    // other rows cannot pass as a baseline.
    if (total != uint64_t(kAccounts) * kFreshPerAccount) std::abort();
    times.add(a, b);
  }
  // Must come while `raw` still holds the connections these statements belong to.
  for (auto* st : counts) sqlite3_finalize(st);
  times.report(state);
}
BENCHMARK(BM_UpdateBadgeVsBareCount)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace shell_badge_bench
