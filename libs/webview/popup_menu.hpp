// Popup menus over a window (the context menu a page asks for): built from the same plain
// description as the menu bars, shown at the pointer or at a point of a view, their choices
// going to the handler given with them instead of the application-wide one. A window holds
// at most one: showing another replaces the old one and its handler, and the window's end
// takes it along.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webview/menu.hpp"

namespace avelin::webview {

// Runs on the GTK thread after the menu has closed, with the chosen item's identifier (a
// check item's mark has already changed).
using PopupHandler = std::function<void(const std::string& id)>;

struct PopupPoint {
  int x = 0, y = 0;  // in the view's logical units
};

// GTK thread: shows the menu over the view's window, with its top-left corner at `at` in the
// view, or where the pointer is (kept inside the view, so the menu is over its window). An
// error when the view is not on screen or the menu cannot be built.
Result<void> popup_menu(View& view, const Menu& menu, PopupHandler on_choice, std::optional<PopupPoint> at = {});

// The window's popup menu once it is on screen (mapped and drawn), as describe_menu_bar
// gives a bar; "null" when none is shown. GTK thread.
std::string describe_popup_menu(Window& window);
// GTK thread: picks the shown menu's item with that identifier, as a click would (the menu
// closes, then its handler runs).
Result<void> activate_popup_item(Window& window, std::string_view id);

}  // namespace avelin::webview
