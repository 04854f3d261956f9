// The event handler of a webxdc app window: the first close request unloads the app page
// inside its own origin (so it can send a last update from `pagehide`), hides the window and
// closes it 300 ms later; a destroyed window leaves the registry and its realtime channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "webview/webview.hpp"

namespace avelin::shell {

struct ShellState;

struct WebxdcWindowEventState {
  std::string label;
  std::string navigation_target;  // the app URL with the path "/webxdc.js"
  std::weak_ptr<webview::Window> window;
  uint32_t account_id = 0;
  uint32_t message_id = 0;
  std::atomic<bool> close_requested{false};
};

// GTK thread; nothing in it waits.
void on_webxdc_window_event(ShellState& state, const std::shared_ptr<WebxdcWindowEventState>& s,
                            webview::WindowEvent& event);

}  // namespace avelin::shell
