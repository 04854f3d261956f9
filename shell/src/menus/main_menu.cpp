/*
 * Builds the main window's menu bar from the translations, the stored settings and the window's
 * always-on-top state. create_main_menu reads that state from the window and main_menu_model does
 * the rest. Items with an action carry an identifier from menu_id or language_menu_id, which
 * parse_menu_id decodes when the item is chosen. Check marks are worked out once per build, so a
 * changed zoom or language needs a new build.
 */
#include <boost/json/value.hpp>

#include "files/settings.hpp"
#include "files/shell_files.hpp"
#include "i18n/translations.hpp"
#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "state/app.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

using webview::MenuItem;
using webview::Predefined;

// The translations are fetched anew on each call, so no text of an earlier language is kept here.
std::string menu_text(ShellState& state, std::string_view key) {
  if (auto t = translations(state)) return t->translate(key);
  return std::string(key);
}

Result<webview::Menu> create_main_menu(ShellState& state, const webview::Window& window) {
  return main_menu_model(state, window.keep_above());
}

Result<webview::Menu> main_menu_model(ShellState& state, bool always_on_top) {
  // Both the zoom and the locale check marks depend on the store, so no menu is built without it.
  if (!state.config) return fail("could not load store");
  auto tr = [&](std::string_view k) { return menu_text(state, k); };
  auto zoom_value = state.config->get("zoomFactor");
  // is_number also accepts integers, so a stored 1 is read as 1.0. A missing or non-numeric value
  // counts as 1.0 too, which ticks the "1.0x" entry.
  double zoom = zoom_value && zoom_value->is_number() ? zoom_value->to_number<double>() : 1.0;
  auto locale_value = state.config->get("locale");
  // The fallback is a placeholder, not a language code: without a stored string no language is
  // ticked, unless the list had a code of that very name.
  std::string locale = locale_value && locale_value->is_string() ? std::string(locale_value->get_string())
                                                                 : std::string("load_failed");
  using A = MainMenuAction;
  // Ties an action's identifier to its translated label; the accelerator is left empty for items
  // without a shortcut.
  auto item = [&](A a, std::string_view key, std::string accel = {}) {
    return MenuItem::item(menu_id(a), tr(key), std::move(accel));
  };

  MenuItem file = MenuItem::submenu(tr("global_menu_file_desktop"),
                                    {item(A::Settings, "menu_settings", "CmdOrCtrl+,"),
                                     item(A::CloseWindow, "close_window", "CmdOrCtrl+W"),
                                     item(A::Quit, "global_menu_file_quit_desktop", "CmdOrCtrl+Q")});
  // These are built-in items without an identifier from menu_id, so handle_menu_event has no case
  // for them.
  MenuItem edit = MenuItem::submenu(tr("global_menu_edit_desktop"),
                                    {MenuItem::builtin(Predefined::Cut, tr("global_menu_edit_cut_desktop")),
                                     MenuItem::builtin(Predefined::Copy, tr("global_menu_edit_copy_desktop")),
                                     MenuItem::builtin(Predefined::Paste, tr("global_menu_edit_paste_desktop")),
                                     MenuItem::builtin(Predefined::SelectAll, tr("menu_select_all"))});
  struct ZoomEntry {
    A action;
    const char* prefix;
    const char* key;
    double factor;
  };
  // The factors are compared exactly with the stored one: 1.2 ticks "1.2x", while a value between
  // the steps, such as 1.1, ticks none. A factor here must therefore equal the one that is stored
  // when its action runs.
  static const ZoomEntry zooms[] = {{A::Zoom06, "0.6x ", "extra_small", 0.6},
                                    {A::Zoom08, "0.8x ", "small", 0.8},
                                    {A::Zoom10, "1.0x ", "normal", 1.0},
                                    {A::Zoom12, "1.2x ", "large", 1.2},
                                    {A::Zoom14, "1.4x ", "extra_large", 1.4}};
  std::vector<MenuItem> zoom_items;
  for (const auto& z : zooms)
    zoom_items.push_back(MenuItem::check(menu_id(z.action), z.prefix + tr(z.key), zoom == z.factor));
  // The identifier carries the language's code and the label its name. Without app_state the list
  // stays empty, and the language submenu is still added.
  std::vector<MenuItem> languages;
  if (state.app_state)
    for (const auto& [code, name] : state.app_state->languages)
      languages.push_back(MenuItem::check(language_menu_id(code), name, code == locale));
  MenuItem view = MenuItem::submenu(
      tr("global_menu_view_desktop"),
      {MenuItem::check(menu_id(A::FloatOnTop), tr("global_menu_view_floatontop_desktop"), always_on_top),
       MenuItem::submenu(tr("zoom"), std::move(zoom_items)),
       MenuItem::submenu(tr("pref_language"), std::move(languages)), MenuItem::separator(),
       MenuItem::submenu(tr("global_menu_view_developer_desktop"),
                         {item(A::DevTools, "global_menu_view_developer_tools_desktop", "Ctrl+Shift+I"),
                          item(A::LogFolder, "menu.view.developer.open.log.folder"),
                          item(A::CurrentLogFile, "menu.view.developer.open.current.log.file")})});
  // One translation key names both this submenu and its first item, so a change to that text shows
  // in both places.
  MenuItem help = MenuItem::submenu(
      tr("global_menu_help_desktop"),
      {item(A::Help, "global_menu_help_desktop", "F1"), item(A::Keybindings, "keybindings", "CmdOrCtrl+/"),
       MenuItem::separator(), item(A::Learn, "learn_more"), item(A::Contribute, "contribute"),
       item(A::Report, "global_menu_help_report_desktop"), MenuItem::separator(),
       item(A::About, "global_menu_help_about_desktop")});
  return webview::Menu{{std::move(file), std::move(edit), std::move(view), std::move(help)}};
}

}  // namespace avelin::shell
