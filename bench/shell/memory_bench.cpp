// What the running program gives back: its process tree's proportional set size (PSS, from
// /proc/*/smaps_rollup) after work that passes many messages through it, against the same
// program started again on the same data, or against where it started.
//  - Arrivals: 10,000 mails through the loopback Postfix and Dovecot into the open chat; the
//    tree once they are shown against a restart that opens the same chat. Aim: at most 1.3.
//  - Openings: a chat of 100,000 messages (written straight into the database) opened 30
//    times, another chat in between; the main process's growth an opening after the first.
//    Aim: under 1 MiB.
//  - Scrolling: up through 2,500 messages of a chat of 3,000, a page a frame, then stopping;
//    the web process 30 s later against where it started. Aim: at most 1.5.
// Run under tests/desktop-env.sh (it starts one itself without a display).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.hpp"
#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "seeded_chat.hpp"
#include "loopback/loopback.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;
namespace json = boost::json;
namespace seeded = avelin::bench::seeded;

namespace shell_memory_bench {
using namespace avelin;

const bool g_display = bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr double kMiB = 1024.0 * 1024.0;

// PSS of one process in bytes (0 when it is gone).
double memory_pss(int pid) {
  std::string text = t::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  auto at = text.find("\nPss:");
  if (at == std::string::npos) return 0;
  return std::strtod(text.c_str() + at + 5, nullptr) * 1024.0;
}

double memory_tree_pss(int root) {
  double sum = memory_pss(root);
  for (int pid : t::descendants(root)) sum += memory_pss(pid);
  return sum;
}

// The engine's web process under the program: the one whose name says so (the kernel keeps
// fifteen letters of it).
int memory_web_pid(int root) {
  for (int pid : t::descendants(root))
    if (t::read_file("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProces")) return pid;
  return -1;
}

void memory_load_average(benchmark::State& state) {
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
}

// What settles after the last change before a reading: the page's last renders, the engine's
// and the allocator's deferred frees.
constexpr auto kSettle = std::chrono::seconds(15);

// ---- arrivals ----------------------------------------------------------------------------
constexpr int kArrivals = 10'000;

void BM_ArrivalsAgainstRestart(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto servers = bench::mail_servers(state);
  if (!servers) return;
  std::vector<double> ratios, after_mib, restart_mib, later_mib;
  // The tree's two large parts apart: the program's process and the engine's web process.
  std::vector<double> main_after_mib, main_restart_mib, web_after_mib, web_restart_mib;
  int round = 0;
  for (auto _ : state) {
    const std::string tag = "mem" + std::to_string(round++);
    // 10,000 mails are more than the servers' default quota of 10 MB holds.
    auto user = servers->add_user(tag + "a", std::nullopt, "400M");
    auto peer = servers->add_user(tag + "b");
    if (!user || !peer) return state.SkipWithError("no users");
    auto folders = t::Folders::make("memory-bench-arrivals");
    auto db = seeded::account(state, folders, *servers, *user);
    if (!db) return;
    loopback::Sender sender(peer->address, user->address);
    std::optional<t::Program> program;
    program.emplace(folders, std::vector<std::string>{});
    if (!t::frontend_ready(folders, *program)) return state.SkipWithError("the program did not start");
    // The first mail brings the peer's key, the second makes the chat with it; that chat is
    // opened, and the rest arrive while it is open.
    auto intro = sender.write("hello");
    auto first = sender.write("arrival 0");
    // Only mail after the inbox's first look is fetched as new.
    if (!t::eventually([&] { return seeded::db_value(*db, "SELECT COUNT(*) FROM imap_sync WHERE uid_next>0").value_or(0) > 0; }))
      return state.SkipWithError("the inbox was not looked at");
    if (!loopback::inject(*servers, peer->address, user->address, {intro.mail, first.mail}))
      return state.SkipWithError("the first mail was not taken");
    const std::string chat_of = "SELECT chat_id FROM msgs WHERE rfc724_mid='" + first.rfc724_mid + "'";
    if (!t::eventually([&] { return seeded::db_value(*db, chat_of).has_value(); }))
      return state.SkipWithError("the first mail was not received");
    const int64_t chat = *seeded::db_value(*db, chat_of);
    const auto last_of = [&] { return seeded::db_value(*db, "SELECT MAX(id) FROM msgs WHERE chat_id=" + std::to_string(chat)).value_or(0); };
    if (!seeded::open_chat(folders, chat, last_of())) return state.SkipWithError("the chat did not open");
    std::vector<std::string> mails;
    for (int i = 1; i <= kArrivals; ++i) mails.push_back(sender.write("arrival " + std::to_string(i) + ", with some words about the day").mail);
    if (!loopback::inject(*servers, peer->address, user->address, mails)) return state.SkipWithError("the mails were not taken");
    const std::string count = "SELECT COUNT(*) FROM msgs WHERE chat_id=" + std::to_string(chat);
    if (!t::eventually([&] { return seeded::db_value(*db, count).value_or(0) >= kArrivals + 1; }, std::chrono::seconds(900)))
      return state.SkipWithError("the mails were not all received");
    const int64_t last = last_of();
    if (!seeded::page_until(folders, seeded::list_holds(chat, last), std::chrono::seconds(600)))
      return state.SkipWithError("the last arrival did not come in the list");
    std::this_thread::sleep_for(kSettle);
    const double after = memory_tree_pss(program->pid());
    main_after_mib.push_back(memory_pss(program->pid()) / kMiB);
    web_after_mib.push_back(memory_pss(memory_web_pid(program->pid())) / kMiB);
    std::this_thread::sleep_for(std::chrono::seconds(45));
    const double later = memory_tree_pss(program->pid());
    program->signal(SIGTERM);
    program->wait();
    program.reset();
    program.emplace(folders, std::vector<std::string>{});
    if (!t::frontend_ready(folders, *program)) return state.SkipWithError("the program did not start again");
    if (!seeded::open_chat(folders, chat, last)) return state.SkipWithError("the chat did not open again");
    std::this_thread::sleep_for(kSettle);
    const double restart = memory_tree_pss(program->pid());
    main_restart_mib.push_back(memory_pss(program->pid()) / kMiB);
    web_restart_mib.push_back(memory_pss(memory_web_pid(program->pid())) / kMiB);
    ratios.push_back(after / restart);
    after_mib.push_back(after / kMiB);
    later_mib.push_back(later / kMiB);
    restart_mib.push_back(restart / kMiB);
  }
  bench::ratio_counters(state, ratios);
  bench::spread_counters(state, "after_mib", after_mib);
  bench::spread_counters(state, "minute_later_mib", later_mib);
  bench::spread_counters(state, "restart_mib", restart_mib);
  bench::spread_counters(state, "main_after_mib", main_after_mib);
  bench::spread_counters(state, "main_restart_mib", main_restart_mib);
  bench::spread_counters(state, "web_after_mib", web_after_mib);
  bench::spread_counters(state, "web_restart_mib", web_restart_mib);
  memory_load_average(state);
  state.SetLabel("tree PSS after 10,000 arrivals in the open chat / after a restart opening it");
}
BENCHMARK(BM_ArrivalsAgainstRestart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a chat written straight into the database -------------------------------------------
constexpr int kOpenings = 30;

void BM_OpeningsOfALongChat(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto servers = bench::mail_servers(state);
  if (!servers) return;
  std::vector<double> per_opening, growth_total, first_mib;
  int round = 0;
  for (auto _ : state) {
    auto folders = t::Folders::make("memory-bench-openings");
    auto chats = seeded::chats(state, folders, *servers, "open" + std::to_string(round++), 100'000);
    if (!chats) return;
    const int64_t big_last = seeded::last_of(folders, chats->first).value_or(0);
    const int64_t small_last = seeded::last_of(folders, chats->second).value_or(0);
    t::Program program(folders, {});
    if (!t::frontend_ready(folders, program)) return state.SkipWithError("the program did not start");
    std::vector<double> main_pss;
    for (int i = 0; i < kOpenings; ++i) {
      if (!seeded::open_chat(folders, chats->first, big_last) || !seeded::open_chat(folders, chats->second, small_last))
        return state.SkipWithError("a chat did not open");
      // Past the heap trim that follows the last large reply.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      main_pss.push_back(memory_pss(program.pid()));
    }
    for (size_t i = 2; i < main_pss.size(); ++i) per_opening.push_back((main_pss[i] - main_pss[i - 1]) / kMiB);
    // The least-squares slope over the openings after the first: one reading taken while
    // the allocator still held a reply's memory moves it little.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 1; i < main_pss.size(); ++i) {
      const double x = double(i), y = main_pss[i] / kMiB;
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    growth_total.push_back((n * sxy - sx * sy) / (n * sxx - sx * sx));
    first_mib.push_back(main_pss.front() / kMiB);
  }
  bench::spread_counters(state, "step_mib", per_opening);
  bench::spread_counters(state, "growth_per_opening_mib", growth_total);
  bench::spread_counters(state, "main_after_first_mib", first_mib);
  memory_load_average(state);
  state.SetLabel("main process PSS growth per opening of a 100,000-message chat, after the second");
}
BENCHMARK(BM_OpeningsOfALongChat)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kScrolled = 2'500;

// Scrolls the open list to its top in every frame for up to `frames` frames; how many message
// bubbles the page has shown so far.
const char* kScrollFrames = R"js(
  window.__seenBubbles ??= new Set();
  const list = document.getElementById('message-list');
  for (let i = 0; i < 300 && window.__seenBubbles.size < %d; i++) {
    await new Promise(r => requestAnimationFrame(r));
    for (const e of list.querySelectorAll('.message-wrapper')) window.__seenBubbles.add(e.id);
    list.scrollTop = 0;
  }
  return window.__seenBubbles.size;
)js";

void BM_ScrollingBack(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto servers = bench::mail_servers(state);
  if (!servers) return;
  std::vector<double> ratios, start_mib, peak_mib, end_mib;
  int round = 0;
  for (auto _ : state) {
    auto folders = t::Folders::make("memory-bench-scroll");
    auto chats = seeded::chats(state, folders, *servers, "scroll" + std::to_string(round++), 3'000);
    if (!chats) return;
    t::Program program(folders, {});
    if (!t::frontend_ready(folders, program)) return state.SkipWithError("the program did not start");
    if (!seeded::open_chat(folders, chats->first, seeded::last_of(folders, chats->first).value_or(0)))
      return state.SkipWithError("the chat did not open");
    std::this_thread::sleep_for(kSettle);
    const int web = memory_web_pid(program.pid());
    if (web < 0) return state.SkipWithError("no web process");
    const double start = memory_pss(web);
    double peak = start;
    char script[1024];
    std::snprintf(script, sizeof script, kScrollFrames, kScrolled);
    int64_t seen = 0;
    for (int chunk = 0; chunk < 40 && seen < kScrolled; ++chunk) {
      seen = t::page_eval(folders, script).to_number<int64_t>();
      peak = std::max(peak, memory_pss(web));
    }
    if (seen < kScrolled) return state.SkipWithError("the list did not scroll through 2,500 messages");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double end = memory_pss(web);
    ratios.push_back(end / start);
    start_mib.push_back(start / kMiB);
    peak_mib.push_back(peak / kMiB);
    end_mib.push_back(end / kMiB);
  }
  bench::ratio_counters(state, ratios);
  bench::spread_counters(state, "start_mib", start_mib);
  bench::spread_counters(state, "peak_mib", peak_mib);
  bench::spread_counters(state, "after_30s_mib", end_mib);
  memory_load_average(state);
  state.SetLabel("web process PSS 30 s after scrolling through 2,500 messages / before");
}
BENCHMARK(BM_ScrollingBack)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace shell_memory_bench
