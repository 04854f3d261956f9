// App windows as the main window's open_webxdc opens them (an isolated context with its own
// data folders, the black-hole proxy, the webxdc scheme reading the archive through the core,
// the content filter, the scripts of every frame, the window's menu) against a bare isolated
// context (its own data manager, sandbox on) and view whose scheme serves the same files from
// memory. Alternating which side goes first; each reports the ratio ours / bare.
// - BM_AppClickToFirstFrame: the command (or the bare set-up) until the page has said it is
//   ready and a snapshot of it was taken;
// - BM_App300Files: the same for an app whose page fetches its 299 other files;
// - BM_FiveAppsMemory: the resident memory (this process and its engine processes) that five
//   open apps add, against five bare pairs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/accounts.hpp"
#include "api/helpers.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_desktop.hpp"
#include "bench_support.hpp"
#include "bench_webkit.hpp"
#include "commands/registry.hpp"
#include "pages/assets.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "state/avelin.hpp"
#include "state/secret_keys.hpp"
#include "state/shell_state.hpp"
#include "webview/internal.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/testing.hpp"
#include "webview/ui.hpp"

namespace wv = avelin::webview;
namespace sh = avelin::shell;
namespace fs = std::filesystem;
using avelin::bench::seconds_since;
using wv::testing::pump_until;

namespace webxdc_window_bench {

const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr int kApps = 5;
constexpr std::string_view kOpenCommand = "open_webxdc";

// The page says it is ready in its title once it has fetched its other files.
using Files = std::map<std::string, std::string>;

Files app_files(int extra) {
  Files f;
  std::string list = "[";
  for (int i = 1; i <= extra; ++i) {
    std::string name = "assets/file" + std::to_string(i) + ".js";
    f[name] = "// " + std::string(2000 + (i * 37) % 6000, char('a' + i % 26)) + "\n";
    list += (i > 1 ? ",'" : "'") + name + "'";
  }
  list += "]";
  f["index.html"] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>app</title></head><body>"
                    "<h1>An app</h1><p>Its page, its files.</p><script>"
                    "Promise.all(" + list + ".map((n) => fetch(n).then((r) => r.text())))"
                    ".then((all) => { document.title = 'ready ' + all.length })</script></body></html>";
  f["manifest.toml"] = "name = \"Bench app\"\n";
  return f;
}

void write_xdc(const fs::path& path, const Files& files) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) std::abort();
  for (const auto& [name, body] : files) {
    zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::abort();
  }
  if (zip_close(za) != 0) std::abort();
}

struct Setup;
Setup& setup();

struct Setup {
  avelin::bench::TempDir dir;
  avelin::async::Runtime runtime{{.worker_threads = 2}};
  sh::ShellState state;
  std::unique_ptr<sh::AvelinAppState> core;
  uint32_t account = 0;
  // app message ids: kApps small apps, then one of 300 files
  std::vector<uint32_t> small;
  uint32_t big = 0;
  Files small_files = app_files(0), big_files = app_files(299);
  bool ready = false;

