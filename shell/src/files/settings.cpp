#include "files/settings.hpp"

#include "base/log.hpp"

namespace avelin::shell {

Result<bool> save_setting(webview::SettingsStore& store, std::string_view key,
                          std::optional<boost::json::value> value) {
  auto r = store.put_saved(key, std::move(value));
  if (!r)
    plog::write(plog::Level::Error, "avelin_korvel_lib::settings",
                "failed to save the setting " + std::string(key) + ": " + r.error().to_string());
  return r;
}

bool get_store_bool(const webview::SettingsStore& store, std::string_view key, bool fallback) {
  auto v = store.get(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

double get_store_number(const webview::SettingsStore& store, std::string_view key, double fallback) {
  auto v = store.get(key);
  if (!v || !v->is_number()) return fallback;
  return v->to_number<double>();
}

std::string get_store_string(const webview::SettingsStore& store, std::string_view key,
                             std::string_view fallback) {
  auto v = store.get(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string(fallback);
}

DesktopSettings read_desktop_settings(const webview::SettingsStore& s) {
  DesktopSettings d;
  d.zoom_factor = get_store_number(s, "zoomFactor", d.zoom_factor);
  d.help_zoom_factor = get_store_number(s, "helpZoomFactor", d.help_zoom_factor);
  d.html_email_zoom_factor = get_store_number(s, "htmlEmailZoomFactor", d.html_email_zoom_factor);
  d.webxdc_zoom_factor = get_store_number(s, "webxdcZoomFactor", d.webxdc_zoom_factor);
  d.minimize_to_tray = get_store_bool(s, "minimizeToTray", d.minimize_to_tray);
  d.content_protection_enabled = get_store_bool(s, "contentProtectionEnabled", d.content_protection_enabled);
  d.notifications = get_store_bool(s, "notifications", d.notifications);
  d.locale = get_store_string(s, "locale", d.locale);
  d.autostart = get_store_bool(s, "autostart", d.autostart);
  d.sync_all_accounts = get_store_bool(s, "syncAllAccounts", d.sync_all_accounts);
  d.html_email_always_load_remote_content =
      get_store_bool(s, "HTMLEmailAlwaysLoadRemoteContent", d.html_email_always_load_remote_content);
  d.html_email_ask_for_remote_loading_confirmation = get_store_bool(
      s, "HTMLEmailAskForRemoteLoadingConfirmation", d.html_email_ask_for_remote_loading_confirmation);
  d.active_theme = get_store_string(s, "activeTheme", d.active_theme);
  d.enable_webxdc_dev_tools = get_store_bool(s, "enableWebxdcDevTools", d.enable_webxdc_dev_tools);
  return d;
}

}  // namespace avelin::shell
