/*
 * Keeps a menu generator per window label and uses it to build that window's menu, once at
 * registration and again on each rebuild. A rebuild copies the register under the lock, builds the
 * menus without it, sets them together on the GTK thread and then updates the tray menu.
 * Generators are shared pointers, so one that is running survives its own replacement or removal.
 */
#include "state/menu_manager.hpp"

#include <boost/asio/awaitable.hpp>
#include <mutex>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/shell_state.hpp"
#include "state/tray_manager.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {
constexpr std::string_view kMenuManagerTarget = "avelin_korvel_lib::state::menu_manager";
}

MenuManager& menu_manager() {
  static MenuManager m;
  return m;
}

void MenuManager::insert_window(std::string label, MenuGenerator generator) {
  auto g = std::make_shared<const MenuGenerator>(std::move(generator));
  std::unique_lock lk(mu_);
  menus_.insert_or_assign(std::move(label), std::move(g));
}

void MenuManager::remove_window(std::string_view label) {
  std::unique_lock lk(mu_);
  // The map's transparent comparison lets `find` take the string_view without a temporary string;
  // erasing through the iterator needs no key.
  if (auto it = menus_.find(label); it != menus_.end()) menus_.erase(it);
}

std::shared_ptr<const MenuGenerator> MenuManager::generator(std::string_view label) const {
  std::shared_lock lk(mu_);
  auto it = menus_.find(label);
  return it == menus_.end() ? nullptr : it->second;
}

std::vector<std::string> MenuManager::labels() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : menus_) out.push_back(k);
  return out;
}

Result<void> MenuManager::register_window(ShellState& state, const std::shared_ptr<webview::Window>& window,
                                          MenuGenerator generator) {
  if (!window) return fail("window not found");
  const std::string label = window->label();
  insert_window(label, std::move(generator));
  // The parameter was moved into the register above, so the generator is fetched back from there.
  // Storing it before the build is what keeps the entry when the build or the set fails.
  auto g = this->generator(label);
  AV_TRY(webview::Menu menu, (*g)(state));
  AV_CHECK(webview::set_menu_bar(*window, menu));
  // Only a window with a menu gets the removal listener, as a failed registration keeps
  // its entry for later rebuilds.
  window->on_event([this, label](webview::WindowEvent& ev) {
    // The listener holds a bare `this`, so the manager must outlive the window; the one from
    // menu_manager() is a static and does. Removing a label that is already gone does nothing.
    if (ev.kind == webview::WindowEvent::Destroyed) remove_window(label);
  });
  return ok();
}

async::Awaitable<void> MenuManager::update_all(ShellState& state) {
  // A snapshot: a registration during the pass is not held up by it.
  std::vector<std::pair<std::string, std::shared_ptr<const MenuGenerator>>> entries;
  {
    std::shared_lock lk(mu_);
    for (const auto& [k, v] : menus_) entries.emplace_back(k, v);
  }
  // Every menu is built first, then all are set in one visit of the GTK thread: one hop per
  // pass instead of one per window.
  struct Built {
    std::string label;
    // Owning the window keeps it valid until the GTK thread has run the set, even if it is closed
    // meanwhile.
    std::shared_ptr<webview::Window> window;
    webview::Menu menu;
  };
  std::vector<Built> built;
  for (auto& [label, gen] : entries) {
    // A label can outlive its window, or the window can go after the snapshot. Such an entry is
    // logged and skipped, and the others are still rebuilt.
    auto window = state.app ? state.app->window(label) : nullptr;
    if (!window || !window->alive()) {
      plog::write(plog::Level::Error, kMenuManagerTarget, "window " + label + " not found");
      continue;
    }
    auto menu = (*gen)(state);
    if (!menu) {
      plog::write(plog::Level::Error, kMenuManagerTarget,
                  "failed to update menu for window " + label + ": " + std::string(menu.error().outermost()));
      continue;
    }
    built.push_back({label, std::move(window), std::move(*menu)});
  }
  if (!built.empty()) {
    auto apply = [built = std::move(built)]() {
      // Failures are collected and returned, so the logging happens after the visit to the GTK
      // thread.
      std::vector<std::pair<std::string, Error>> failed;
      for (const auto& b : built)
        if (auto r = webview::set_menu_bar(*b.window, b.menu); !r) failed.emplace_back(b.label, r.error());
      return failed;
    };
    auto failed = co_await webview::ui::call(std::move(apply));
    for (const auto& [label, error] : failed)
      plog::write(plog::Level::Error, kMenuManagerTarget,
                  "failed to update menu for window " + label + ": " + std::string(error.outermost()));
  }
  // Runs even when no window menu was built, as the tray menu does not depend on the windows.
  auto tray = co_await update_tray_menu(tray_manager(), state);
  if (!tray) plog::write(plog::Level::Error, kMenuManagerTarget, "error while updating tray menu: " + tray.error().to_string());
}

// Without a runtime this does nothing. The task keeps a reference to `state`, which must outlive
// it.
void MenuManager::spawn_update_all(ShellState& state) {
  if (!state.runtime) return;
  async::spawn(*state.runtime, update_all(state));
}

}  // namespace avelin::shell
