// What the native side does when a setting of "config.json" changed: the interface stores
// the value first, then names the key; each effect reads the value from the store itself.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "files/autostart.hpp"
#include "webview/plugins/settings_store.hpp"

namespace avelin::shell {

// The effects, each answering its failure. Those of windows, tray and menus come from the
// code that owns them; an unset one does nothing.
struct SettingsEffects {
  std::shared_ptr<webview::SettingsStore> store;
  Autostart* autostart = nullptr;
  std::function<Result<void>()> apply_main_window_zoom;
  std::function<Result<void>(bool on)> set_content_protection;  // on every open window
  std::function<async::Awaitable<Result<void>>()> apply_locale_change;
  std::function<Result<void>()> update_tray;
  std::function<Result<void>()> update_tray_menu;
  std::function<async::Awaitable<Result<void>>()> refresh_html_window_themes;
  std::function<Result<void>()> follow_theme_darkness;  // GTK's own drawing
};

// "contentProtectionEnabled" (default false) onto every window.
Result<void> apply_content_protection(const SettingsEffects& fx);
// Makes the registration follow "autostart" (written as true when missing).
Result<void> apply_autostart(webview::SettingsStore& store, Autostart& autostart);
// Zoom, content protection, tray; then autostart, whose failure is only logged.
Result<void> apply_settings_on_startup(const SettingsEffects& fx);
// The effect of one changed key; unknown keys (also in other letter case) do nothing.
async::Awaitable<Result<void>> apply_setting_side_effect(const SettingsEffects& fx, std::string key);

}  // namespace avelin::shell
