// The help window opened to its page painted (show_help_window: the page looked up, the
// window made, titled, zoomed and given its menu) against a bare window of the framework
// loading the same page through the same scheme; both wait for the page's start script to
// show its search box, then for the frame on screen. Alternating, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_desktop.hpp"
#include "bench_support.hpp"
#include "bench_webkit.hpp"
#include "pages/asset_protocol.hpp"
#include "pages/assets.hpp"
#include "pages/csp.hpp"
#include "help_window.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"

namespace wv = avelin::webview;
namespace sh = avelin::shell;

namespace shell_help_window_bench {

const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr const char* kPage = "help/en/help.html#e2ee";

struct Setup {
  avelin::bench::TempDir dir;
  avelin::async::Runtime runtime{{.worker_threads = 2}};
  sh::ShellState state;
  sh::CspMap policy = sh::configured_policy();
  wv::App* app = nullptr;
  bool ready = false;

  Setup() {
    if (!g_display || sh::embedded_assets().empty() || !sh::embedded_assets().get("/help/en/help.html")) return;
    app = wv::App::instance();
    if (!app) {
      app = new wv::App({.application_id = "org.avelin.HelpWindowBench", .data_folder = {}});
      if (!app->start()) return;
    }
    // the program's asset scheme: the embedded pages with their policy
    app->main_context()->register_scheme("korvel", [this](wv::SchemeRequest req, wv::Responder r) {
      auto a = sh::deliver_asset(sh::embedded_assets(), req.path, &policy);
      if (a.status != 200) return r.fail(std::string(a.body.begin(), a.body.end()));
      r.respond({.status = a.status, .content_type = a.content_type, .headers = a.headers,
                 .body = wv::Body::bytes(std::move(a.body))});
    });
    state.app = app;
    state.assets = &sh::embedded_assets();
    state.paths.config_dir = dir.path;
    auto store = wv::SettingsStore::open(dir.path / "config.json");
    if (!store) return;
    state.config = *store;
    runtime.start();
    state.runtime = &runtime;
    ready = true;
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "help window bench: %s\n", what.c_str());
  std::abort();
}

// Waits until the page has shown its search box and that frame is on the screen.
void wait_drawn(wv::View& view) {
  // The help page loaded (a question sent to the first, empty page would be lost with it),
  // then its search box shown.
  wv::testing::pump_until([&] {
    auto d = wv::testing::describe(view);
    return d.at("uri").is_string() && std::string_view(d.at("uri").get_string()).ends_with(kPage) &&
           d.at("loading") == wv::Json(false);
  });
  auto shown = wv::testing::eval_wait(view,
                                      "await new Promise(r => { const f = () => document.querySelector('#search input')"
                                      " ? r() : requestAnimationFrame(f); f() }); return true");
  if (!shown) die("the page showed no search box: " + shown.error().to_string());
  bool painted = false;
  wv::testing::painted(view, [&](avelin::Result<void> r) {
    if (!r) die("no frame: " + r.error().to_string());
    painted = true;
  });
  wv::testing::pump_until([&] { return painted; });
}

void close(const std::shared_ptr<wv::Window>& window) {
  bool gone = false;
  window->on_event([&](wv::WindowEvent& e) { gone = gone || e.kind == wv::WindowEvent::Destroyed; });
  window->destroy();
  wv::testing::pump_until([&] { return gone; });
}

double ours(Setup& s) {
  std::shared_ptr<wv::Window> window;
  double t = avelin::bench::seconds_of([&] {
    auto task = avelin::async::spawn(s.runtime, sh::show_help_window(s.state, std::string("en"), std::string("e2ee")));
    wv::testing::pump_until([&] { return task.is_finished(); });
    if (auto r = task.wait(); !r) die("show_help_window: " + r.error().to_string());
    window = s.app->window("help");
    if (!window || window->views().empty()) die("no help window");
    wait_drawn(*window->views().front());
  });
  close(window);
  return t;
}

double bare(Setup& s) {
  std::shared_ptr<wv::Window> window;
  double t = avelin::bench::seconds_of([&] {
    wv::WindowOptions wo;  // the framework's defaults, as the help window has them
    wo.label = "bare";
    auto w = s.app->create_window(std::move(wo));
    if (!w) die("no bare window: " + w.error().to_string());
    window = *w;
    wv::ViewOptions vo;
    vo.url = std::string(sh::kAssetOrigin) + "/" + kPage;
    auto v = window->add_view(std::move(vo));
    if (!v) die("no bare view: " + v.error().to_string());
    window->show();
    wait_drawn(**v);
  });
  close(window);
  return t;
}

void BM_HelpOpenedVsBareWindow(benchmark::State& state) {
  auto& s = setup();
  if (!s.ready) {
    state.SkipWithError("no display, or no embedded help pages");
    return;
  }
  // one of each first, so that neither side meets the engine's first start
  ours(s);
  bare(s);
  avelin::bench::OursVsBare out;
  avelin::bench::alternate_pairs(state, out, [&] { return ours(s); }, [&] { return bare(s); });
  out.report(state);
}
BENCHMARK(BM_HelpOpenedVsBareWindow)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace shell_help_window_bench
