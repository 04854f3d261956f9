#include "themes/cli.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "pages/assets.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "themes/themes.hpp"
#include "util/file_names.hpp"
#include "util/fs_watcher.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCliTarget = "avelin_korvel_lib::themes::cli";
constexpr auto kDebounce = std::chrono::milliseconds(400);
constexpr auto kNotifyDelay = std::chrono::milliseconds(160);

// The watchers live as long as the process.
std::mutex g_watchers_mu;
std::vector<std::unique_ptr<FolderWatcher>>& watchers() {
  static auto* w = new std::vector<std::unique_ptr<FolderWatcher>>;
  return *w;
}

bool is_html_header_view(std::string_view label) {
  return label.starts_with("html-window:") && label.ends_with("-header");
}

}  // namespace

async::Awaitable<Result<void>> update_theme_in_other_windows(webview::App& app) {
  webview::App* a = &app;
  auto collect = [a] {
    std::vector<std::shared_ptr<webview::View>> views;
    for (const auto& label : a->window_labels())
      if (auto w = a->window(label))
        for (auto& v : w->views())
          if (is_html_header_view(v->label())) views.push_back(v);
    return views;
  };
  auto views = co_await webview::ui::call(std::move(collect));
  for (auto& v : views)
    if (auto r = v->run_script("window.updateTheme()"); !r) co_return fail(theme_error(ThemeError::Korvel, r.error().to_string()));
  co_return ok();
}

async::Awaitable<void> on_theme_files_changed(ShellState& state) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kNotifyDelay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  if (state.channels) {
    auto event = MainWindowEvents::on_theme_update();
    auto sent = co_await state.channels->emit_event(std::move(event));
    if (!sent) plog::write(plog::Level::Error, kCliTarget, "watch_themes: failed notify frontend: " + sent.error().to_string());
  }
  if (state.app) {
    auto updated = co_await update_theme_in_other_windows(*state.app);
    if (!updated)
      plog::write(plog::Level::Error, kCliTarget,
                  "watch_themes: failed to update theme in other windows: " + updated.error().to_string());
  }
}

void watch_themes(ShellState& state, const fs::path& folder, ThemeFolderKind kind) {
  const bool custom = kind == ThemeFolderKind::Custom;
  plog::write(plog::Level::Info, kCliTarget,
              std::string(custom ? "watch_themes: watching for changes in custom dir: "
                                 : "watch_themes: watching for changes in ") +
                  quoted_path(folder.native()));
  ShellState* st = &state;
  // The watcher calls back once the folder was quiet for the debounce time, so a save in
  // two steps (write a temporary file, rename it) is seen in its final state. Its thread
  // waits for each callback, so they never overlap.
  auto w = FolderWatcher::watch(folder, kDebounce, [st] {
    if (st->runtime) (void)async::spawn(*st->runtime, on_theme_files_changed(*st)).wait();
  });
  if (!w) {
    plog::write(plog::Level::Error, kCliTarget,
                std::string(custom ? "watch_themes: failed to watch custom themes dir: "
                                   : "watch_themes: failed to watch themes dir: ") +
                    w.error().to_string());
    return;
  }
  std::lock_guard lk(g_watchers_mu);
  watchers().push_back(std::move(*w));
}

Result<void> apply_theme_cli_options(ShellState& st) {
  if (st.run_config.theme) {
    const std::string& address = *st.run_config.theme;
    if (plog::enabled(plog::Level::Info))
      plog::write(plog::Level::Info, kCliTarget, "Hint: Your custom themes directory is: " + st.paths.custom_themes_dir.string());
    auto theme = load_theme(*st.assets, st.paths.custom_themes_dir, address);
    if (!theme) {
      std::fprintf(stderr, "theme with address %s was not found or failed to load: %s\n", address.c_str(),
                   theme.error().to_string().c_str());
      std::fflush(stderr);
      plog::flush();
      std::_Exit(2);
    }
    if (!st.config) return fail(theme_error(ThemeError::Store, "the settings store is not open"));
    st.config->set("activeTheme", boost::json::value(address));
  }
  if (st.run_config.theme_watch) {
    if (!st.assets->empty()) {
      plog::write(plog::Level::Info, kCliTarget,
                  "Only watches custom themes, to watch built-in themes you need to be in an development environment.");
    } else {
      // Without embedded assets the interface is served from its build folder.
      watch_themes(st, st.assets->folder() / "themes", ThemeFolderKind::BuiltIn);
    }
    watch_themes(st, st.paths.custom_themes_dir, ThemeFolderKind::Custom);
  }
  return ok();
}

}  // namespace avelin::shell
