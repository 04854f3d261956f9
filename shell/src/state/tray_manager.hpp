// The tray slot: the one tray icon of the process, or none. It exists while the tray is
// wanted ("minimizeToTray", default true, or the forced tray flag) and a tray host shows it;
// its image tells whether anything is unread, its menu shows the window, mutes, quits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "webview/menu.hpp"

namespace avelin::webview {
class TrayIcon;
}
namespace avelin::api {
class RpcApi;
}

namespace avelin::shell {

struct ShellState;

class TrayManager {
 public:
  async::RwLock lock;
  std::shared_ptr<webview::TrayIcon> icon;  // under `lock`
};

TrayManager& tray_manager();

// "minimizeToTray" (default true) or the forced flag; "failed to load config" without a store.
Result<bool> should_show_tray_icon(const ShellState& state);
// Whether a tray icon can be seen: wanted, and a host shows it.
bool tray_usable(const ShellState& state);

// Creates or removes the icon to match the settings.
async::Awaitable<Result<void>> update_tray(TrayManager& tray, ShellState& state);
// Counts the fresh messages of the unmuted accounts and picks the image.
async::Awaitable<Result<void>> update_badge(TrayManager& tray, ShellState& state);
// The count itself: the fresh messages of every account whose "is_muted" is not "1", under
// the read side of the accounts lock.
async::Awaitable<Result<uint64_t>> unread_badge_count(api::RpcApi& api);
async::Awaitable<Result<void>> update_badge_counter(TrayManager& tray, ShellState& state, uint64_t count);
// Rebuilds the tray menu (nothing to do without an icon).
async::Awaitable<Result<void>> update_tray_menu(TrayManager& tray, ShellState& state);
// Show, Mute notifications (checked when "notifications" is false), Quit.
Result<webview::Menu> create_tray_menu(ShellState& state);
// The icon name for a count: "avelin" for none, "avelin-unread" otherwise.
std::string tray_icon_name(uint64_t count);
// GTK thread: a click on the icon itself hides a visible main window and shows and focuses a
// hidden one.
void handle_tray_icon_event(ShellState& state);
// GTK thread, once at start-up: a tray host that comes later (a panel started after the
// program) gets the icon, so closing the window hides it from then on.
void watch_for_tray_host(ShellState& state);
// The folder the icon images are written to (made on first use).
Result<std::filesystem::path> tray_icon_folder(const ShellState& state);

}  // namespace avelin::shell
