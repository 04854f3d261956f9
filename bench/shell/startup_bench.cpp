// Start to first frame: the desktop program on empty folders until its first screen (the
// welcome screen) is on the display, against the window framework's bare WebKitGTK window
// with a static page until its first painted frame (the child of the window framework's
// benchmark), painted as the program paints (on the CPU and without the GL compositor where
// the machine has no GPU device), each side a fresh process, alternating which starts first.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_desktop.hpp"
#include "bench_portal.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "painting.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;

namespace shell_startup_bench {

const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

// Ours tells its first painted frame of the welcome screen as the bare page tells its own:
// two animation frames after the screen came, the page posts a message and the program
// writes a byte to the descriptor it was given (the test control's first-frame report). Asked
// from outside instead, the page was laid out again at each question while it loaded, and
// the answer waited for one more frame of the window.
std::optional<double> ours_once(int n) {
  auto folders = t::Folders::make("startup-bench-" + std::to_string(n));
  int p[2];
  if (pipe(p) != 0) return std::nullopt;
  const auto t0 = std::chrono::steady_clock::now();
  t::Program program(folders, {}, {{"AVELIN_SHELL_FIRST_FRAME", std::to_string(p[1]) + ":Welcome"}});
  close(p[1]);
  std::optional<double> out;
  pollfd pfd{p[0], POLLIN, 0};
  char c = 0;
  // Looked at the program between waits: one that ended writes nothing.
  for (int waited = 0; waited < 120000 && program.running(); waited += 100) {
    if (poll(&pfd, 1, 100) == 1) {
      if (read(p[0], &c, 1) == 1) out = avelin::bench::seconds_since(t0);
      break;
    }
  }
  close(p[0]);
  return out;
}

// The bare window in folders as fresh as ours: an empty cache costs the first frame of either
// side the same (the engine's and the graphics stack's caches are made anew), and a start of
// ours against a bare side on warm caches would count that cost as ours.
std::optional<double> bare_once(int n) {
  auto folders = t::Folders::make("startup-bench-bare-" + std::to_string(n));
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (auto& [k, v] : folders.env()) {
    const char* old = std::getenv(k.c_str());
    saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(k.c_str(), v.c_str(), 1);
  }
  // Painting as the program paints: on the CPU and without the GL compositor where the
  // machine has no GPU device, as the program chooses at its start.
  avelin::shell::choose_painting();
  if (!avelin::shell::has_gpu_device()) setenv("AVELIN_FIRST_PAINT_NO_GL", "1", 1);
  auto t = avelin::bench::seconds_to_first_byte(AVELIN_WEBVIEW_BENCH, "AVELIN_FIRST_PAINT=bare:");
  unsetenv("AVELIN_FIRST_PAINT_NO_GL");
  for (auto& [k, v] : saved) {
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }
  return t;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  const bool portal = avelin::bench::start_desktop_portal();
  avelin::bench::OursVsBare times;
  int n = 0;
  for (auto _ : state) {
    // Neither side always finds the caches warm.
    std::optional<double> ours, bare;
    if (n % 2 == 0) ours = ours_once(n);
    bare = bare_once(n);
    if (n % 2 == 1) ours = ours_once(n);
    ++n;
    if (!ours || !bare) return state.SkipWithError("a start did not reach its first frame");
    times.add(*ours, *bare);
  }
  times.report(state);
  state.SetLabel(std::string("both sides on fresh HOME and XDG folders, cache included; ") +
                 (portal ? "desktop portal started before both sides" : "no desktop portal"));
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace shell_startup_bench