  Setup() {
    // The set-up lives for the whole run (never destroyed); its folder goes at the exit.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(setup().dir.path, ec);
    });
    if (!g_display) return;
    runtime.start();
    state.runtime = &runtime;
    state.paths.data_dir = dir.path / "data";
    state.paths.accounts_dir = state.paths.data_dir / "accounts";
    state.paths.config_dir = dir.path / "config";
    state.paths.config_file = state.paths.config_dir / "config.json";
    fs::create_directories(state.paths.config_dir);
    auto store = wv::SettingsStore::open(state.paths.config_file);
    if (!store) return;
    state.config = *store;
    state.config->set("syncAllAccounts", false);
    state.assets = &sh::embedded_assets();
    // The core before the window framework: its set-up waits, which the GTK thread may not.
    auto core_state = avelin::async::block_on(runtime, sh::AvelinAppState::create(state, sh::SecretServiceKeys().available()));
    if (!core_state) return;
    core = std::move(*core_state);
    state.avelin = core.get();
    auto id = core->api()->accounts().add_account();
    if (!id) return;
    account = *id;
    avelin::ContextRef ctx = core->api()->accounts().get_account(account);
    if (!ctx->set_config(avelin::Config::ConfiguredAddr, "me@example.org")) return;
    if (!ctx->sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 120, 'g')")) return;
    if (!ctx->sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'b', 'b@x.org')")) return;
    if (!ctx->sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (10, 10), (10, 1)")) return;
    auto add_app = [&](const Files& files, int n) -> uint32_t {
      const fs::path xdc = dir.path / ("app" + std::to_string(n) + ".xdc");
      write_xdc(xdc, files);
      auto app = avelin::Message::create(avelin::Viewtype::Webxdc);
      if (!app.set_file_from_path(*ctx, xdc, std::nullopt)) std::abort();
      auto row = ctx->sql.insert(
          "INSERT INTO msgs (chat_id, from_id, to_id, type, state, txt, rfc724_mid, param) "
          "VALUES (10, 10, 1, 80, 16, '', ?, ?)",
          {app.rfc724_mid, app.param.to_string()});
      if (!row || !*row) std::abort();
      return uint32_t(**row);
    };
    for (int i = 0; i < kApps; ++i) small.push_back(add_app(small_files, i));
    big = add_app(big_files, kApps);
    state.app = new wv::App({.application_id = "org.avelin.WebxdcWindowBench", .data_folder = {}});
    if (!state.app->start()) return;
    ready = true;
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

std::string webxdc_label(wv::App& app, const std::set<std::string>& before) {
  for (const auto& l : app.window_labels())
    if (l.starts_with("webxdc:") && !before.contains(l)) return l;
  return {};
}

// Title says the page is done, then one snapshot (it waits for a painted frame).
void wait_ready(WebKitWebView* view) {
  pump_until([&] {
    const char* t = webkit_web_view_get_title(view);
    return t && std::string_view(t).starts_with("ready");
  });
  avelin::bench::wait_snapshot(view);
}

[[noreturn]] void refused(const std::string& why) {
  std::fprintf(stderr, "open_webxdc: %s\n", why.c_str());
  std::abort();
}

boost::json::object open_args(uint32_t account, uint32_t msg) {
  return {{"accountId", account}, {"messageId", msg}};
}

avelin::async::Awaitable<void> run_open(Setup* s, uint32_t msg, bool* done) {
  auto r = co_await sh::run_command(s->state, std::string(kOpenCommand), open_args(s->account, msg));
  if (!r) refused(r.error());
  // Set on the GTK thread, which this wakes.
  wv::ui::post([done] { *done = true; });
}

// Ours: the command as the main window's page calls it; the window it opened.
std::shared_ptr<wv::Window> open_ours(uint32_t msg) {
  Setup& s = setup();
  std::set<std::string> before;
  for (const auto& l : s.state.app->window_labels()) before.insert(l);
  bool done = false;
  avelin::async::spawn(s.runtime, run_open(&s, msg, &done));
  pump_until([&] { return done; });
  auto w = s.state.app->window(webxdc_label(*s.state.app, before));
  if (!w || w->views().empty()) std::abort();
  wait_ready(w->views().front()->impl().view);
  return w;
}

void close_ours(const std::shared_ptr<wv::Window>& w) {
  w->destroy();
  pump_until([&] { return !w->alive(); });
}

// Bare: what an isolated app view needs of the engine, its files from memory.
struct Bare {
  GtkWidget* window = nullptr;
  WebKitWebContext* ctx = nullptr;
};

void serve_bare(WebKitURISchemeRequest* req, gpointer files) {
  const auto& f = *static_cast<const Files*>(files);
  std::string path = webkit_uri_scheme_request_get_path(req);
  auto it = f.find(path.substr(path.empty() ? 0 : 1));
  if (it == f.end()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  GInputStream* in = g_memory_input_stream_new_from_data(it->second.data(), gssize(it->second.size()), nullptr);
  webkit_uri_scheme_request_finish(req, in, gint64(it->second.size()),
                                   path.ends_with(".html") ? "text/html" : "text/javascript");
  g_object_unref(in);
}

Bare open_bare(const Files& files, int n) {
  const fs::path base = setup().dir.path / ("bare" + std::to_string(n));
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
  Bare b;
  b.ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  webkit_web_context_set_sandbox_enabled(b.ctx, TRUE);
  webkit_web_context_register_uri_scheme(b.ctx, "bare", serve_bare, const_cast<Files*>(&files), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(b.ctx), "bare");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b.ctx, nullptr));
  b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(b.window), 375, 667);
  gtk_container_add(GTK_CONTAINER(b.window), GTK_WIDGET(view));
  gtk_widget_show_all(b.window);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  wait_ready(view);
  return b;
}

