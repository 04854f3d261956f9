// Window sizes, maximised state and positions kept by window label in ".window-state.json",
// restored when a window of that label is made again. Positions are kept only where the
// display server lets a program place its windows (X11, not Wayland).
#pragma once

#include <memory>
#include <optional>

#include "webview/plugins/settings_store.hpp"
#include "webview/webview.hpp"

namespace avelin::webview {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  bool maximized = false;
  std::optional<int> x, y;
};

class WindowState : public std::enable_shared_from_this<WindowState> {
 public:
  static constexpr const char* kFileName = ".window-state.json";
  // The state file in `folder`.
  static Result<std::shared_ptr<WindowState>> open(const std::filesystem::path& folder);

  std::optional<WindowGeometry> get(std::string_view label) const;
  void put(std::string_view label, const WindowGeometry& g);
  Result<void> save() { return store_->save(); }

  // GTK thread: gives the window its saved geometry and keeps recording it until the window
  // is destroyed (then it is saved). Kept under `key`, the window's label when empty, so
  // windows of one kind can share one entry.
  void track(const std::shared_ptr<Window>& window, std::string key = {});

  explicit WindowState(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

 private:
  std::shared_ptr<SettingsStore> store_;
};

}  // namespace avelin::webview
