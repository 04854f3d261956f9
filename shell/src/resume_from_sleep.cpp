/*
 * Sends the page a resume event from two independent sources: a coroutine that compares clock
 * readings around a timed wait, and a D-Bus signal handler. Both end in report_resume, which is
 * run on the shell's runtime. The timer loop takes its clock and its report as functions, so it
 * can be driven without real waiting. Both sources hold the shell state by plain pointer, so it
 * must outlive them.
 */
#include "resume_from_sleep.hpp"

#include <gio/gio.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {
namespace {
constexpr std::string_view kResumeFromSleepTarget = "avelin_korvel_lib::resume_from_sleep";

async::Awaitable<void> report_resume(ShellState* state) {
  plog::write(plog::Level::Info, kResumeFromSleepTarget, "Potential resume after sleep detected");
  // While channels is null the event is dropped, not kept for later.
  if (!state->channels) co_return;
  auto r = co_await state->channels->emit_event(MainWindowEvents::resume_from_sleep());
  if (!r)
    plog::write(plog::Level::Error, kResumeFromSleepTarget, "failed to inform frontend about resume from sleep: " + r.error().to_string());
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
  // Starts as TRUE so that a signal whose parameters are not a single boolean is ignored, like the
  // one sent before sleep.
  gboolean going_to_sleep = TRUE;
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &going_to_sleep);
  if (going_to_sleep) return;
  auto* state = static_cast<ShellState*>(data);
  async::spawn(*state->runtime, report_resume(state));
}

}  // namespace

bool resumed_between(std::chrono::steady_clock::time_point before, std::chrono::steady_clock::time_point after) {
  if (after < before) return false;
  return after - before > kSleepDetectionThreshold;
}

async::Awaitable<void> watch_for_resume(SleepWatchClock clock, std::function<async::Awaitable<void>()> report) {
  for (;;) {
    // Read afresh each round, so the time spent in report does not count towards the next gap.
    auto before = clock.now();
    co_await clock.sleep(kSleepCheckInterval);
    if (resumed_between(before, clock.now())) co_await report();
  }
}

void start_resume_from_sleep(ShellState& state) {
  ShellState* s = &state;
  SleepWatchClock clock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::seconds d) -> async::Awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
        co_await t.async_wait(boost::asio::use_awaitable);
      }};
  // Spawned before the bus is tried, because a missing bus leaves the function early.
  async::spawn(*state.runtime, watch_for_resume(std::move(clock), [s] { return report_resume(s); }));
  // logind tells directly where there is one; without a system bus only the timer watches.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!bus) {
    plog::write(plog::Level::Debug, kResumeFromSleepTarget, std::string("no system bus: ") + (err ? err->message : "?"));
    if (err) g_error_free(err);
    return;
  }
  // GDBus calls the handler in the main context that is the calling thread's default here, so that
  // context must be running for signals to arrive.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, s, nullptr);
  // The connection lives as long as the process.
}

}  // namespace avelin::shell
