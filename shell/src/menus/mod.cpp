/*
 * Turns menu choices into actions for the main, help, HTML e-mail, webxdc and tray menus. The
 * menu_id functions write an action as a string, and parse_menu_id reads that string back into a
 * typed event. The callback set by install_menu_handler spawns handle_menu_event on the runtime,
 * which passes the event to the run_ coroutine of its menu, or to the page for a language, and
 * logs a returned error. Writing and reading share the same name arrays, so an identifier always
 * leads back to the action it was made from.
 */
#include "menus/mod.hpp"

#include <boost/asio/awaitable.hpp>
#include <glib.h>

#include <array>
#include <mutex>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "exit_request.hpp"
#include "files/settings.hpp"
#include "menus/link_copy.hpp"
#include "menus/zoom.hpp"
#include "state/app.hpp"
#include "state/main_window_channels.hpp"
#include "state/menu_manager.hpp"
#include "state/shell_state.hpp"
#include "state/tray_manager.hpp"
#include "webview/menu.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {

constexpr std::string_view kMenusModTarget = "avelin_korvel_lib::menus";
constexpr const char* kSourceUrl = "https://code.avelin.org/avelin/korvel";
constexpr const char* kIssuesUrl = "https://code.avelin.org/avelin/korvel/issues";
constexpr const char* kSiteUrl = "https://avelin.org";

// A name's index is the value of its enumerator: name_of indexes the array and variant_of casts
// the index back. A new enumerator needs an entry here, or name_of would read past the end; names
// must be unique, since the first match wins.
constexpr std::array<std::string_view, 18> kMain = {
    "Settings", "Help",   "Quit",     "CloseWindow", "FloatOnTop",     "Zoom06",      "Zoom08",
    "Zoom10",   "Zoom12", "Zoom14",   "DevTools",    "LogFolder",      "CurrentLogFile", "Keybindings",
    "Contribute", "Report", "Learn", "About"};
// Indices 2, 3 and 4 are zoom in, out and reset in this array and the next two. small_window_menu
// and step_of rely on these numbers.
constexpr std::array<std::string_view, 6> kHelp = {"QuitApp", "CloseHelp", "ZoomIn", "ZoomOut", "ResetZoom",
                                                   "FloatOnTop"};
constexpr std::array<std::string_view, 6> kHtml = {"QuitApp", "CloseHtmlWindow", "ZoomIn", "ZoomOut", "ResetZoom",
                                                   "FloatOnTop"};
constexpr std::array<std::string_view, 8> kWebxdc = {"QuitApp",   "CloseWindow", "ZoomIn",           "ZoomOut",
                                                     "ResetZoom", "FloatOnTop",  "WebxdcSourceCode", "WhatIsWebxdc"};
constexpr std::array<std::string_view, 3> kTray = {"Quit", "Show", "MuteNotifications"};