void close_bare(Bare& b) {
  gtk_widget_destroy(b.window);
  g_object_unref(b.ctx);
  pump_until([] { return !g_main_context_pending(nullptr); });
}

// Resident kilobytes of this process and every process below it (the engine's web and
// network processes, under their sandbox).
std::set<int> process_tree();

long tree_rss_kb() {
  long kb = 0;
  for (int pid : process_tree()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(in, l);)
      if (l.starts_with("VmRSS:")) kb += std::atol(l.c_str() + 6);
  }
  return kb;
}

// Engine processes of a closed side end a little later; the next side starts once they have,
// so that neither side's figure holds the other's (a bound on the wait: one may stay).
void settle(size_t processes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Process ends wake nothing here: look again now and then.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  pump_until([&] { return process_tree().size() <= processes || std::chrono::steady_clock::now() > until; });
  g_source_remove(tick);
}

std::set<int> process_tree() {
  std::map<int, int> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(st, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[pid] = ppid;
    }
    closedir(d);
  }
  std::set<int> tree = {int(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, pp] : parent)
      if (tree.contains(pp) && tree.insert(pid).second) grew = true;
  }
  return tree;
}

void time_pair(benchmark::State& state, uint32_t msg, const Files& files) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError("no display or no set-up");
  // One of each first: the engine's first start is no part of either side.
  close_ours(open_ours(msg));
  {
    Bare b = open_bare(files, 0);
    close_bare(b);
  }
  int n = 1;
  avelin::bench::OursVsBare times;
  avelin::bench::alternate_pairs(
      state, times,
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        auto w = open_ours(msg);
        const double o = seconds_since(t0);
        close_ours(w);
        return o;
      },
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        Bare x = open_bare(files, n++);
        const double b = seconds_since(t0);
        close_bare(x);
        return b;
      });
  times.report(state);
}

void BM_AppClickToFirstFrame(benchmark::State& state) { time_pair(state, setup().small.front(), setup().small_files); }
BENCHMARK(BM_AppClickToFirstFrame)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_App300Files(benchmark::State& state) { time_pair(state, setup().big, setup().big_files); }
BENCHMARK(BM_App300Files)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_FiveAppsMemory(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError("no display or no set-up");
  const size_t processes = process_tree().size();
  int n = 100;
  avelin::bench::OursVsBare kb;
  avelin::bench::alternate_pairs(
      state, kb,
      [&] {
        const long before = tree_rss_kb();
        std::vector<std::shared_ptr<wv::Window>> open;
        for (uint32_t m : s.small) open.push_back(open_ours(m));
        const double o = double(tree_rss_kb() - before);
        for (auto& w : open) close_ours(w);
        settle(processes);
        return o;
      },
      [&] {
        const long before = tree_rss_kb();
        std::vector<Bare> open;
        for (int i = 0; i < kApps; ++i) open.push_back(open_bare(s.small_files, n++));
        const double b = double(tree_rss_kb() - before);
        for (auto& x : open) close_bare(x);
        settle(processes);
        return b;
      });
  const double it = double(state.iterations());
  state.counters["ours_MB"] = kb.ours / it / 1024;
  state.counters["bare_MB"] = kb.bare / it / 1024;
  avelin::bench::ratio_counters(state, kb.ratios);
}
BENCHMARK(BM_FiveAppsMemory)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace webxdc_window_bench
