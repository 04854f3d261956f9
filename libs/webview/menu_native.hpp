// The native side of menus, for the framework's own sources (the tray builds its popup menu
// from the same description).
#pragma once

#include <gtk/gtk.h>

#include "webview/menu.hpp"

namespace avelin::webview {

using ItemHandler = std::function<void(const std::string& id)>;

// A GtkMenu of the description, its items wired to `own` when given, else to the
// application-wide handler; floating reference. `window` (may be null) is where the editing
// items act.
Result<GtkWidget*> build_native_menu(const Menu& menu, GtkWidget* window, GtkAccelGroup* accel,
                                     ItemHandler own = {});
// The first item of the menu tree with that identifier, or null.
GtkWidget* find_native_item(GtkWidget* shell, std::string_view id);
// The menu's items as JSON text, as describe_menu_bar gives them.
std::string describe_native_menu(GtkWidget* shell);

}  // namespace avelin::webview
