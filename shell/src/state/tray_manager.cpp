/*
 * Creates, updates and removes the process's tray icon. update_tray compares what the settings and
 * the tray host allow with the icon in the slot, and either builds one from a menu and a folder of
 * images or takes the old one out. Changes of the unread count and of the menu go through the
 * update functions, which do nothing while the slot is empty. Coroutines reach the slot under its
 * read-write lock, and the icon is created, and its menu set, through webview::ui::call.
 */
#include "state/tray_manager.hpp"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <fstream>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "pages/assets.hpp"
#include "files/settings.hpp"
#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/tray.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {
constexpr std::string_view kTrayManagerTarget = "avelin_korvel_lib::state::tray_manager";
constexpr const char* kTrayId = "org.avelin.KorvelDesktop";
// tray_icon_name relies on this order: nothing unread first, unread second. tray_icon_folder
// writes out both.
const char* const kIconNames[] = {"avelin", "avelin-unread"};

std::string asset_key(std::string_view name) { return "/images/tray/" + std::string(name) + ".png"; }

// Writes one icon image into the folder the tray host reads; false when the asset is missing.
Result<bool> write_icon(const ShellState& state, const std::filesystem::path& folder, std::string_view name) {
  if (!state.assets) return false;
  auto bytes = state.assets->get(asset_key(name));
  if (!bytes) {
    plog::write(plog::Level::Error, kTrayManagerTarget, "tray icon asset " + asset_key(name).substr(1) + " not found!");
    return false;
  }
  auto path = folder / (std::string(name) + ".png");
  // The image is written beside its final name and then renamed over it, so a tray host reading
  // the folder meets the old image or the new one, not a half-written file.
  auto tmp = folder / (std::string(name) + ".png.part");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!out) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
  return true;
}
}  // namespace

TrayManager& tray_manager() {
  static TrayManager t;
  return t;
}

std::string tray_icon_name(uint64_t count) { return count == 0 ? kIconNames[0] : kIconNames[1]; }

Result<bool> should_show_tray_icon(const ShellState& state) {
  if (!state.config) return fail("failed to load config");
  return get_store_bool(*state.config, "minimizeToTray", true) || state.run_config.forced_tray_icon;
}

bool tray_usable(const ShellState& state) {
  // A config that failed to load counts as not usable here, so the caller needs no error path.
  auto wanted = should_show_tray_icon(state);
  // Hiding the window needs a way back: without a host showing the icon there is none.
  return wanted && *wanted && webview::tray_host_present();
}

Result<std::filesystem::path> tray_icon_folder(const ShellState& state) {
  // The runtime folder is preferred; the data folder serves when XDG_RUNTIME_DIR was empty.
  std::filesystem::path base = state.paths.runtime_dir.empty() ? state.paths.data_dir : state.paths.runtime_dir;
  if (base.empty()) return fail("no folder for the tray icons");
  auto folder = base / "avelin-tray-icons";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  // Only a failed write ends this early. A missing asset yields false, which is not an error, so
  // the other image is still written and the folder returned.
  for (const char* name : kIconNames) AV_CHECK(write_icon(state, folder, name));
  return folder;
}

Result<webview::Menu> create_tray_menu(ShellState& state) {
  if (!state.config) return fail("failed to load config");
  bool notifications = get_store_bool(*state.config, "notifications", true);
  using webview::MenuItem;
  // The mute entry shows the setting negated: "notifications" true leaves it unchecked, false
  // checks it.
  return webview::Menu{{MenuItem::item(menu_id(TrayMenuAction::Show), menu_text(state, "show_window")),
                        MenuItem::check(menu_id(TrayMenuAction::MuteNotifications), menu_text(state, "menu_mute"),
                                        !notifications),
                        MenuItem::item(menu_id(TrayMenuAction::Quit),
                                       menu_text(state, "global_menu_file_quit_desktop"))}};
}

