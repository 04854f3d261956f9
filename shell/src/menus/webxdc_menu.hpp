// The menu bar of a webxdc app window, registered with the menu manager when the window
// opens, so that every rebuild (a language change, always on top) builds it anew.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webview/menu.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

struct ShellState;

// File, Edit, View, Help of the window with that label; every identifier names the window.
// The app's icon, when it has one, stands beside the source-code entry.
webview::Menu webxdc_menu_model(ShellState& state, const std::string& label, bool always_on_top,
                                std::shared_ptr<const webview::Rgba> icon = nullptr);

// The icon bytes decoded as a PNG image.
Result<webview::Rgba> decode_png(const std::vector<uint8_t>& bytes);

// Registers the window's menu generator and sets its bar; GTK thread.
Result<void> register_webxdc_menu(ShellState& state, const std::shared_ptr<webview::Window>& window,
                                  std::optional<webview::Rgba> icon);

}  // namespace avelin::shell
