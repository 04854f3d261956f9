// A still idle: the CPU time the program's process tree (the shell, the core and the engine's
// processes) uses over a minute in which nothing happens, against a bare WebKitGTK window with
// a static page painted as the program paints, both running side by side over the same
// minute. The program holds one account (or 20) on the loopback Dovecot and Postfix, its
// loops waiting in IDLE, its main screen shown with the chat list's search field focused as
// at every start. Aim: at most 1.5 times the bare window.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/accounts.hpp"
#include "bench_desktop.hpp"
#include "bench_mailserver.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "config/config.hpp"
#include "loopback/loopback.hpp"
#include "painting.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;

namespace shell_idle_bench {
using namespace avelin;

constexpr const char* kBareIdleEnv = "AVELIN_IDLE_BARE_WINDOW";  // the descriptor to write to once painted
constexpr const char* kIdleBarePage =
    "<!doctype html><body><p>bare</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(0)));"
    "</script></body>";

// The bare side, as a child of this program started again with kBareIdleEnv: a GtkWindow
// with a WebKitWebView (sandboxed, as the program's) that says when its page is painted and
// then does nothing until it is killed.
[[noreturn]] void run_bare_idle_window(int fd) {
  avelin::shell::choose_painting();
  gtk_init(nullptr, nullptr);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
  g_signal_connect(ucm, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer fd) {
                     (void)!write(static_cast<int>(reinterpret_cast<intptr_t>(fd)), "p", 1);
                   }),
                   reinterpret_cast<gpointer>(static_cast<intptr_t>(fd)));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kIdleBarePage, "about:blank");
  gtk_main();
  _exit(0);
}

// Before the benchmark library reads the arguments: the child runs nothing else.
const bool g_idle_child = [] {
  if (const char* fd = std::getenv(kBareIdleEnv)) run_bare_idle_window(std::atoi(fd));
  return false;
}();
const bool g_display = bench::in_desktop(AVELIN_DESKTOP_ENV);

// Clock ticks of CPU time used so far by `pid` (user and system).
long idle_cpu_ticks(int pid) {
  std::string line = t::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt,
  // cmajflt, utime, stime.
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return long(utime + stime);
}

// The ticks of `root` and every process under it, by pid.
std::map<int, long> tree_ticks(int root) {
  std::map<int, long> out{{root, idle_cpu_ticks(root)}};
  for (int pid : t::descendants(root)) out[pid] = idle_cpu_ticks(pid);
  return out;
}

// Seconds of CPU the tree used between two readings; a process that came in between counts
// from zero, one that ended took its last reading's ticks along.
double tree_seconds(const std::map<int, long>& before, const std::map<int, long>& after) {
  long ticks = 0;
  for (const auto& [pid, n] : after) {
    auto it = before.find(pid);
    ticks += n - (it == before.end() ? 0 : it->second);
  }
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// The bare window as a child; its pid once painted, -1 when it did not paint.
pid_t start_bare_idle_window() {
  int p[2];
  if (pipe(p) != 0) return -1;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    setenv(kBareIdleEnv, std::to_string(p[1]).c_str(), 1);
    execl(self, self, nullptr);
    _exit(127);
  }
  close(p[1]);
  pollfd pfd{p[0], POLLIN, 0};
  char c = 0;
  const bool painted = poll(&pfd, 1, 120000) == 1 && read(p[0], &c, 1) == 1;
  close(p[0]);
  if (!painted && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// What settles after a start before the minute begins: the page's first loads, the loops'
// logins, a caret that blinks for a while after the last input.
constexpr auto kSettle = std::chrono::seconds(15);
constexpr auto kIdleWindow = std::chrono::seconds(60);

void BM_IdleMinute(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto servers = bench::mail_servers(state);
  if (!servers) return;
  const int accounts_n = int(state.range(0));
  bench::OursVsBare times;
  int round = 0, rested = 0;
  for (auto _ : state) {
    auto folders = t::Folders::make("idle-bench-" + std::to_string(round));
    {
      // The program's accounts, made before it starts so that it finds them configured.
      auto accounts = Accounts::create_or_open(folders.app_data() / "accounts", true);
      if (!accounts) return state.SkipWithError("no accounts folder");
      for (int i = 0; i < accounts_n; ++i) {
        auto id = accounts->add_account();
        auto user = servers->add_user("idle" + std::to_string(round) + "x" + std::to_string(i));
        if (!id || !user) return state.SkipWithError("no account");
        auto ctx = accounts->get_account(*id);
        if (!loopback::configure(*ctx, servers->host, servers->ports.imap, servers->ports.smtp_plain, *user) ||
            !ctx->set_config(Config::MvboxMove, "0"))
          return state.SkipWithError("an account was not configured");
      }
    }
    t::Program program(folders, {});
    if (!t::frontend_ready(folders, program)) return state.SkipWithError("the program did not start");
    const pid_t bare = start_bare_idle_window();
    if (bare < 0) return state.SkipWithError("the bare window did not paint");
    // The premise: the main screen, its search field holding the focus, as after every start.
    const bool focused = t::eventually([&] {
      try {
        return t::page_eval(folders, "return document.activeElement?.id === 'chat-list-search'").as_bool();
      } catch (const std::exception&) {
        return false;  // the page still loads
      }
    });
    if (!focused) return state.SkipWithError("the main screen with the focused search field did not show");
    std::this_thread::sleep_for(kSettle);
    // Whether the field still holds the focus with its caret at rest (read-only) now.
    rested += t::page_eval(folders, "const e = document.activeElement; return e?.id === 'chat-list-search' && e.readOnly")
                  .as_bool();
    auto ours0 = tree_ticks(program.pid()), bare0 = tree_ticks(bare);
    std::this_thread::sleep_for(kIdleWindow);
    auto ours1 = tree_ticks(program.pid()), bare1 = tree_ticks(bare);
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);
    times.add(tree_seconds(ours0, ours1), tree_seconds(bare0, bare1));
    ++round;
  }
  // ours_ms and bare_ms: CPU milliseconds over the minute.
  times.report(state);
  state.counters["caret_rested"] = double(rested) / double(state.iterations());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
  state.SetLabel("CPU over 60 s of the whole process tree, side by side");
}
BENCHMARK(BM_IdleMinute)->Arg(1)->Arg(20)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace shell_idle_bench
