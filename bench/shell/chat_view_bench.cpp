// The open chat's list in the running program (WebKitGTK, the real core), on a chat of
// 100,000 messages written straight into the database:
//  - Opening: a click on the chat's row to the first frame painted after the list shows its
//    newest message, by the page's own clock; another chat in between. Aim: at most 80 ms
//    median. Beside it the same opening of a chat of 20 messages, which renders as many
//    bubbles, as the ratio.
//  - Scrolling: up through the list by 240 px a frame, each frame's time (between the
//    starts of consecutive frames), against a static copy of the same bubbles (the list's
//    nodes as they stand, without the page's scripts or data behind them) scrolled alike in
//    the same place of the same page. The ratio of the 95th percentiles; aim: at most 1.5.
// Run under tests/desktop-env.sh (it starts one itself without a display).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.hpp"
#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "seeded_chat.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;
namespace seeded = avelin::bench::seeded;

namespace shell_chat_view_bench {
using namespace avelin;

const bool g_chat_view_display = bench::in_desktop(AVELIN_DESKTOP_ENV);

void chat_view_load_average(benchmark::State& state) {
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
}

double chat_view_percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void chat_view_spread(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
  bench::spread_counters(state, name, v);
  state.counters[name + "_p95"] = chat_view_percentile(v, 0.95);
}

// A click on the chat's row; milliseconds until the frame after the one that first shows
// message `last` in the chat's loaded list has begun, which follows that one's paint (the
// message port's task runs after the frame's rendering).
const char* kChatViewOpen = R"js(
  const row = document.querySelector('.chat-list-item[data-chat-id="%lld"]');
  if (!row) return -1;
  const shown = () => !!document.querySelector('.message-list-slot[data-chat-id="%lld"] #message-list[data-loaded="true"] li[id="%lld"]');
  const afterPaint = () => new Promise(resolve => requestAnimationFrame(() => {
    const port = new MessageChannel();
    port.port1.onmessage = resolve;
    port.port2.postMessage(0);
  }));
  const t0 = performance.now();
  row.click();
  await new Promise(resolve => {
    if (shown()) return resolve();
    const watch = new MutationObserver(() => { if (shown()) { watch.disconnect(); resolve(); } });
    watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-loaded'] });
  });
  await afterPaint();
  return performance.now() - t0;
)js";

// Scrolls `target` (the open list, or its static copy) up by 240 px in each of %d frames,
// turning at either end; the times between frames' starts, in ms.
const char* kChatViewScroll = R"js(
  const target = %s;
  const frame = () => new Promise(resolve => requestAnimationFrame(resolve));
  const times = [];
  let step = -240;
  let last = await frame();
  for (let i = 0; i < %d; i++) {
    if (target.scrollTop + step < 0 || target.scrollTop + step > target.scrollHeight - target.clientHeight) step = -step;
    target.scrollTop += step;
    const now = await frame();
    times.push(now - last);
    last = now;
  }
  return times;
)js";

// The list's nodes as they stand, copied into its place while it is hidden; the copy is taken
// down by kChatViewStaticEnd.
const char* kChatViewStaticCopy = R"js(
  const list = document.getElementById('message-list');
  const copy = list.cloneNode(true);
  copy.id = 'chat-view-static-copy';
  copy.removeAttribute('data-testid');
  for (const e of copy.querySelectorAll('[id]')) e.removeAttribute('id');
  copy.scrollTop = 0;
  list.style.display = 'none';
  list.after(copy);
  copy.scrollTop = copy.scrollHeight;
  await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return copy.querySelectorAll('li').length;
)js";
const char* kChatViewStaticEnd = R"js(
  document.getElementById('chat-view-static-copy')?.remove();
  document.getElementById('message-list').style.display = '';
  return true;
)js";

struct ChatViewRun {
  std::optional<t::Folders> folders;
  std::optional<t::Program> program;
  int64_t big = 0, small = 0, big_last = 0, small_last = 0;
};

// The program started on an account with a chat of `n` messages and one of 20.
bool chat_view_start(benchmark::State& state, mailserver::MailServer& servers, ChatViewRun& run, const std::string& tag, int n) {
  run.folders = t::Folders::make("chat-view-bench");
  auto chats = seeded::chats(state, *run.folders, servers, tag, n);
  if (!chats) return false;
  run.big = chats->first, run.small = chats->second;
  run.big_last = seeded::last_of(*run.folders, run.big).value_or(0);
  run.small_last = seeded::last_of(*run.folders, run.small).value_or(0);
  run.program.emplace(*run.folders, std::vector<std::string>{});
  if (!t::frontend_ready(*run.folders, *run.program)) return state.SkipWithError("the program did not start"), false;
  return true;
}

