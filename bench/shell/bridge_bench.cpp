// The JSON-RPC bridge of the running program (page → command channel → core → reply on the
// page's channel) against the same requests dispatched in process, in the same run: 100,000
// get_config one after another, and the ids of a chat of 100,000 messages. Both sides hold
// the same account: one chat seeded alike, the bare side's copy opened in this process.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <string>

#include "api_account.hpp"
#include "bench_desktop.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "bench_webkit.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;
namespace json = boost::json;
using namespace avelin;

namespace {

const bool g_display = bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr int kConfigReads = 100'000;
// Reads per page script: each script's answer must come within the control socket's bound.
constexpr int kConfigChunk = 10'000;
constexpr int kMsgs = 100'000;
constexpr uint32_t kChat = 1000;

void seed_chat(const ContextRef& ctx) {
  auto r = ctx->sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(c.execute("INSERT INTO chats (id, type, name) VALUES (?, 120, 'g')", {kChat}));
    for (int i = 0; i < kMsgs; ++i)
      AV_CHECK(c.execute("INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, hidden) "
                         "VALUES (?, 11, 1, ?, 10, 16, 'text', 0)",
                         {kChat, 1'500'000'000 + i * 2000}));
    return ok();
  });
  if (!r) std::abort();
}

// The page's own channel pair and a promise per request, settled by the reply's id (no
// polling). Set up once per page.
const char* kPageRpc = R"js(
  if (!window.__benchRpc) {
    const inv = window.__avelin.invoke;
    const waiting = new Map();
    const events = new window.__avelin.Channel(() => {});
    const ch = new window.__avelin.Channel((m) => {
      const w = waiting.get(m.id);
      if (w) { waiting.delete(m.id); w(m); }
    });
    await inv('set_main_window_channels', { events, jsonrpc: ch });
    let next = 1;
    window.__benchRpc = async (method, params) => {
      const id = next++;
      const reply = new Promise((resolve) => waiting.set(id, resolve));
      await inv('avelin_jsonrpc_request', { message: { jsonrpc: '2.0', id, method, params } });
      const m = await reply;
      if (m.error) throw new Error(method + ': ' + JSON.stringify(m.error));
      return m.result;
    };
  }
)js";

struct Setup {
  bench::ApiAccount bare;
  t::Folders folders = t::Folders::make("bridge-bench");
  std::unique_ptr<t::Program> program;

  Setup() {
    seed_chat(bare.ctx);
    {
      // The program's account, made before it starts so that it finds it.
      auto accounts = Accounts::create_or_open(folders.app_data() / "accounts", true);
      if (!accounts) std::abort();
      auto id = accounts->add_account();
      if (!id || *id != 1) std::abort();
      seed_chat(accounts->get_account(*id));
    }
    program = std::make_unique<t::Program>(folders, std::vector<std::string>{});
    if (!t::frontend_ready(folders, *program)) std::abort();
    t::page_eval(folders, std::string(kPageRpc) + "return true;");
  }

  // Milliseconds the page took for `script` (which ends on a number of items it checks).
  double page_ms(const std::string& script) {
    json::value r = t::page_eval(folders, std::string(kPageRpc) + "const t0 = performance.now();" + script +
                                              "return performance.now() - t0;");
    return r.to_number<double>();
  }

  template <class F>
  double in_process_seconds(F body) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = async::block_on(bare.rt, body(bare.api));
    if (!r || !*r) std::abort();
    return bench::seconds_since(t0);
  }
};

// Destroyed at exit, which ends the program.
Setup& setup() {
  static std::unique_ptr<Setup> s = std::make_unique<Setup>();
  return *s;
}

void BM_GetConfigThroughBridge(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto& s = setup();
  bench::OursVsBare times;
  bench::alternate_pairs(
      state, times,
      [&] {
        double ms = 0;
        for (int done = 0; done < kConfigReads; done += kConfigChunk)
          ms += s.page_ms("for (let i = 0; i < " + std::to_string(kConfigChunk) +
                          "; i++) await window.__benchRpc('get_config', [1, 'displayname']);");
        return ms / 1000;
      },
      [&] {
        return s.in_process_seconds([](std::shared_ptr<api::RpcApi> a) -> async::Task<bool> {
          for (int i = 0; i < kConfigReads; ++i) {
            auto o = co_await api::dispatch_request(*a, "get_config", std::string(R"([1,"displayname"])"));
            if (!o) co_return false;
            benchmark::DoNotOptimize(o);
          }
          co_return true;
        });
      });
  times.report(state);
}
BENCHMARK(BM_GetConfigThroughBridge)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageListThroughBridge(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto& s = setup();
  const std::string params = "[1," + std::to_string(kChat) + ",false,false]";
  bench::OursVsBare times;
  bench::alternate_pairs(
      state, times,
      [&] {
        return s.page_ms("const ids = await window.__benchRpc('get_message_ids', " + params +
                         "); if (ids.length !== " + std::to_string(kMsgs) + ") throw new Error('short ' + ids.length);") /
               1000;
      },
      [&] {
        return s.in_process_seconds([params](std::shared_ptr<api::RpcApi> a) -> async::Task<bool> {
          auto o = co_await api::dispatch_request(*a, "get_message_ids", params);
          co_return o && o->is_array() && o->as_array().size() == size_t(kMsgs);
        });
      });
  times.report(state);
}
BENCHMARK(BM_MessageListThroughBridge)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
