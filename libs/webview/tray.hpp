// The tray icon as a StatusNotifierItem (through the desktop's indicator host): an icon
// named from a theme folder of our own, a menu, and a middle-click target. Where no host
// shows such items there is no tray at all: tray_host_present() tells, and the caller then
// makes none (the fallback icon of the indicator library is shown by nothing).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "webview/menu.hpp"

namespace avelin::webview {

struct TrayOptions {
  std::string id;                           // the item's identifier on the bus
  std::filesystem::path icon_theme_path;    // a folder holding <icon_name>.png
  std::string icon_name;
  std::string title;
  Menu menu;
  std::string secondary_activate_id;        // the menu item a middle click runs; empty: none
  // GTK thread: the host asked the item itself to act. Hosts that offer it send Activate on
  // a left click; AppIndicator hosts open the menu on a left click and send only
  // SecondaryActivate (a middle click), which then comes here instead of the item above.
  std::function<void()> on_activate;
};

class TrayIcon {
 public:
  // GTK thread.
  static Result<std::shared_ptr<TrayIcon>> create(TrayOptions options);
  ~TrayIcon();
  // Any thread: the icon's name in the theme folder.
  void set_icon(std::string name);
  // GTK thread: replaces the whole menu.
  Result<void> set_menu(const Menu& menu);
  // Any thread: takes the item off the bus.
  void hide();
  const std::string& id() const { return id_; }
  // As last set (any thread).
  std::string icon_name() const;

  struct Impl;

 private:
  explicit TrayIcon(std::shared_ptr<Impl> impl, std::string id);
  std::shared_ptr<Impl> impl_;
  std::string id_;
};

// Whether a StatusNotifierWatcher is on the session bus and says a host is registered.
bool tray_host_present();

// GTK thread: calls `changed` (on the GTK thread) each time a watcher comes onto the session
// bus or leaves it, or a host registers with it: a panel that starts after the program.
void watch_tray_host(std::function<void()> changed);

}  // namespace avelin::webview