double chat_view_open_ms(const ChatViewRun& run, int64_t chat, int64_t last) {
  char script[2048];
  std::snprintf(script, sizeof script, kChatViewOpen, (long long)chat, (long long)chat, (long long)last);
  return t::page_eval(*run.folders, script).to_number<double>();
}

// Until the page's work after an opening (the chat's marking, its draft, the composer) is done.
void chat_view_settle(const ChatViewRun& run) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  t::page_eval(*run.folders, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
}

constexpr int kChatViewOpenings = 30;

void BM_ChatViewOpening(benchmark::State& state) {
  if (!g_chat_view_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto servers = bench::mail_servers(state);
  if (!servers) return;
  std::vector<double> big_ms, small_ms, ratios;
  int round = 0;
  for (auto _ : state) {
    ChatViewRun run;
    if (!chat_view_start(state, *servers, run, "open" + std::to_string(round++), 100'000)) return;
    // The first opening of each reads the database cold; those are not counted.
    if (!seeded::open_chat(*run.folders, run.big, run.big_last) || !seeded::open_chat(*run.folders, run.small, run.small_last))
      return state.SkipWithError("a chat did not open");
    chat_view_settle(run);
    for (int i = 0; i < kChatViewOpenings; ++i) {
      const double big = chat_view_open_ms(run, run.big, run.big_last);
      chat_view_settle(run);
      const double small = chat_view_open_ms(run, run.small, run.small_last);
      chat_view_settle(run);
      if (big < 0 || small < 0) return state.SkipWithError("a chat's row was not there");
      big_ms.push_back(big);
      small_ms.push_back(small);
      ratios.push_back(big / small);
    }
  }
  chat_view_spread(state, "open_100k_ms", big_ms);
  chat_view_spread(state, "open_20_ms", small_ms);
  bench::ratio_counters(state, ratios);
  chat_view_load_average(state);
  state.SetLabel("click to painted list, 100,000-message chat / 20-message chat");
}
BENCHMARK(BM_ChatViewOpening)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<double> chat_view_numbers(const boost::json::value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(e.to_number<double>());
  return out;
}

constexpr int kChatViewFrames = 240;
constexpr int kChatViewScrollRounds = 5;

void BM_ChatViewScrolling(benchmark::State& state) {
  if (!g_chat_view_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto servers = bench::mail_servers(state);
  if (!servers) return;
  std::vector<double> ratios, live_p95, static_p95, live_median, copied_items;
  int round = 0;
  char script[2048];
  for (auto _ : state) {
    ChatViewRun run;
    if (!chat_view_start(state, *servers, run, "scroll" + std::to_string(round++), 100'000)) return;
    for (int r = 0; r < kChatViewScrollRounds; ++r) {
      // Fresh at the newest message each time.
      if (!seeded::open_chat(*run.folders, run.small, run.small_last) || !seeded::open_chat(*run.folders, run.big, run.big_last))
        return state.SkipWithError("a chat did not open");
      chat_view_settle(run);
      std::snprintf(script, sizeof script, kChatViewScroll, "document.getElementById('message-list')", kChatViewFrames);
      const std::vector<double> live = chat_view_numbers(t::page_eval(*run.folders, script));
      chat_view_settle(run);
      copied_items.push_back(t::page_eval(*run.folders, kChatViewStaticCopy).to_number<double>());
      std::snprintf(script, sizeof script, kChatViewScroll, "document.getElementById('chat-view-static-copy')", kChatViewFrames);
      const std::vector<double> copy = chat_view_numbers(t::page_eval(*run.folders, script));
      t::page_eval(*run.folders, kChatViewStaticEnd);
      const double lp = chat_view_percentile(live, 0.95), sp = chat_view_percentile(copy, 0.95);
      ratios.push_back(lp / sp);
      live_p95.push_back(lp);
      static_p95.push_back(sp);
      live_median.push_back(chat_view_percentile(live, 0.5));
    }
  }
  bench::ratio_counters(state, ratios);
  bench::spread_counters(state, "live_p95_ms", live_p95);
  bench::spread_counters(state, "static_p95_ms", static_p95);
  bench::spread_counters(state, "live_median_ms", live_median);
  bench::spread_counters(state, "copied_items", copied_items);
  chat_view_load_average(state);
  state.SetLabel("p95 frame time scrolling 240 px a frame, the list / a static copy of its bubbles");
}
BENCHMARK(BM_ChatViewScrolling)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace shell_chat_view_bench
