// The menus of 20 open windows (the main window and 19 HTML e-mail windows) rebuilt by the
// menu manager, as after a language change (every generator run with the translations, each
// bar set on its window on the GTK thread), against bare GTK code building the same menus
// from the same items and putting them on 20 windows of its own; alternating in one run.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <filesystem>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_desktop.hpp"
#include "bench_support.hpp"
#include "menus/menus.hpp"
#include "state/app.hpp"
#include "state/hooks.hpp"
#include "state/menu_manager.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/testing.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace wv = avelin::webview;
namespace sh = avelin::shell;
namespace fs = std::filesystem;

namespace shell_menus_bench {

const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr int kWindows = 20;

struct Setup {
  avelin::bench::TempDir dir;
  avelin::async::Runtime runtime{{.worker_threads = 2}};
  sh::ShellState state;
  sh::AppState app_state;
  std::vector<std::shared_ptr<wv::Window>> windows;
  // The bare side: its own windows, each a box the bar goes into, and the menus' items.
  std::vector<std::pair<GtkWidget*, GtkWidget*>> bare_windows;
  std::vector<wv::Menu> bare_menus;
  bool ready = false;

  Setup() {
    if (!g_display) return;
    wv::App* app = wv::App::instance();
    if (!app) {
      app = new wv::App({.application_id = "org.avelin.MenusBench", .data_folder = {}});
      if (!app->start()) return;
    }
    state.app = app;
    runtime.start();
    state.runtime = &runtime;
    auto store = wv::SettingsStore::open(dir.path / "config.json");
    if (!store) return;
    state.config = *store;
    app_state.languages = {{"de", "Deutsch"}, {"en", "English"}, {"fr", "Français"}};
    state.app_state = &app_state;
    if (!avelin::async::block_on(runtime, sh::load_translations_from_config(state))) return;
    for (int i = 0; i < kWindows; ++i) {
      std::string label = i == 0 ? "main" : "html-window:1-" + std::to_string(i);
      auto w = app->create_window({.label = label, .width = 400, .height = 300, .title = label, .icon = std::nullopt, .visible = false});
      if (!w) return;
      std::weak_ptr<wv::Window> weak = *w;
      sh::MenuGenerator gen = [weak, i](sh::ShellState& st) -> avelin::Result<wv::Menu> {
        auto win = weak.lock();
        if (!win) return avelin::fail("the window is gone");
        return i == 0 ? sh::main_menu_model(st, win->keep_above()) : sh::create_html_window_menu(st, *win);
      };
      if (!sh::menu_manager().register_window(state, *w, std::move(gen))) return;
      windows.push_back(*w);
      auto menu = i == 0 ? sh::main_menu_model(state, false) : sh::create_html_window_menu(state, **w);
      if (!menu) return;
      bare_menus.push_back(std::move(*menu));
      GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_container_add(GTK_CONTAINER(win), box);
      bare_windows.emplace_back(win, box);
    }
    ready = true;
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

void bare_activate(GtkMenuItem*, gpointer) {}

void bare_fill(GtkWidget* shell, const std::vector<wv::MenuItem>& items, GtkAccelGroup* accel) {
  for (const auto& m : items) {
    GtkWidget* w = nullptr;
    if (m.kind == wv::MenuItem::Separator) {
      w = gtk_separator_menu_item_new();
    } else if (m.kind == wv::MenuItem::Check) {
      w = gtk_check_menu_item_new_with_label(m.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked);
    } else {
      w = gtk_menu_item_new_with_label(m.label.c_str());
    }
    if (m.kind == wv::MenuItem::Submenu) {
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      bare_fill(sub, m.children, accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
    } else if (m.kind != wv::MenuItem::Separator) {
      g_object_set_data_full(G_OBJECT(w), "id", g_strdup(m.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(bare_activate), nullptr);
    }
    if (!m.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(wv::gtk_accelerator(m.accelerator)->c_str(), &key, &mods);
      gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  }
  gtk_widget_show_all(shell);
}

// Each window's bar replaced by a new one built from its items.
void bare_rebuild(Setup& s) {
  for (size_t i = 0; i < s.bare_windows.size(); ++i) {
    auto [win, box] = s.bare_windows[i];
    GtkAccelGroup* accel = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    bare_fill(bar, s.bare_menus[i].items, accel);
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), "bar"))) gtk_widget_destroy(old);
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(win), "accel")))
      gtk_window_remove_accel_group(GTK_WINDOW(win), old);
    gtk_window_add_accel_group(GTK_WINDOW(win), accel);
    g_object_set_data_full(G_OBJECT(win), "accel", accel, g_object_unref);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    gtk_widget_show_all(bar);
    g_object_set_data(G_OBJECT(win), "bar", bar);
  }
}

// The manager's pass, with this thread running the GTK loop it hops to.
void ours(Setup& s) {
  std::atomic<bool> done{false};
  auto pass = [](sh::ShellState& st, std::atomic<bool>& d) -> avelin::async::Awaitable<void> {
    co_await sh::menu_manager().update_all(st);
    d = true;
    wv::ui::post([] {});  // wakes the loop below, which may be waiting for its next event
  };
  auto task = avelin::async::spawn(s.runtime, pass(s.state, done));
  wv::testing::pump_until([&] { return done.load(); });
  (void)task.wait();
}

void BM_MenuRebuildVsBareGtk(benchmark::State& state) {
  auto& s = setup();
  if (!s.ready) {
    state.SkipWithError("no display or no window framework");
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    double a = avelin::bench::seconds_of([&] { ours(s); });
    double b = avelin::bench::seconds_of([&] { bare_rebuild(s); });
    ratios.push_back(a / b);
    // The destroyed bars are freed while the loop runs; neither side is charged for it.
    state.PauseTiming();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    state.ResumeTiming();
  }
  avelin::bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_MenuRebuildVsBareGtk)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace shell_menus_bench
