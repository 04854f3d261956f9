// Start to first frame: the desktop program on empty folders until its first screen (the
// welcome screen) is on the display, against the window framework's bare WebKitGTK window
// with a static page until its first painted frame (the child of the window framework's
// benchmark), each side a fresh process, alternating which starts first.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "bench_desktop.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;
namespace json = boost::json;

namespace {

const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

// Whether the view holds our page with its welcome screen. Asked again and again: a script
// that waited in the page could be dropped by the load that replaces the first document.
const char* kWelcome =
    "return location.protocol === 'korvel:' && !!document.body && document.body.innerText.includes('Welcome')";

std::optional<double> ours_once(int n) {
  auto folders = t::Folders::make("startup-bench-" + std::to_string(n));
  const auto t0 = std::chrono::steady_clock::now();
  t::Program program(folders, {});
  for (;;) {
    if (!program.running()) return std::nullopt;
    json::value r = t::control(folders, json::object{{"op", "eval"}, {"body", kWelcome}});
    if (const auto* ok = r.as_object().if_contains("ok"); ok && ok->is_bool() && ok->as_bool()) break;
    // The control socket comes with the end of the set-up, the page after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!t::control(folders, json::object{{"op", "painted"}}).as_object().contains("ok")) return std::nullopt;
  return avelin::bench::seconds_since(t0);
}

void BM_StartToFirstFrame(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  avelin::bench::OursVsBare times;
  int n = 0;
  for (auto _ : state) {
    // Neither side always finds the caches warm.
    std::optional<double> ours, bare;
    if (n % 2 == 0) ours = ours_once(n);
    bare = avelin::bench::seconds_to_first_byte(AVELIN_WEBVIEW_BENCH, "AVELIN_FIRST_PAINT=bare:");
    if (n % 2 == 1) ours = ours_once(n);
    ++n;
    if (!ours || !bare) return state.SkipWithError("a start did not reach its first frame");
    times.add(*ours, *bare);
  }
  times.report(state);
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
