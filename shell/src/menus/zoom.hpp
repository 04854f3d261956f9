// Window zoom: one stored factor per kind of window in "config.json", applied to the
// web views with WebKit's zoom level. Factors are stored as computed; the views bring one
// outside what an engine can show to its range (webview::zoom_level_for).
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "menus/mod.hpp"

namespace avelin::webview {
class SettingsStore;
}

namespace avelin::shell {

struct ShellState;

enum class ZoomKind { Main, Help, HtmlEmail, Webxdc };
enum class ZoomStep { In, Out, Reset };

std::string_view zoom_key(ZoomKind kind);  // "zoomFactor", "helpZoomFactor", ...
// 0.6, 0.8, 1.0, 1.2, 1.4 for Zoom06..Zoom14; 1.0 for every other action.
double main_zoom_factor(MainMenuAction a);
// In: ×1.2, Out: ×0.8, Reset: 1.0.
double zoom_after(double current, ZoomStep step);

Result<void> apply_main_window_zoom(ShellState& state);
Result<void> apply_help_window_zoom(ShellState& state);
// "webxdcZoomFactor" onto every window labelled "webxdc:…".
Result<void> apply_webxdc_zoom(ShellState& state);
// The main menu's fixed factors: store, apply, rebuild the menus.
Result<void> set_main_zoom(ShellState& state, double factor);
// The other windows' zoom in, out and reset: read, compute, store, apply, rebuild.
Result<void> relative_zoom(ShellState& state, ZoomKind kind, ZoomStep step);

}  // namespace avelin::shell
