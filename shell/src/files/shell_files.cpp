#include "files/shell_files.hpp"

#include <boost/asio/awaitable.hpp>
#include <mutex>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "files/settings.hpp"
#include "i18n/locale_data.hpp"
#include "i18n/translations.hpp"
#include "state/hooks.hpp"
#include "state/shell_state.hpp"
#include "themes/cli.hpp"
#include "themes/gtk_darkness.hpp"
#include "tray/window_effects.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

struct Instances {
  std::mutex mu;
  std::shared_ptr<TempFolder> temp;
  fs::path temp_runtime_dir;  // of the state the folder was opened for
  std::shared_ptr<webview::FileDialogs> dialogs;
  std::unique_ptr<XdgAutostart> autostart;
};
Instances& instances() {
  static Instances i;
  return i;
}

Result<void> protect_windows(webview::App* app, bool on) {
  // Windows start unprotected, so "off" has nothing to take back; where the platform cannot
  // protect at all the setting is not offered and a stored "on" does nothing.
  if (!app || !on || !webview::Window::content_protection_supported()) return ok();
  for (const auto& label : app->window_labels())
    if (auto w = app->window(label)) AV_CHECK(w->set_content_protected(on));
  return ok();
}

// The folder of `state` (one per process; a state with another runtime folder, as tests
// make, gets its own). Opening empties it; `opened` tells whether this call did.
Result<std::shared_ptr<TempFolder>> open_temp_folder(const ShellState& state, bool* opened) {
  auto& i = instances();
  std::lock_guard lk(i.mu);
  if (opened) *opened = false;
  if (!i.temp || i.temp_runtime_dir != state.paths.runtime_dir) {
    AV_TRY(i.temp, TempFolder::open({.runtime_dir = state.paths.runtime_dir, .system_tmp_dir = {}}));
    i.temp_runtime_dir = state.paths.runtime_dir;
    if (opened) *opened = true;
  }
  return i.temp;
}

}  // namespace

Result<std::shared_ptr<TempFolder>> temp_folder(const ShellState& state) { return open_temp_folder(state, nullptr); }

fs::path resource_dir() { return fs::path(AVELIN_SHELL_LOCALES_DIR).parent_path(); }

std::shared_ptr<TranslationState> translations(const ShellState& state) {
  return std::static_pointer_cast<TranslationState>(state.translations);
}

std::shared_ptr<webview::FileDialogs> file_dialogs() {
  auto& i = instances();
  std::lock_guard lk(i.mu);
  if (!i.dialogs) i.dialogs = std::make_shared<webview::GtkFileDialogs>();
  return i.dialogs;
}

SettingsEffects settings_effects(ShellState& state) {
  SettingsEffects fx;
  fx.store = state.config;
  {
    auto& i = instances();
    std::lock_guard lk(i.mu);
    if (!i.autostart) {
      std::error_code ec;
      fs::path program = fs::read_symlink("/proc/self/exe", ec);
      i.autostart = std::make_unique<XdgAutostart>(XdgAutostartOptions{
          .config_home = state.paths.config_dir.parent_path(),
          .app_id = "org.avelin.KorvelDesktop",
          .name = "Avelin",
          .program = program,
      });
    }
    fx.autostart = i.autostart.get();
  }
  webview::App* app = state.app;
  fx.set_content_protection = [app](bool on) { return protect_windows(app, on); };
  fx.apply_main_window_zoom = [app, store = state.config]() -> Result<void> {
    if (!app) return ok();
    auto view = app->view("main");
    if (!view) return fail("main window not found");
    view->set_zoom(store ? get_store_number(*store, "zoomFactor", 1.0) : 1.0);
    return ok();
  };
  fx.refresh_html_window_themes = [app]() -> async::Awaitable<Result<void>> {
    if (!app) co_return ok();
    co_return co_await update_theme_in_other_windows(*app);
  };
  ShellState* st = &state;
  fx.follow_theme_darkness = [st]() -> Result<void> {
    follow_theme_darkness(*st);
    return ok();
  };
  fx.apply_locale_change = [st]() -> async::Awaitable<Result<void>> {
    auto t = translations(*st);
    if (!t) co_return fail("translations are not loaded");
    auto dir = get_locales_dir(*st);
    if (!dir) co_return fail(dir.error());
    std::string locale = st->config ? get_store_string(*st->config, "locale", "en") : "en";
    fs::path d = *dir;
    std::function<Result<LocaleData>()> load = [d, locale] { return load_locale_data(d, locale); };
    co_return co_await t->reload(std::move(load));
  };
  add_window_effects(state, fx);
  return fx;
}

// ---- the start-up and exit steps --------------------------------------------------------

Result<fs::path> tmp_folder_path(const ShellState& state) {
  AV_TRY(auto folder, temp_folder(state));
  return folder->path();
}

async::Awaitable<Result<size_t>> clear_tmp_folder(const ShellState& state) {
  const ShellState* st = &state;
  auto clear = [st]() -> Result<size_t> {
    bool opened = false;
    AV_TRY(auto folder, open_temp_folder(*st, &opened));
    if (opened) return size_t(0);  // opening emptied it
    return folder->clear();
  };
  co_return co_await async::spawn_blocking(std::move(clear));
}

Result<fs::path> get_locales_dir(const ShellState&) { return locales_dir_from_env(resource_dir()); }

Result<std::vector<std::pair<std::string, std::string>>> load_languages(const fs::path& dir) {
  return language_list(dir);
}

async::Awaitable<Result<void>> load_translations_from_config(ShellState& state) {
  AV_CO_TRY(fs::path dir, get_locales_dir(state));
  std::string locale = state.config ? get_store_string(*state.config, "locale", "en") : "en";
  auto load = [dir, locale] { return load_stored_locale_data(dir, locale); };
  AV_CO_TRY(LocaleData data, co_await async::spawn_blocking(std::move(load)));
  state.translations = std::make_shared<TranslationState>(std::move(data));
  co_return ok();
}

async::Awaitable<Result<void>> apply_settings_on_startup(ShellState& state) {
  SettingsEffects fx = settings_effects(state);
  // At start the main window may not be made yet; it then opens with the stored zoom.
  auto zoom = fx.apply_main_window_zoom;
  webview::App* app = state.app;
  fx.apply_main_window_zoom = [zoom, app]() -> Result<void> {
    if (!app || !app->view("main")) return ok();
    return zoom();
  };
  co_return apply_settings_on_startup(fx);
}

}  // namespace avelin::shell
