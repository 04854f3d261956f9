/*
 * Builds the File, Edit and View menus shared by the help window and the HTML e-mail windows. Each
 * model function gives small_window_menu a label for the close item and a callback that turns an
 * action number into an identifier. The create functions read the always-on-top state from the
 * window and pass it on, so the check mark shows the state at build time.
 */
#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

using webview::MenuItem;
using webview::Predefined;

namespace {
// The help and HTML e-mail windows share one layout; `id` names an action of either menu
// (0 QuitApp, 1 close, 2 ZoomIn, 3 ZoomOut, 4 ResetZoom, 5 FloatOnTop).
template <class IdOf>
webview::Menu small_window_menu(ShellState& state, bool on_top, std::string close_label, IdOf id) {
  auto tr = [&](std::string_view k) { return menu_text(state, k); };
  // The callback decides which window an item acts on: id(1) gives "HelpMenuAction:CloseHelp" for
  // the help window, but "HtmlWindowMenuAction||<label>|CloseHtmlWindow" for an HTML window.
  MenuItem file = MenuItem::submenu(
      tr("file"), {MenuItem::item(id(1), std::move(close_label), "CmdOrCtrl+W"),
                   MenuItem::item(id(0), tr("global_menu_file_quit_desktop") + " " + tr("app_name"), "CmdOrCtrl+Q")});
  MenuItem edit = MenuItem::submenu(tr("global_menu_edit_desktop"),
                                    {MenuItem::builtin(Predefined::Copy, tr("global_menu_edit_copy_desktop")),
                                     MenuItem::builtin(Predefined::SelectAll, tr("menu_select_all"))});
  MenuItem view = MenuItem::submenu(
      tr("global_menu_view_desktop"),
      {MenuItem::item(id(4), tr("actual_size")), MenuItem::item(id(2), tr("menu_zoom_in"), "Ctrl++"),
       MenuItem::item(id(3), tr("menu_zoom_out"), "Ctrl+-"), MenuItem::separator(),
       MenuItem::check(id(5), tr("global_menu_view_floatontop_desktop"), on_top),
       MenuItem::builtin(Predefined::Fullscreen, tr("toggle_fullscreen"))});
  return webview::Menu{{std::move(file), std::move(edit), std::move(view)}};
}
}  // namespace

webview::Menu help_menu_model(ShellState& state, bool on_top) {
  std::string close = menu_text(state, "close") + " " + menu_text(state, "menu_help");
  // The cast relies on the enum keeping the numbering that small_window_menu uses; a reordered
  // enum would attach actions to the wrong items.
  return small_window_menu(state, on_top, std::move(close),
                           [](int i) { return menu_id(static_cast<HelpMenuAction>(i)); });
}

webview::Menu html_window_menu_model(ShellState& state, const std::string& label, bool on_top) {
  // Capturing the label by reference is enough, since the callback is used only while
  // small_window_menu runs.
  return small_window_menu(state, on_top, menu_text(state, "close_window"),
                           [&](int i) { return menu_id(label, static_cast<HtmlWindowMenuAction>(i)); });
}

Result<webview::Menu> create_help_menu(ShellState& state, const webview::Window& window) {
  return help_menu_model(state, window.keep_above());
}

Result<webview::Menu> create_html_window_menu(ShellState& state, const webview::Window& window) {
  return html_window_menu_model(state, window.label(), window.keep_above());
}

}  // namespace avelin::shell
