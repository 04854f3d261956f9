/*
 * Turns three fixed command lists into one table of grants, and that table into a webview::Acl.
 * Each list is tied to a single label pattern. The rows are built once and shared, while
 * command_acl walks them and makes a fresh Acl on each call. A command in none of the lists gets
 * no row and so no grant; allowing a page one more command means adding the name to that page's
 * list.
 */
#include "pages/grants.hpp"

#include <string>

namespace avelin::shell {

namespace {

// Plugin commands are written as "plugin:", the plugin's name, a bar and the command. Names are
// passed on as they stand, so a misspelt one grants nothing to the command that was meant.
constexpr std::string_view kMainCommands[] = {
    "change_desktop_settings_apply_side_effects", "change_lang", "check_media_permission",
    "clear_all_notifications", "clear_notifications", "close_all_webxdc_instances",
    "copy_background_image_file", "copy_blob_file_to_internal_tmp_dir", "copy_image_to_clipboard",
    "debug_get_datastore_ids", "delete_webxdc_account_data", "avelin_jsonrpc_request", "download_file",
    "drafts_flushed", "drag_file_out", "get_app_path", "get_autostart_state", "get_available_themes",
    "get_clipboard_image_as_data_uri", "get_current_active_theme_address", "get_current_logfile",
    "get_current_logfile_content", "get_frontend_run_config", "get_locale_data", "get_runtime_info",
    "get_theme", "on_webxdc_message_changed", "on_webxdc_message_deleted", "on_webxdc_realtime_data",
    "on_webxdc_status_update", "open_help_window", "open_html_window", "open_webxdc", "remove_temp_file",
    "request_media_permission", "set_main_window_channels", "show_notification", "show_open_file_dialog",
    "ui_frontend_ready", "ui_ready", "update_tray_icon_badge", "write_temp_file",
    "write_temp_file_from_base64",
    // plugin commands
    "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_image",
    "plugin:clipboard-manager|write_text", "plugin:event|listen", "plugin:event|unlisten", "plugin:log|log",
    "plugin:opener|open_url", "plugin:store|delete", "plugin:store|entries", "plugin:store|get",
    "plugin:store|get_store", "plugin:store|save", "plugin:store|set", "plugin:window|set_badge_count",
    "plugin:window|set_overlay_icon", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
    // the run-time "open-paths" capability: opening the log, temporary and sticker paths
    "plugin:opener|open_path",
};

// get_theme and get_current_active_theme_address also stand in the main list. They get a row from
// each list, so command_acl calls grant twice for them, with different labels.
constexpr std::string_view kHtmlHeaderCommands[] = {
    "get_current_active_theme_address", "get_html_window_info", "get_theme", "html_email_open_menu",
    "html_email_set_load_remote_content",
};

constexpr std::string_view kWebxdcCommands[] = {
    "get_webxdc_updates", "join_webxdc_realtime_channel", "leave_webxdc_realtime_channel",
    "register_webxdc_channel", "send_webxdc_realtime_data", "send_webxdc_update", "webxdc_send_to_chat",
};

}  // namespace

const std::vector<GrantRow>& grant_table() {
  // Built on the first call, which is thread-safe for a local static; later calls return the same
  // vector. The views in the rows point at string literals and stay valid for the whole run.
  static const std::vector<GrantRow> rows = [] {
    std::vector<GrantRow> r;
    for (auto c : kMainCommands) r.push_back({c, {"main"}, {}});
    // Here and for webxdc the pattern goes into the view list and the window list stays empty; the
    // main commands are tied to a window label instead.
    for (auto c : kHtmlHeaderCommands) r.push_back({c, {}, {"html-window:*-header"}});
    for (auto c : kWebxdcCommands) r.push_back({c, {}, {"webxdc:*"}});
    return r;
  }();
  return rows;
}

webview::Acl command_acl() {
  webview::Acl acl;
  for (const auto& row : grant_table()) {
    webview::Grant g;
    for (auto w : row.windows) g.windows.emplace_back(w);
    for (auto v : row.views) g.views.emplace_back(v);
    acl.grant(std::string(row.command), std::move(g));
  }
  return acl;
}

}  // namespace avelin::shell
