#include "exit_request.hpp"

#include <boost/json/value.hpp>

#include <atomic>

#include "async/interrupt_channel.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {

constexpr std::string_view kLib = "avelin_korvel_lib";

struct ExitFlush {
  std::atomic<bool> requested{false};
  // Woken by the page's answer, or when the page could not be asked at all.
  async::InterruptChannel done;
};
ExitFlush& exit_flush() {
  static ExitFlush f;
  return f;
}

// Its own task: a page that hangs may never take the event, and the exit must not wait
// for that.
async::Awaitable<void> ask_page(ShellState* state) {
  auto sent = co_await state->channels->emit_event(MainWindowEvents::flush_drafts());
  if (!sent) {
    plog::write(plog::Level::Warn, kLib, "could not ask the page to store its drafts: " + sent.error().to_string());
    exit_flush().done.send();
  }
}

async::Awaitable<void> quit_when_stored(ShellState* state, int code) {
  auto answered = co_await async::with_timeout(kDraftFlushWait, exit_flush().done.receive());
  if (!answered)
    plog::write(plog::Level::Warn, kLib, "the page did not store its drafts within 1 second, exiting without them");
  state->app->quit(code);
}

// The page's answer to "flushDrafts": every pending draft is stored.
const AtOnceCommand drafts_flushed{"drafts_flushed", [](CommandEnv&) -> CommandResult {
  if (exit_flush().requested.load()) exit_flush().done.send();
  return boost::json::value(nullptr);
}};

}  // namespace

void request_exit(ShellState& state, int code) {
  if (exit_flush().requested.exchange(true)) return;
  if (!state.runtime || !state.channels) {
    state.app->quit(code);
    return;
  }
  plog::write(plog::Level::Info, kLib, "asking the page to store its drafts before exiting");
  async::spawn(*state.runtime, ask_page(&state));
  async::spawn(*state.runtime, quit_when_stored(&state, code));
}

}  // namespace avelin::shell
