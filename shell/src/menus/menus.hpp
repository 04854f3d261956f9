// The menu bars of the main, help and HTML e-mail windows, built whole from the state now:
// translations, the stored zoom and locale, the window's always-on-top state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webview/menu.hpp"

namespace avelin::webview {
class Window;
}

namespace avelin::shell {

struct ShellState;

// The text of a translation key now; the key itself when there is no translation.
std::string menu_text(ShellState& state, std::string_view key);

// File, Edit, View, Help; "could not load store" without a settings store.
Result<webview::Menu> create_main_menu(ShellState& state, const webview::Window& main_window);
// File, Edit, View of the help window.
Result<webview::Menu> create_help_menu(ShellState& state, const webview::Window& help_window);
// The same layout with the window's label in every identifier.
Result<webview::Menu> create_html_window_menu(ShellState& state, const webview::Window& window);

// The builders' content for a given always-on-top state and label.
Result<webview::Menu> main_menu_model(ShellState& state, bool always_on_top);
webview::Menu help_menu_model(ShellState& state, bool always_on_top);
webview::Menu html_window_menu_model(ShellState& state, const std::string& label, bool always_on_top);

}  // namespace avelin::shell
