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
#include <sqlite3.h>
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

#include "accounts/accounts.hpp"
#include "bench_desktop.hpp"
#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "config/config.hpp"
#include "loopback/loopback.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;
namespace json = boost::json;
using namespace avelin;

namespace {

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

// One number from the account's database, read beside the running program.
std::optional<int64_t> memory_db_value(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::optional<int64_t> out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// Polls a page condition (a script body returning a boolean) until it holds.
bool memory_page_until(const t::Folders& f, const std::string& cond, std::chrono::seconds limit = std::chrono::seconds(300)) {
  return t::eventually(
      [&] {
        try {
          return t::page_eval(f, cond).as_bool();
        } catch (const std::exception&) {
          return false;  // the page still loads
        }
      },
      limit);
}

// Whether the open list of `chat` is loaded and lists message `last` as its newest (shown
// or, when the chat opened on its first unread message, further down).
std::string memory_list_holds(int64_t chat, int64_t last) {
  return "const s = window.__messageListStore?.getState(); const items = s?.messageListItems ?? [];"
         "return !!document.querySelector('.message-list-slot[data-chat-id=\"" + std::to_string(chat) +
         "\"] #message-list[data-loaded=\"true\"]') && items.length > 0 && items[items.length - 1].msg_id === " +
         std::to_string(last) + ";";
}

// Opens `chat` with a click on its row and waits until its list is loaded up to message `last`.
bool memory_open_chat(const t::Folders& f, int64_t chat, int64_t last) {
  const std::string row = "document.querySelector('.chat-list-item[data-chat-id=\"" + std::to_string(chat) + "\"]')";
  if (!memory_page_until(f, "const r = " + row + "; if (!r) return false; r.click(); return true;")) return false;
  return memory_page_until(f, memory_list_holds(chat, last));
}

// The program's account on the loopback servers, made before it starts; its database file.
std::optional<std::filesystem::path> memory_account(benchmark::State& state, const t::Folders& folders,
                                                    mailserver::MailServer& servers, const mailserver::User& user) {
  auto accounts = Accounts::create_or_open(folders.app_data() / "accounts", true);
  if (!accounts) return state.SkipWithError("no accounts folder"), std::nullopt;
  auto id = accounts->add_account();
  if (!id) return state.SkipWithError("no account"), std::nullopt;
  auto ctx = accounts->get_account(*id);
  if (!loopback::configure(*ctx, servers.host, servers.ports.imap, servers.ports.smtp_plain, user) ||
      !ctx->set_config(Config::MvboxMove, "0"))
    return state.SkipWithError("the account was not configured"), std::nullopt;
  return ctx->sql.dbfile();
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
  int round = 0;
  for (auto _ : state) {
    const std::string tag = "mem" + std::to_string(round++);
    // 10,000 mails are more than the servers' default quota of 10 MB holds.
    auto user = servers->add_user(tag + "a", std::nullopt, "400M");
    auto peer = servers->add_user(tag + "b");
    if (!user || !peer) return state.SkipWithError("no users");
    auto folders = t::Folders::make("memory-bench-arrivals");
    auto db = memory_account(state, folders, *servers, *user);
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
    if (!t::eventually([&] { return memory_db_value(*db, "SELECT COUNT(*) FROM imap_sync WHERE uid_next>0").value_or(0) > 0; }))
      return state.SkipWithError("the inbox was not looked at");
    if (!loopback::inject(*servers, peer->address, user->address, {intro.mail, first.mail}))
      return state.SkipWithError("the first mail was not taken");
    const std::string chat_of = "SELECT chat_id FROM msgs WHERE rfc724_mid='" + first.rfc724_mid + "'";
    if (!t::eventually([&] { return memory_db_value(*db, chat_of).has_value(); }))
      return state.SkipWithError("the first mail was not received");
    const int64_t chat = *memory_db_value(*db, chat_of);
    const auto last_of = [&] { return memory_db_value(*db, "SELECT MAX(id) FROM msgs WHERE chat_id=" + std::to_string(chat)).value_or(0); };
    if (!memory_open_chat(folders, chat, last_of())) return state.SkipWithError("the chat did not open");
    std::vector<std::string> mails;
    for (int i = 1; i <= kArrivals; ++i) mails.push_back(sender.write("arrival " + std::to_string(i) + ", with some words about the day").mail);
    if (!loopback::inject(*servers, peer->address, user->address, mails)) return state.SkipWithError("the mails were not taken");
    const std::string count = "SELECT COUNT(*) FROM msgs WHERE chat_id=" + std::to_string(chat);
    if (!t::eventually([&] { return memory_db_value(*db, count).value_or(0) >= kArrivals + 1; }, std::chrono::seconds(900)))
      return state.SkipWithError("the mails were not all received");
    const int64_t last = last_of();
    if (!memory_page_until(folders, memory_list_holds(chat, last), std::chrono::seconds(600)))
      return state.SkipWithError("the last arrival did not come in the list");
    std::this_thread::sleep_for(kSettle);
    const double after = memory_tree_pss(program->pid());
    std::this_thread::sleep_for(std::chrono::seconds(45));
    const double later = memory_tree_pss(program->pid());
    program->signal(SIGTERM);
    program->wait();
    program.reset();
    program.emplace(folders, std::vector<std::string>{});
    if (!t::frontend_ready(folders, *program)) return state.SkipWithError("the program did not start again");
    if (!memory_open_chat(folders, chat, last)) return state.SkipWithError("the chat did not open again");
    std::this_thread::sleep_for(kSettle);
    const double restart = memory_tree_pss(program->pid());
    ratios.push_back(after / restart);
    after_mib.push_back(after / kMiB);
    later_mib.push_back(later / kMiB);
    restart_mib.push_back(restart / kMiB);
  }
  bench::ratio_counters(state, ratios);
  bench::spread_counters(state, "after_mib", after_mib);
  bench::spread_counters(state, "minute_later_mib", later_mib);
  bench::spread_counters(state, "restart_mib", restart_mib);
  memory_load_average(state);
  state.SetLabel("tree PSS after 10,000 arrivals in the open chat / after a restart opening it");
}
BENCHMARK(BM_ArrivalsAgainstRestart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a chat written straight into the database -------------------------------------------
// `n` messages of the peer into a one-to-one chat with them, and a small chat of 20 beside
// it; the two chat ids.
std::optional<std::pair<int64_t, int64_t>> memory_seed(benchmark::State& state, const t::Folders& folders,
                                                       mailserver::MailServer& servers, const std::string& tag, int n) {
  auto user = servers.add_user(tag + "a");
  if (!user) return state.SkipWithError("no user"), std::nullopt;
  auto db = memory_account(state, folders, servers, *user);
  if (!db) return std::nullopt;
  sqlite3* h = nullptr;
  if (sqlite3_open(db->c_str(), &h) != SQLITE_OK) return state.SkipWithError("no database"), std::nullopt;
  const std::string sql =
      "BEGIN;"
      "INSERT INTO contacts (id, name, addr, origin) VALUES (100, 'Sam', 'sam@example.org', 16777216), "
      "(101, 'Kim', 'kim@example.org', 16777216);"
      "INSERT INTO chats (id, type, name, param) VALUES (100, 100, 'Sam', ''), (101, 100, 'Kim', '');"
      "INSERT INTO chats_contacts (chat_id, contact_id) VALUES (100, 100), (101, 101);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") "
      "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, timestamp_rcvd, type, state, txt, param) "
      "SELECT 'seed-' || i || '@example.org', 100, 100, 1, 1600000000 + i * 600, 1600000000 + i * 600, 1600000000 + i * 600, "
      "10, 16, 'message ' || i || ' about the weather, the trains and the weekend', '' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
      "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, timestamp_rcvd, type, state, txt, param) "
      "SELECT 'kim-' || i || '@example.org', 101, 101, 1, 1700000000 + i * 600, 1700000000 + i * 600, 1700000000 + i * 600, "
      "10, 16, 'short chat ' || i, '' FROM n;"
      "COMMIT;";
  char* err = nullptr;
  const bool done = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!done) state.SkipWithError(err ? err : "the rows were not written");
  sqlite3_free(err);
  sqlite3_close(h);
  if (!done) return std::nullopt;
  return std::pair<int64_t, int64_t>{100, 101};
}

std::optional<int64_t> memory_last_of(const t::Folders& folders, int64_t chat) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folders.app_data() / "accounts"))
    if (e.path().filename() == "av.db")
      return memory_db_value(e.path(), "SELECT MAX(id) FROM msgs WHERE chat_id=" + std::to_string(chat));
  return std::nullopt;
}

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
    auto chats = memory_seed(state, folders, *servers, "open" + std::to_string(round++), 100'000);
    if (!chats) return;
    const int64_t big_last = memory_last_of(folders, chats->first).value_or(0);
    const int64_t small_last = memory_last_of(folders, chats->second).value_or(0);
    t::Program program(folders, {});
    if (!t::frontend_ready(folders, program)) return state.SkipWithError("the program did not start");
    std::vector<double> main_pss;
    for (int i = 0; i < kOpenings; ++i) {
      if (!memory_open_chat(folders, chats->first, big_last) || !memory_open_chat(folders, chats->second, small_last))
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
    auto chats = memory_seed(state, folders, *servers, "scroll" + std::to_string(round++), 3'000);
    if (!chats) return;
    t::Program program(folders, {});
    if (!t::frontend_ready(folders, program)) return state.SkipWithError("the program did not start");
    if (!memory_open_chat(folders, chats->first, memory_last_of(folders, chats->first).value_or(0)))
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

}  // namespace
