// Menu item identifiers and the one dispatcher of every menu click (window menu bars and
// the tray). The identifier alone says which menu, which window and which action:
//   "MainMenuAction:About", "HelpMenuAction:ZoomIn", "TrayMenuAction:Show",
//   "HtmlWindowMenuAction||html-window:3-42|ResetZoom", "WebxdcMenuAction||webxdc:…|ZoomIn",
//   "set_language:de".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::webview {
class Launcher;
class Window;
}

namespace avelin::shell {

struct ShellState;

enum class MainMenuAction : uint8_t {
  Settings, Help, Quit, CloseWindow, FloatOnTop, Zoom06, Zoom08, Zoom10, Zoom12, Zoom14,
  DevTools, LogFolder, CurrentLogFile, Keybindings, Contribute, Report, Learn, About,
};
enum class HelpMenuAction : uint8_t { QuitApp, CloseHelp, ZoomIn, ZoomOut, ResetZoom, FloatOnTop };
enum class HtmlWindowMenuAction : uint8_t { QuitApp, CloseHtmlWindow, ZoomIn, ZoomOut, ResetZoom, FloatOnTop };
enum class WebxdcMenuAction : uint8_t {
  QuitApp, CloseWindow, ZoomIn, ZoomOut, ResetZoom, FloatOnTop, WebxdcSourceCode, WhatIsWebxdc,
};
enum class TrayMenuAction : uint8_t { Quit, Show, MuteNotifications };

std::string_view name_of(MainMenuAction a);
std::string_view name_of(HelpMenuAction a);
std::string_view name_of(HtmlWindowMenuAction a);
std::string_view name_of(WebxdcMenuAction a);
std::string_view name_of(TrayMenuAction a);

// The identifiers the builders put on their items.
std::string menu_id(MainMenuAction a);
std::string menu_id(HelpMenuAction a);
std::string menu_id(TrayMenuAction a);
std::string menu_id(std::string_view window_label, HtmlWindowMenuAction a);
std::string menu_id(std::string_view window_label, WebxdcMenuAction a);
std::string language_menu_id(std::string_view code);

// What an identifier asks for; none for one that no recogniser takes.
struct MainMenuEvent { MainMenuAction action; };
struct HelpMenuEvent { HelpMenuAction action; };
struct LanguageMenuEvent { std::string code; };
struct HtmlWindowMenuEvent { std::string label; HtmlWindowMenuAction action; };
struct WebxdcMenuEvent { std::string label; WebxdcMenuAction action; };
struct TrayMenuEvent { TrayMenuAction action; };
using MenuEvent = std::variant<MainMenuEvent, HelpMenuEvent, LanguageMenuEvent, HtmlWindowMenuEvent,
                               WebxdcMenuEvent, TrayMenuEvent>;
std::optional<MenuEvent> parse_menu_id(std::string_view id);

// Runs the action of one clicked item; failures are logged. Started as a task per click.
async::Awaitable<void> handle_menu_event(ShellState& state, std::string id);
// Installs the application-wide menu handler (each click starts handle_menu_event).
void install_menu_handler(ShellState& state);

// Where links and folders open (the desktop's default handler; tests put a fake).
void set_menu_launcher(std::shared_ptr<webview::Launcher> launcher);

// Provided by the webxdc window code: the source-code action for that window, run as its
// own task.
async::Awaitable<void> open_webxdc_source_code(ShellState& state, std::shared_ptr<webview::Window> window);
// Provided by the HTML e-mail window code: "htmlEmailZoomFactor" onto every such window.
Result<void> apply_html_window_zoom(ShellState& state);
// Provided by the help window code: opens (or shows) the help window.
async::Awaitable<Result<void>> show_help_window(ShellState& state, std::optional<std::string> locale,
                                                std::optional<std::string> anchor);

}  // namespace avelin::shell