async::Awaitable<Result<void>> update_tray(TrayManager& tray, ShellState& state) {
  AV_CO_TRY(bool wanted, should_show_tray_icon(state));
  if (wanted && !webview::tray_host_present()) {
    plog::write(plog::Level::Info, kTrayManagerTarget, "no tray host on the session bus: no tray icon");
    // Treated as not wanted from here on, so an icon that is already there is removed when its
    // host has gone.
    wanted = false;
  }
  bool present;
  {
    // The guard ends with this block. The branches below take the write side themselves and would
    // wait forever on a read lock still held here.
    auto guard = co_await tray.lock.read();
    present = tray.icon != nullptr;
  }
  if (present == wanted) co_return ok();
  if (wanted) {
    AV_CO_TRY(webview::Menu menu, create_tray_menu(state));
    AV_CO_TRY(std::filesystem::path folder, tray_icon_folder(state));
    // `on_activate` keeps a reference to `state`, which must therefore outlive the icon.
    webview::TrayOptions o{.id = kTrayId,
                           .icon_theme_path = folder,
                           .icon_name = tray_icon_name(0),
                           .title = "Avelin",
                           .menu = std::move(menu),
                           .secondary_activate_id = menu_id(TrayMenuAction::Show),
                           .on_activate = [&state] { handle_tray_icon_event(state); }};
    auto make = [o = std::move(o)]() mutable { return webview::TrayIcon::create(std::move(o)); };
    AV_CO_TRY(auto icon, co_await webview::ui::call(std::move(make)));
    {
      // Held for the assignment only: update_badge below takes the read side of the same lock.
      auto guard = co_await tray.lock.write();
      tray.icon = std::move(icon);
    }
    // The icon starts with the image for a count of 0; this replaces it if something is unread.
    co_return co_await update_badge(tray, state);
  }
  std::shared_ptr<webview::TrayIcon> old;
  {
    auto guard = co_await tray.lock.write();
    // Taken out under the lock but hidden after its release, so others see an empty slot at once
    // and don't wait for the hiding.
    old = std::move(tray.icon);
  }
  if (old) old->hide();
  co_return ok();
}

void handle_tray_icon_event(ShellState& state) {
  auto w = state.app ? state.app->window("main") : nullptr;
  if (!w) return;
  if (webview::is_visible(*w)) {
    w->hide();
    return;
  }
  webview::focus(*w);
}

void watch_for_tray_host(ShellState& state) {
  webview::watch_tray_host([&state] {
    if (!state.runtime) return;
    // `state` is passed as a parameter, not captured: the lambda object is gone once this
    // statement ends, while a coroutine's parameters live in its frame until it finishes.
    async::spawn(*state.runtime, [](ShellState& st) -> async::Awaitable<void> {
      if (auto r = co_await update_tray(tray_manager(), st); !r)
        plog::write(plog::Level::Error, kTrayManagerTarget, "failed to update tray: " + r.error().to_string());
    }(state));
  });
}

async::Awaitable<Result<uint64_t>> unread_badge_count(api::RpcApi& api) {
  auto count = api::shell_facade::unread_badge_count(api);
  co_return co_await std::move(count);
}

async::Awaitable<Result<void>> update_badge(TrayManager& tray, ShellState& state) {
  uint64_t count = 0;
  // Without an account API yet, the count stays 0 and the icon shows nothing unread.
  if (state.avelin && state.avelin->api()) {
    // The accounts lock goes before the tray's is taken: the two are never held together.
    AV_CO_TRY(count, co_await unread_badge_count(*state.avelin->api()));
  }
  plog::write(plog::Level::Debug, kTrayManagerTarget, "update_badge: update_badge_counter icon");
  AV_CO_CHECK(co_await update_badge_counter(tray, state, count));
  plog::write(plog::Level::Debug, kTrayManagerTarget, "update_badge: completed");
  co_return ok();
}

async::Awaitable<Result<void>> update_badge_counter(TrayManager& tray, ShellState& state, uint64_t count) {
  auto guard = co_await tray.lock.read();
  if (!tray.icon) co_return ok();
  std::string name = tray_icon_name(count);
  // An image that is not among the assets is logged and the icon keeps its present one; the caller
  // still gets success.
  if (!state.assets || !state.assets->get(asset_key(name))) {
    plog::write(plog::Level::Error, kTrayManagerTarget, "tray icon asset " + asset_key(name).substr(1) + " not found!");
    co_return ok();
  }
  tray.icon->set_icon(name);
  co_return ok();
}

async::Awaitable<Result<void>> update_tray_menu(TrayManager& tray, ShellState& state) {
  // Held until the menu is set, so update_tray cannot take the icon out of the slot in between.
  auto guard = co_await tray.lock.read();
  if (!tray.icon) co_return ok();
  AV_CO_TRY(webview::Menu menu, create_tray_menu(state));
  auto icon = tray.icon;
  // The closure owns a reference to the icon and the menu itself, so both last until the call has
  // run.
  auto set = [icon, m = std::move(menu)] { return icon->set_menu(m); };
  co_return co_await webview::ui::call(std::move(set));
}

}  // namespace avelin::shell
