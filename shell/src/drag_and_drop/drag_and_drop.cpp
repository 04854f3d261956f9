// The page's command that starts a native drag of one file out of the window. It only
// starts the drag: the answer comes at once, and the drop or cancel is only logged.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <filesystem>

#include "async/task.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "state/shell_state.hpp"
#include "util/file_names.hpp"
#include "webview/drag.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {
constexpr std::string_view kDragAndDropTarget = "avelin_korvel_lib::drag_and_drop";

// 64 × 64, a black document with a folded corner on transparency.
constexpr std::string_view kPreviewPng =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAAAeElEQVR42u3QQQ3AMADEsPInnWHYY4/1HCkEfI4kvasPnwcIwA8QWkdoHaF1"
    "hNYRWkdoHaF1hNYRWkdoHaF1hNYRWkdoHaF1BAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAcDOApHt6ANrpH1LX"
    "SMs9AAAAAElFTkSuQmCC";

const TaskCommand drag_file_out{"drag_file_out", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto name, env.args.text("fileName"));
  std::filesystem::path path(name);
  // Tested component by component, so only a component that is exactly ".." is refused:
  // "docs/../a.txt" fails, while "notes..txt" passes.
  for (const auto& part : path)
    if (part == "..") co_return std::unexpected(env.args.invalid("fileName", "a path with \"..\" is not allowed"));
  // Without the application there is no event loop to post the drag to, so the page gets an error
  // instead of a drag that never starts.
  if (!env.state.app)
    co_return std::unexpected(std::string("drag failed: failed to run on main thread: no window event loop"));
  auto window = env.state.app->window(env.window_label);
  if (!window) co_return std::unexpected(std::string("drag_file_out is only called from a window"));
  plog::write(plog::Level::Debug, kDragAndDropTarget, "drag_file_out: " + quoted_path(path.string()));
  // Decoded before anything is posted: up to here a failure can still be the command's answer,
  // while later ones reach only the log.
  auto png = base64::decode(kPreviewPng);
  if (!png) co_return std::unexpected(std::string("drag failed: the preview image does not decode"));
  // Everything is captured by value because this coroutine may finish before the posted closure
  // runs. The view of the image bytes points into the closure's own copy, so it is valid only as
  // long as the closure lives.
  webview::ui::post([window, path, png = std::move(*png)] {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    auto started = webview::start_file_drag(*window, {path}, bytes, [](webview::DragOutcome o) {
      plog::write(plog::Level::Info, kDragAndDropTarget,
                  std::string("drag callback: ") + (o.dropped ? "Dropped" : "Cancelled") + " - (" + std::to_string(o.x) +
                      ", " + std::to_string(o.y) + ")");
    });
    // The command may already have answered by now, so an error here can only be logged.
    if (!started) plog::write(plog::Level::Error, kDragAndDropTarget, "drag failed: " + started.error().to_string());
  });
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
