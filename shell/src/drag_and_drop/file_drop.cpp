/*
 * Builds one page event from each batch of dropped paths and hands it to a coroutine on the
 * shell's runtime, so the receiver returns without waiting for the page and a failed send is only
 * logged.
 */
#include "drag_and_drop/file_drop.hpp"

#include <boost/json/array.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {
namespace {

constexpr std::string_view kFileDropTarget = "avelin_korvel_lib::drag_and_drop";

async::Awaitable<void> send_drop(ShellState* state, MainWindowEvents event) {
  if (!state->channels) co_return;
  auto sent = co_await state->channels->emit_event(std::move(event));
  if (!sent) plog::write(plog::Level::Warn, kFileDropTarget, "dropped files did not reach the page: " + sent.error().to_string());
}

}  // namespace

MainWindowEvents files_dropped_event(const std::vector<std::filesystem::path>& paths) {
  boost::json::array list;
  for (const auto& p : paths) list.emplace_back(p.string());
  return {"filesDropped", boost::json::value(std::move(list))};
}

std::function<void(std::vector<std::filesystem::path>)> forward_file_drops(ShellState& state) {
  // The receiver keeps a plain pointer, so the state must outlive it; the runtime is looked up at
  // each drop, and drops without one are ignored.
  ShellState* s = &state;
  return [s](std::vector<std::filesystem::path> paths) {
    if (!s->runtime) return;
    async::spawn(*s->runtime, send_drop(s, files_dropped_event(paths)));
  };
}

}  // namespace avelin::shell
