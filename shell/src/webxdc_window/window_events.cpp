/*
 * Takes an app window through its end in stages. The first close request is cancelled and handed
 * to a timer task, whose later close finds the flag already set and goes through. Destruction then
 * drops the registry entry and leaves the realtime channel. One shared state object carries the
 * flag and the ids across these events.
 */
#include "webxdc_window/window_events.hpp"

#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webxdc_window/realtime_limits.hpp"

namespace avelin::shell {

namespace {

constexpr const char* kWindowEventsTarget = "avelin_korvel_lib::webxdc";

// Holds the window weakly, so the wait does not keep it alive. It may be gone after the 300 ms,
// hence both the lock and the alive check before closing.
async::Awaitable<void> close_after_delay(std::weak_ptr<webview::Window> window) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
  co_await timer.async_wait(boost::asio::use_awaitable);
  plog::write(plog::Level::Debug, kWindowEventsTarget, "closing webxdc window: delay elapsed, will close for real now");
  auto w = window.lock();
  if (!w || !w->alive()) {
    plog::write(plog::Level::Error, kWindowEventsTarget, "failed to close webxdc window after delay");
    co_return;
  }
  w->close();
}

async::Awaitable<void> leave_channel(ShellState* state, uint32_t account, uint32_t msg) {
  // The join record is cleared first, even when no accounts are loaded; otherwise the next join of
  // this app would count as AlreadyJoined.
  realtime_limits().on_leave(account, msg);
  if (!state->avelin) co_return;
  auto api = state->avelin->api();
  auto leave = api::shell_facade::leave_webxdc_realtime(*api, account, msg);
  auto left = co_await std::move(leave);
  // Folds a missing account and a failed leave into one result, so both end in the same warning.
  Result<void> r = left ? std::move(*left) : Result<void>(fail("account not found"));
  if (!r)
    plog::write(plog::Level::Warn, kWindowEventsTarget,
                "failed to leave realtime channel, this is normal if the webxdc app did not open a realtime channel: " +
                    std::string(r.error().outermost()));
}

}  // namespace

void on_webxdc_window_event(ShellState& state, const std::shared_ptr<WebxdcWindowEventState>& s,
                            webview::WindowEvent& event) {
  if (event.kind == webview::WindowEvent::CloseRequested) {
    // The exchange reads and sets the flag in one step. Returning without prevent_close lets the
    // second request close the window.
    if (s->close_requested.exchange(true)) {
      plog::write(plog::Level::Debug, kWindowEventsTarget, "A second CloseRequested event fired on webxdc window, closing now");
      return;
    }
    plog::write(plog::Level::Debug, kWindowEventsTarget,
                "CloseRequested on webxdc window. Will `prevent_close()` and navigate to " + s->navigation_target);
    auto window = s->window.lock();
    auto views = window ? window->views() : std::vector<std::shared_ptr<webview::View>>{};
    // Without a live view there is no page to unload, so this returns before prevent_close and the
    // window closes at once.
    if (views.empty() || !views.front()->alive()) {
      plog::write(plog::Level::Error, kWindowEventsTarget,
                  "failed to navigate webxdc window to " + s->navigation_target +
                      " prior to close. Closing will not be delayed. The app may not be able to save state with "
                      "`webxdc.sendUpdate()`: the view is gone");
      return;
    }
    views.front()->navigate(s->navigation_target);
    window->hide();
    event.prevent_close();
    async::spawn(*state.runtime, close_after_delay(s->window));
    return;
  }
  if (event.kind == webview::WindowEvent::Destroyed) {
    plog::write(plog::Level::Warn, kWindowEventsTarget,
                "webxdc window destroyed " + std::to_string(s->account_id) + " " + std::to_string(s->message_id));
    // From here on, scheme requests under this label find no instance.
    webxdc_instances().remove(s->label);
    // Leaving takes the accounts lock: a task, so that the GTK thread never waits on it.
    async::spawn(*state.runtime, leave_channel(&state, s->account_id, s->message_id));
  }
}

}  // namespace avelin::shell
