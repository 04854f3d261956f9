// The register of per-window menu generators. Every window with a menu bar (main, help,
// HTML e-mail, webxdc) registers one under its label; a rebuild (language, zoom, always on
// top) builds every registered window's menu anew and the tray menu too. Menus are data
// (webview::Menu); setting one on a window is the framework's work on the GTK thread.
//
//   // on the GTK thread, once the window exists:
//   auto gen = [w = std::weak_ptr(window)](ShellState& st) { return create_html_window_menu(st, w); };
//   if (auto r = menu_manager().register_window(state, window, gen); !r) ...
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "webview/menu.hpp"

namespace avelin::webview {
class Window;
}

namespace avelin::shell {

struct ShellState;

// Builds one window's whole menu from the state now (translations, settings, window
// state); may run on any thread and must not wait for the GTK thread.
using MenuGenerator = std::function<Result<webview::Menu>(ShellState&)>;

class MenuManager {
 public:
  // GTK thread, inline: stores the generator under the window's label (replacing an earlier
  // one), builds the menu and sets it on the window; the entry goes once the window is
  // destroyed. A build or set error is answered and the entry stays.
  Result<void> register_window(ShellState& state, const std::shared_ptr<webview::Window>& window,
                               MenuGenerator generator);
  void insert_window(std::string label, MenuGenerator generator);
  void remove_window(std::string_view label);
  // Rebuilds every registered window's menu and the tray menu; failures go to the log only.
  async::Awaitable<void> update_all(ShellState& state);
  // Starts update_all as a task of the runtime and returns at once.
  void spawn_update_all(ShellState& state);
  std::vector<std::string> labels() const;

 private:
  std::shared_ptr<const MenuGenerator> generator(std::string_view label) const;
  mutable std::shared_mutex mu_;  // map work only, never held across a build or a GTK call
  std::map<std::string, std::shared_ptr<const MenuGenerator>, std::less<>> menus_;
};

// The process's one manager.
MenuManager& menu_manager();

}  // namespace avelin::shell
