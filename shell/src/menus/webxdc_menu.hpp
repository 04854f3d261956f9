// The menu bar of a webxdc app window. The menu manager that builds and rebuilds every
// window's menu is not in the tree yet; until it is, opening an app window calls this one
// function, which keeps the decoded icon for the menu's source-code entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

enum class WebxdcMenuAction { QuitApp, CloseWindow, ZoomIn, ZoomOut, ResetZoom, FloatOnTop, WebxdcSourceCode, WhatIsWebxdc };

// "WebxdcMenuAction||LABEL|ACTION".
std::string webxdc_menu_id(const std::string& label, WebxdcMenuAction action);

// The icon bytes decoded as a PNG image.
Result<webview::Rgba> decode_png(const std::vector<uint8_t>& bytes);

// Registers the window's menu; GTK thread.
Result<void> register_webxdc_menu(const std::shared_ptr<webview::Window>& window, std::optional<webview::Rgba> icon);

}  // namespace avelin::shell
