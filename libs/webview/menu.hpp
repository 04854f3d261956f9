// Native menus described as plain data: a window's menu bar and a popup menu (the tray's)
// are built whole from a description and replaced whole, never edited in place. Every
// activation of an item with an identifier, in any window or the tray, reaches the one
// application-wide handler with that identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::webview {

class App;
class View;
class Window;
struct Rgba;

// The platform's own editing and window items; their identifiers are the framework's.
enum class Predefined { Cut, Copy, Paste, SelectAll, Fullscreen };

struct MenuItem {
  enum Kind { Item, Check, Separator, Submenu, Builtin } kind = Item;
  std::string id;           // Item and Check: the identifier the handler receives
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Q", "Ctrl+Shift+I", "F1", "Ctrl++"; empty: none
  bool checked = false;
  bool enabled = true;
  Predefined predefined = Predefined::Copy;  // Builtin only
  std::vector<MenuItem> children;            // Submenu only
  std::shared_ptr<const Rgba> icon;          // Item only: a picture beside the label; null: none

  static MenuItem item(std::string id, std::string label, std::string accelerator = {});
  static MenuItem check(std::string id, std::string label, bool checked, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem submenu(std::string label, std::vector<MenuItem> children);
  static MenuItem builtin(Predefined kind, std::string label);
};

// A menu bar's submenus, or a popup menu's entries.
struct Menu {
  std::vector<MenuItem> items;
  // Depth-first: the item with that identifier, or null.
  const MenuItem* find(std::string_view id) const;
};

// The accelerator in GTK's notation ("CmdOrCtrl+Shift+I" -> "<Control><Shift>i",
// "Ctrl++" -> "<Control>plus"); an error for a text it does not know.
Result<std::string> gtk_accelerator(std::string_view accelerator);

// Any thread: the handler of every activated item with an identifier. Runs on the GTK
// thread and must return at once (start a task for the work).
void set_menu_handler(std::function<void(const std::string& id)> handler);

// GTK thread: sets the window's menu bar above its views, replacing the one it had, with
// its accelerators. An error (and the old bar kept) for an unknown accelerator.
Result<void> set_menu_bar(Window& window, const Menu& menu);
// The labels of the window's current bar, as a tree of {label, id, checked, icon: [width,
// height], children} in JSON text (for tests and diagnostics); "null" without a bar. GTK thread.
std::string describe_menu_bar(Window& window);
// GTK thread: runs the activation of the bar's item with that identifier, as a click would.
Result<void> activate_menu_item(Window& window, std::string_view id);
// The same for the item found by its labels from the bar down, joined by "/" ("Edit/Paste"):
// the platform's own items carry no identifier of ours.
Result<void> activate_menu_path(Window& window, std::string_view path);

// Window operations the menus, the tray and notifications need, GTK thread.
bool is_visible(Window& window);
// Shows the window (if hidden) and gives it the keyboard focus; `startup_id` is the
// desktop's activation token when one came with the request (a notification click).
void focus(Window& window, std::string_view startup_id = {});
// Opens the view's web inspector when closed, closes it when open.
Result<void> toggle_devtools(View& view);
// The view's zoom level as WebKit holds it.
double zoom_level(View& view);

}  // namespace avelin::webview
