#include "files/settings_effects.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "files/settings.hpp"

namespace avelin::shell {

namespace {
constexpr std::string_view kSettingsEffectsTarget = "avelin_korvel_lib::settings";

Result<void> run(const std::function<Result<void>()>& f) { return f ? f() : ok(); }
}  // namespace

Result<void> apply_content_protection(const SettingsEffects& fx) {
  bool on = false;
  if (fx.store) on = get_store_bool(*fx.store, "contentProtectionEnabled", false);
  else plog::write(plog::Level::Warn, kSettingsEffectsTarget, "get_content_protection failed: config store not open");
  return fx.set_content_protection ? fx.set_content_protection(on) : ok();
}

Result<void> apply_autostart(webview::SettingsStore& store, Autostart& autostart) {
  // Any value counts as present, even one of another type.
  if (!store.has("autostart")) store.set("autostart", true);
  const bool wanted = get_store_bool(store, "autostart", true);
  AV_TRY_CTX(bool enabled, autostart.is_enabled(), "failed to check whether autostart is enabled");
  if (enabled == wanted) return ok();
  if (wanted) return context(autostart.enable(), "failed to enable autostart");
  return context(autostart.disable(), "failed to disable autostart");
}

Result<void> apply_settings_on_startup(const SettingsEffects& fx) {
  AV_CHECK(run(fx.apply_main_window_zoom));
  AV_CHECK(apply_content_protection(fx));
  AV_CHECK(run(fx.update_tray));
  if (!fx.store || !fx.autostart) {
    plog::write(plog::Level::Error, kSettingsEffectsTarget, "failed to apply autostart");
    return ok();
  }
  auto r = apply_autostart(*fx.store, *fx.autostart);
  if (!r) plog::write(plog::Level::Error, kSettingsEffectsTarget, "failed to apply autostart");
  return ok();
}

async::Awaitable<Result<void>> apply_setting_side_effect(const SettingsEffects& fx, std::string key) {
  if (key == "zoomFactor") co_return run(fx.apply_main_window_zoom);
  if (key == "contentProtectionEnabled") co_return apply_content_protection(fx);
  if (key == "locale") {
    if (!fx.apply_locale_change) co_return ok();
    co_return co_await fx.apply_locale_change();
  }
  if (key == "minimizeToTray") co_return run(fx.update_tray);
  if (key == "notifications") co_return run(fx.update_tray_menu);
  if (key == "activeTheme") {
    AV_CO_CHECK(run(fx.follow_theme_darkness));
    if (!fx.refresh_html_window_themes) co_return ok();
    co_return context(co_await fx.refresh_html_window_themes(), "update theme in other windows");
  }
  if (key == "autostart") {
    if (!fx.store) co_return fail("config store not open");
    if (!fx.autostart) co_return ok();
    co_return apply_autostart(*fx.store, *fx.autostart);
  }
  co_return ok();
}

}  // namespace avelin::shell
