/*
 * Keeps one zoom factor per kind of window in the config store and puts it on the web views. A
 * change is written to the store first, then an apply function reads it back and sets it on the
 * views, and last the menus are rebuilt. The store is thus the one source of the factor, and the
 * apply functions can also run alone.
 */
#include "menus/zoom.hpp"

#include <boost/json/value.hpp>

#include "files/settings.hpp"
#include "state/menu_manager.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

std::string_view zoom_key(ZoomKind kind) {
  switch (kind) {
    case ZoomKind::Main: return "zoomFactor";
    case ZoomKind::Help: return "helpZoomFactor";
    case ZoomKind::HtmlEmail: return "htmlEmailZoomFactor";
    case ZoomKind::Webxdc: return "webxdcZoomFactor";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn about a newly added kind.
  return "zoomFactor";
}

double main_zoom_factor(MainMenuAction a) {
  switch (a) {
    case MainMenuAction::Zoom06: return 0.6;
    case MainMenuAction::Zoom08: return 0.8;
    case MainMenuAction::Zoom12: return 1.2;
    case MainMenuAction::Zoom14: return 1.4;
    default: return 1.0;
  }
}

double zoom_after(double current, ZoomStep step) {
  switch (step) {
    // The steps multiply, so In and Out do not cancel: 1.0 goes to 1.2 and then to 0.96. Reset
    // gives exactly 1.0 again.
    case ZoomStep::In: return current * 1.2;
    case ZoomStep::Out: return current * 0.8;
    case ZoomStep::Reset: return 1.0;
  }
  return 1.0;
}

namespace {
Result<void> apply_to_window(ShellState& state, ZoomKind kind, std::string_view label, std::string missing) {
  if (!state.config) return fail("could not load store");
  double factor = get_store_number(*state.config, zoom_key(kind), 1.0);
  // Having no app counts as having no window, and both give the caller's own message.
  auto w = state.app ? state.app->window(label) : nullptr;
  if (!w) return fail(std::move(missing));
  for (auto& v : w->views()) v->set_zoom(factor);
  return ok();
}
}  // namespace

Result<void> apply_main_window_zoom(ShellState& state) {
  return apply_to_window(state, ZoomKind::Main, "main", "main window not found");
}

Result<void> apply_help_window_zoom(ShellState& state) {
  return apply_to_window(state, ZoomKind::Help, "help", "help window not found");
}

// Unlike the single-window functions, this one succeeds when no window matches, because having no
// webxdc app open is normal.
Result<void> apply_webxdc_zoom(ShellState& state) {
  if (!state.config) return fail("could not load store");
  double factor = get_store_number(*state.config, zoom_key(ZoomKind::Webxdc), 1.0);
  if (!state.app) return ok();
  for (const auto& label : state.app->window_labels()) {
    if (!label.starts_with("webxdc:")) continue;
    // A label from the list may have no window by now, hence the test.
    if (auto w = state.app->window(label))
      for (auto& v : w->views()) v->set_zoom(factor);
  }
  return ok();
}

Result<void> set_main_zoom(ShellState& state, double factor) {
  if (!state.config) return fail("could not load store");
  // Must precede the apply step, which takes its factor from the store and not from the argument.
  state.config->set("zoomFactor", boost::json::value(factor));
  AV_CHECK(apply_main_window_zoom(state));
  menu_manager().spawn_update_all(state);
  return ok();
}

Result<void> relative_zoom(ShellState& state, ZoomKind kind, ZoomStep step) {
  if (!state.config) return fail("config store not found");
  // A kind with nothing stored starts from 1.0, so its first zoom in stores 1.2 and the second
  // 1.44.
  double now = get_store_number(*state.config, zoom_key(kind), 1.0);
  state.config->set(zoom_key(kind), boost::json::value(zoom_after(now, step)));
  switch (kind) {
    case ZoomKind::Main: AV_CHECK(apply_main_window_zoom(state)); break;
    case ZoomKind::Help: AV_CHECK(apply_help_window_zoom(state)); break;
    case ZoomKind::HtmlEmail: AV_CHECK(apply_html_window_zoom(state)); break;
    case ZoomKind::Webxdc: AV_CHECK(apply_webxdc_zoom(state)); break;
  }
  menu_manager().spawn_update_all(state);
  return ok();
}

}  // namespace avelin::shell
