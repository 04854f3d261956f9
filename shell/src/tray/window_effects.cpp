#include "tray/window_effects.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "files/settings_effects.hpp"
#include "state/menu_manager.hpp"
#include "state/shell_state.hpp"
#include "state/tray_manager.hpp"

namespace avelin::shell {
namespace {
constexpr std::string_view kWindowEffectsTarget = "avelin_korvel_lib::tray";

async::Awaitable<void> logged(async::Awaitable<Result<void>> work, std::string what) {
  auto r = co_await std::move(work);
  if (!r) plog::write(plog::Level::Error, kWindowEffectsTarget, what + r.error().to_string());
}
}  // namespace

void add_window_effects(ShellState& state, SettingsEffects& fx) {
  ShellState* st = &state;
  fx.update_tray = [st]() -> Result<void> {
    if (st->runtime) async::spawn(*st->runtime, logged(update_tray(tray_manager(), *st), "failed to update tray: "));
    return ok();
  };
  fx.update_tray_menu = [st]() -> Result<void> {
    if (st->runtime)
      async::spawn(*st->runtime, logged(update_tray_menu(tray_manager(), *st), "error while updating tray menu: "));
    return ok();
  };
  if (auto reload = fx.apply_locale_change) {
    fx.apply_locale_change = [st, reload]() -> async::Awaitable<Result<void>> {
      auto r = co_await reload();
      if (r) menu_manager().spawn_update_all(*st);
      co_return r;
    };
  }
}

}  // namespace avelin::shell