// The comparison is exact, including case; an unknown name gives nullopt.
template <class E, size_t N>
std::optional<E> variant_of(const std::array<std::string_view, N>& names, std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

// The pieces are views into `s` and must not outlive it. There is always at least one, so front()
// and back() are valid on the result; empty pieces are kept. `sep` must not be empty, as it would
// match at 0 forever.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

// "Prefix:...:Variant": only the last piece names the variant.
template <class E, size_t N>
std::optional<E> plain_form(std::string_view id, std::string_view prefix, const std::array<std::string_view, N>& names) {
  // "MainMenuAction:Zoom08" splits into the prefix and "Zoom08", which is index 6 of kMain. An
  // identifier without a colon yields one piece and is rejected.
  auto parts = split(id, ":");
  if (parts.size() < 2 || parts.front() != prefix) return std::nullopt;
  return variant_of<E>(names, parts.back());
}

// "Prefix||label|Variant".
template <class E, size_t N>
std::optional<std::pair<std::string, E>> window_form(std::string_view id, std::string_view prefix,
                                                     const std::array<std::string_view, N>& names) {
  // "HtmlWindowMenuAction||mail-1|ZoomIn" first gives "mail-1|ZoomIn", then the label "mail-1" and
  // the action 2. A label must not contain "|", because only the piece before the first one is
  // returned as the label.
  auto parts = split(id, "||");
  if (parts.size() < 2 || parts.front() != prefix) return std::nullopt;
  auto inner = split(parts.back(), "|");
  if (inner.size() < 2) return std::nullopt;
  auto v = variant_of<E>(names, inner.back());
  if (!v) return std::nullopt;
  return std::pair{std::string(inner.front()), *v};
}

// Guards both the creation on first use and the replacement by set_menu_launcher.
std::mutex g_launcher_mu;
std::shared_ptr<webview::Launcher> g_launcher;

std::shared_ptr<webview::Launcher> launcher() {
  std::lock_guard lk(g_launcher_mu);
  if (!g_launcher) g_launcher = std::make_shared<webview::DesktopLauncher>();
  // Returns a share of its own, so a launch under way keeps its launcher even if another is set
  // meanwhile.
  return g_launcher;
}

std::string file_uri(const std::filesystem::path& p) {
  // GLib returns null for a path it cannot convert, such as a relative one; the result is then an
  // empty string. The buffer belongs to the caller and is freed after the copy, and g_free accepts
  // null.
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Sends an event to the main window's page, which does the actual work for dialogs, language and
// notifications. Missing channels are an error for the caller to pass up.
async::Awaitable<Result<void>> emit(ShellState& state, MainWindowEvents event) {
  if (!state.channels) co_return fail("main window channels are not set up");
  co_return co_await state.channels->emit_event(std::move(event));
}

// Ask the window, set the opposite, then rebuild the menus so the check marks follow.
Result<void> toggle_float_on_top(ShellState& state, webview::Window& window) {
  if (!window.alive()) return fail("window not found");
  window.set_keep_above(!window.keep_above());
  menu_manager().spawn_update_all(state);
  return ok();
}

async::Awaitable<Result<void>> show_and_focus(std::shared_ptr<webview::Window> w) {
  // The lambda holds a share of the window, so the window object still exists when the call runs
  // on the UI side.
  auto run = [w] { webview::focus(*w); };
  co_await webview::ui::call(std::move(run));
  co_return ok();
}

async::Awaitable<Result<void>> run_main(ShellState& state, MainMenuAction a) {
  // The window is looked up before the action is examined, so each action of this menu, Quit
  // included, fails without a main window.
  auto w = state.app ? state.app->window("main") : nullptr;
  if (!w) co_return fail("main window not found");
  using A = MainMenuAction;
  switch (a) {
    case A::Settings:
      co_return co_await emit(state, MainWindowEvents::show_settings_dialog());
    case A::Help: {
      // The state is a parameter and not a capture: captures live in the lambda object, which is
      // gone once this block ends, while the spawned coroutine may still be running.
      auto task = [](ShellState& st) -> async::Awaitable<void> {
        auto r = co_await show_help_window(st, std::nullopt, std::nullopt);
        if (!r) plog::write(plog::Level::Error, kMenusModTarget, "failed to open help window: " + r.error().to_string());
      };
      // Spawned and not awaited, so the menu event ends at once. Its result no longer reaches
      // handle_menu_event, which is why the task logs its own error.
      async::spawn(*state.runtime, task(state));
      co_return ok();
    }
    case A::Quit:
      request_exit(state, 0);
      co_return ok();
    case A::CloseWindow:
      w->close();
      co_return ok();
    case A::FloatOnTop:
      co_return toggle_float_on_top(state, *w);
    case A::Zoom06:
    case A::Zoom08:
    case A::Zoom10:
    case A::Zoom12:
    case A::Zoom14:
      co_return set_main_zoom(state, main_zoom_factor(a));
    case A::DevTools: {
      // The developer tools belong to the web view, not the window, so it is looked up separately.
      // The lambda keeps a share of it until the UI call has run.
      auto view = state.app->view("main");
      if (!view) co_return fail("main window not found");
      auto run = [view] { return webview::toggle_devtools(*view); };
      co_return co_await webview::ui::call(std::move(run));
    }
    case A::LogFolder:
      // An unset log folder is silently ignored and counts as success. If the desktop refuses, the
      // plain path is offered for copying, not the file URI.
      if (!state.paths.log_dir.empty())
        launcher()->open_uri(file_uri(state.paths.log_dir), offer_copy_if_refused(state, state.paths.log_dir.string(), w));
      co_return ok();
    case A::CurrentLogFile:
      if (!state.app_state) co_return fail("current logfile does not exist");
      launcher()->open_uri(file_uri(state.app_state->current_log_file),
                           offer_copy_if_refused(state, state.app_state->current_log_file, w));
      co_return ok();
    case A::Keybindings:
      co_return co_await emit(state, MainWindowEvents::show_keybindings_dialog());
    case A::Contribute:
      launcher()->open_uri(kSourceUrl, offer_copy_if_refused(state, kSourceUrl, w));
      co_return ok();
    case A::Report:
      launcher()->open_uri(kIssuesUrl, offer_copy_if_refused(state, kIssuesUrl, w));
      co_return ok();
    case A::Learn:
      launcher()->open_uri(kSiteUrl, offer_copy_if_refused(state, kSiteUrl, w));
      co_return ok();
    case A::About:
      co_return co_await emit(state, MainWindowEvents::show_about_dialog());
  }
  co_return ok();
}

async::Awaitable<Result<void>> run_help(ShellState& state, HelpMenuAction a) {
  auto w = state.app ? state.app->window("help") : nullptr;
  if (!w) co_return fail("help window not found");
  using A = HelpMenuAction;
  switch (a) {
    case A::QuitApp:
      request_exit(state, 0);
      co_return ok();
    case A::CloseHelp:
      w->close();
      co_return ok();
    case A::ZoomIn:
    case A::ZoomOut:
    case A::ResetZoom:
      co_return relative_zoom(state, ZoomKind::Help,
                              a == A::ZoomIn ? ZoomStep::In : a == A::ZoomOut ? ZoomStep::Out : ZoomStep::Reset);
    case A::FloatOnTop:
      co_return toggle_float_on_top(state, *w);
  }
  co_return ok();
}

// Takes the numeric value shared by the HTML and webxdc actions: 2 zooms in, 3 zooms out, and 4,
// the remaining zoom action, resets.
ZoomStep step_of(int i) { return i == 2 ? ZoomStep::In : i == 3 ? ZoomStep::Out : ZoomStep::Reset; }

// The event is taken by reference; it lives in the frame of handle_menu_event, which awaits this
// coroutine to its end.
async::Awaitable<Result<void>> run_html(ShellState& state, const HtmlWindowMenuEvent& e) {
  auto w = state.app ? state.app->window(e.label) : nullptr;
  // Several such windows can exist, so the label in the identifier selects one. It may have closed
  // between the click and this point, hence the extra check.
  if (!w || !w->alive()) co_return fail("window not found");
  using A = HtmlWindowMenuAction;
  switch (e.action) {
    case A::QuitApp:
      request_exit(state, 0);
      co_return ok();
    case A::CloseHtmlWindow:
      w->close();
      co_return ok();
    case A::ZoomIn:
    case A::ZoomOut:
    case A::ResetZoom:
      co_return relative_zoom(state, ZoomKind::HtmlEmail, step_of(static_cast<int>(e.action)));
    case A::FloatOnTop:
      co_return toggle_float_on_top(state, *w);
  }
  co_return ok();
}

async::Awaitable<Result<void>> run_webxdc(ShellState& state, const WebxdcMenuEvent& e) {
  auto w = state.app ? state.app->window(e.label) : nullptr;
  if (!w || !w->alive()) co_return fail("window not found");
  using A = WebxdcMenuAction;
  switch (e.action) {
    case A::QuitApp:
      request_exit(state, 0);
      co_return ok();
    case A::CloseWindow:
      w->close();
      co_return ok();
    case A::ZoomIn:
    case A::ZoomOut:
    case A::ResetZoom:
      co_return relative_zoom(state, ZoomKind::Webxdc, step_of(static_cast<int>(e.action)));
    case A::FloatOnTop:
      co_return toggle_float_on_top(state, *w);
    case A::WebxdcSourceCode:
      // Runs on its own, so opening the source code does not hold up this event, and its outcome
      // is not part of the result returned here.
      async::spawn(*state.runtime, open_webxdc_source_code(state, w));
      co_return ok();
    case A::WhatIsWebxdc:
      co_return co_await show_help_window(state, std::nullopt, std::string("webxdc"));
  }
  co_return ok();
}

async::Awaitable<Result<void>> run_tray(ShellState& state, TrayMenuAction a) {
  auto w = state.app ? state.app->window("main") : nullptr;
  if (!w) co_return fail("main window not found");
  switch (a) {
    case TrayMenuAction::Quit:
      request_exit(state, 0);
      co_return ok();
    case TrayMenuAction::Show:
      co_return co_await show_and_focus(w);
    case TrayMenuAction::MuteNotifications: {
      // The page owns the setting: it stores the new value when told to toggle.
      auto r = co_await update_tray_menu(tray_manager(), state);
      // A failed tray update ends the action here, and the page is not told to toggle.
      if (!r) co_return r;
      co_return co_await emit(state, MainWindowEvents::toggle_notifications());
    }
  }
  co_return ok();
}

}  // namespace

std::string_view name_of(MainMenuAction a) { return kMain[static_cast<size_t>(a)]; }
std::string_view name_of(HelpMenuAction a) { return kHelp[static_cast<size_t>(a)]; }
std::string_view name_of(HtmlWindowMenuAction a) { return kHtml[static_cast<size_t>(a)]; }
std::string_view name_of(WebxdcMenuAction a) { return kWebxdc[static_cast<size_t>(a)]; }
std::string_view name_of(TrayMenuAction a) { return kTray[static_cast<size_t>(a)]; }

std::string menu_id(MainMenuAction a) { return "MainMenuAction:" + std::string(name_of(a)); }
std::string menu_id(HelpMenuAction a) { return "HelpMenuAction:" + std::string(name_of(a)); }
std::string menu_id(TrayMenuAction a) { return "TrayMenuAction:" + std::string(name_of(a)); }
// The format must match window_form: "||" ends the prefix and "|" separates the label from the
// action.
std::string menu_id(std::string_view label, HtmlWindowMenuAction a) {
  return "HtmlWindowMenuAction||" + std::string(label) + "|" + std::string(name_of(a));
}
std::string menu_id(std::string_view label, WebxdcMenuAction a) {
  return "WebxdcMenuAction||" + std::string(label) + "|" + std::string(name_of(a));
}
std::string language_menu_id(std::string_view code) { return "set_language:" + std::string(code); }

std::optional<MenuEvent> parse_menu_id(std::string_view id) {
  if (auto a = plain_form<MainMenuAction>(id, "MainMenuAction", kMain)) return MainMenuEvent{*a};
  if (auto a = plain_form<HelpMenuAction>(id, "HelpMenuAction", kHelp)) return HelpMenuEvent{*a};
  // "set_language:pt-BR" gives the code "pt-BR". The code is whatever follows the last colon;
  // without a colon the whole identifier is taken. It is not checked against the known languages.
  if (id.starts_with("set_language")) {
    size_t at = id.rfind(':');
    return LanguageMenuEvent{std::string(at == std::string_view::npos ? id : id.substr(at + 1))};
  }
  if (auto a = window_form<HtmlWindowMenuAction>(id, "HtmlWindowMenuAction", kHtml))
    return HtmlWindowMenuEvent{std::move(a->first), a->second};
  if (auto a = window_form<WebxdcMenuAction>(id, "WebxdcMenuAction", kWebxdc))
    return WebxdcMenuEvent{std::move(a->first), a->second};
  if (auto a = plain_form<TrayMenuAction>(id, "TrayMenuAction", kTray)) return TrayMenuEvent{*a};
  return std::nullopt;
}

// The identifier is taken by value because the coroutine can outlive the callback's string.
async::Awaitable<void> handle_menu_event(ShellState& state, std::string id) {
  auto event = parse_menu_id(id);
  if (!event) co_return;  // not ours: predefined items, submenus
  Result<void> r;
  if (auto* m = std::get_if<MainMenuEvent>(&*event)) {
    r = co_await run_main(state, m->action);
  } else if (auto* h = std::get_if<HelpMenuEvent>(&*event)) {
    r = co_await run_help(state, h->action);
  } else if (auto* l = std::get_if<LanguageMenuEvent>(&*event)) {
    // The language is not switched or stored here; the page only receives the chosen code.
    r = co_await emit(state, MainWindowEvents::locale_reloaded(l->code));
  } else if (auto* x = std::get_if<HtmlWindowMenuEvent>(&*event)) {
    r = co_await run_html(state, *x);
  } else if (auto* w = std::get_if<WebxdcMenuEvent>(&*event)) {
    r = co_await run_webxdc(state, *w);
  } else if (auto* t = std::get_if<TrayMenuEvent>(&*event)) {
    r = co_await run_tray(state, t->action);
  }
  // The one place where errors of the awaited actions end up; they are logged and not shown to the
  // user.
  if (!r) plog::write(plog::Level::Error, kMenusModTarget, r.error().to_string());
}

// The handler keeps a pointer to the state, so the state must outlive it. It only spawns, so the
// thread that reports the click does not wait for the action; without a runtime the choice is
// dropped.
void install_menu_handler(ShellState& state) {
  ShellState* st = &state;
  webview::set_menu_handler([st](const std::string& id) {
    if (st->runtime) async::spawn(*st->runtime, handle_menu_event(*st, id));
  });
}

// Affects later launches only. Passing null brings the desktop launcher back at the next use.
void set_menu_launcher(std::shared_ptr<webview::Launcher> l) {
  std::lock_guard lk(g_launcher_mu);
  g_launcher = std::move(l);
}

}  // namespace avelin::shell
