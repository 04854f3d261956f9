// The shell's reading of "config.json": each key it acts on with its type and default. A
// missing key or a value of another JSON type reads as the default (a string "true" is no
// boolean, a string "1.2" no number).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webview/plugins/settings_store.hpp"

namespace avelin::shell {

inline constexpr const char* kConfigFileName = "config.json";

bool get_store_bool(const webview::SettingsStore& store, std::string_view key, bool fallback);
double get_store_number(const webview::SettingsStore& store, std::string_view key, double fallback);
std::string get_store_string(const webview::SettingsStore& store, std::string_view key,
                             std::string_view fallback);

// A change asked for by the page, saved at once (none removes the key): a save that fails is
// logged, the old value kept, and the error returned for the caller's answer. Whether the
// key was there before.
Result<bool> save_setting(webview::SettingsStore& store, std::string_view key,
                          std::optional<boost::json::value> value);

// The keys with their defaults.
struct DesktopSettings {
  double zoom_factor = 1.0;
  double help_zoom_factor = 1.0;
  double html_email_zoom_factor = 1.0;
  double webxdc_zoom_factor = 1.0;
  bool minimize_to_tray = true;
  bool content_protection_enabled = false;
  bool notifications = true;
  std::string locale = "en";
  bool autostart = true;
  bool sync_all_accounts = true;
  bool html_email_always_load_remote_content = false;
  bool html_email_ask_for_remote_loading_confirmation = true;
  std::string active_theme = "system";
  bool enable_webxdc_dev_tools = false;
};
DesktopSettings read_desktop_settings(const webview::SettingsStore& store);

}  // namespace avelin::shell
