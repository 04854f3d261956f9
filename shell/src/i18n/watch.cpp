/*
 * Watches the locales folder and sends the main window an event when the watcher reports a change.
 * The callback only starts a coroutine on the runtime and waits for it; no messages are reloaded
 * here.
 */
#include "i18n/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/hooks.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "util/file_names.hpp"

namespace avelin::shell {

namespace {
constexpr std::string_view kWatchTarget = "avelin_korvel_lib::i18n";

async::Awaitable<void> notify(ShellState* state) {
  // Looked up at each change rather than when the watch starts; without channels the change is
  // dropped silently.
  if (!state->channels) co_return;
  auto event = MainWindowEvents::locale_reloaded(std::nullopt);
  auto r = co_await state->channels->emit_event(std::move(event));
  if (!r) plog::write(plog::Level::Error, kWatchTarget, "watch_translations: failed notify frontend: " + r.error().to_string());
}
}  // namespace

std::unique_ptr<FolderWatcher> watch_translations(ShellState& state) {
  // The folder is resolved once. A failure here or in the watcher below yields null and a log
  // line, and the start of the program goes on without the watch.
  auto dir = get_locales_dir(state);
  if (!dir) {
    plog::write(plog::Level::Error, kWatchTarget, "watch_translations: failed to get locales dir");
    return nullptr;
  }
  plog::write(plog::Level::Info, kWatchTarget, "watch_translations: watching for changes in " + quoted_path(dir->native()));
  // The callback keeps this bare pointer, so the state must outlive the returned watcher. The
  // runtime is likewise read through it at each call and may still be null.
  ShellState* st = &state;
  auto w = FolderWatcher::watch(*dir, std::chrono::milliseconds(400), [st] {
    // Each change is told in order: the watcher's thread waits for the event to be sent.
    if (st->runtime) (void)async::spawn(*st->runtime, notify(st)).wait();
  });
  if (!w) {
    plog::write(plog::Level::Error, kWatchTarget, "watch_translations: failed to watch locales dir: " + w.error().to_string());
    return nullptr;
  }
  return std::move(*w);
}

}  // namespace avelin::shell
