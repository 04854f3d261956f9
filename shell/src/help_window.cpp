/*
 * Opens the help page in its own window, or moves an open one to another section. show_help_window
 * settles language and page path first, then makes two calls through webview::ui::call: one finds
 * or creates the window, the other shows it and attaches title, zoom and menu. The title is
 * translated between the two. help_page_path and with_fragment hold the address rules and touch no
 * window.
 */
#include "help_window.hpp"

#include <boost/json.hpp>

#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "pages/asset_protocol.hpp"
#include "pages/assets.hpp"
#include "files/settings_effects.hpp"
#include "files/shell_files.hpp"
#include "i18n/translations.hpp"
#include "menus/menus.hpp"
#include "menus/zoom.hpp"
#include "state/menu_manager.hpp"
#include "state/shell_state.hpp"
#include "util/safe_identifier.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

namespace {

constexpr std::string_view kHelpWindowTarget = "avelin_korvel_lib::help_window";
constexpr std::string_view kLabel = "help";

enum class HelpWindowError { Framework, MenuCreation, Sanitization };

Error sanitization(std::string_view what) {
  return Error::coded(HelpWindowError::Sanitization, "Sanitization " + std::string(what));
}

// A missing configuration, a missing entry and an entry that is not a string all give "en". The
// stored value is not checked here; help_page_path does that, as for a locale passed in.
std::string stored_locale(ShellState& state) {
  plog::write(plog::Level::Info, kHelpWindowTarget, "locale is not provided explicitly, will use the current locale");
  if (!state.config) {
    plog::write(plog::Level::Error, kHelpWindowTarget, "failed to failed to load config.json to read the current locale");
    return "en";
  }
  auto v = state.config->get("locale");
  return v && v->is_string() ? std::string(v->get_string()) : "en";
}

}  // namespace

Result<std::string> help_page_path(const AssetTable& assets, std::string_view locale,
                                   const std::optional<std::string>& anchor) {
  // Both are checked before being joined into the address, where the locale becomes a folder name
  // and the anchor the fragment.
  if (!is_safe_identifier(locale)) return fail(sanitization("locale uses unsafe characters"));
  if (anchor && !is_safe_identifier(*anchor)) return fail(sanitization("anchor uses unsafe characters"));
  std::string path = "help/" + std::string(locale) + "/help.html";
  // The table is asked with a leading slash, which the returned path lacks. The anchor is added
  // only after the lookup because it is no part of the file name: "de" with anchor "x" and no
  // German page gives "help/en/help.html#x".
  if (!assets.get("/" + path)) {
    plog::write(plog::Level::Warn, kHelpWindowTarget,
                "Did not find help file for language " + std::string(locale) + ", falling back to english");
    path = "help/en/help.html";
  }
  if (anchor) path += "#" + *anchor;
  return path;
}

std::string with_fragment(std::string_view url, const std::optional<std::string>& anchor) {
  // Without a '#', find gives npos and substr keeps the whole address. "help.html#old" with anchor
  // "new" becomes "help.html#new".
  std::string out(url.substr(0, url.find('#')));
  if (anchor) out += "#" + *anchor;
  return out;
}

async::Awaitable<Result<void>> show_help_window(ShellState& state, std::optional<std::string> locale,
                                                std::optional<std::string> anchor) {
  webview::App* app = state.app;
  if (!app || !state.assets) co_return fail("the application is not running");
  const std::string language = locale ? *locale : stored_locale(state);
  // This runs even when the window is already open, so an unacceptable locale fails the request
  // although the open page would keep its language.
  AV_CO_TRY(auto path, help_page_path(*state.assets, language, anchor));

  // Reuse moves the open page to the section; its language stays.
  auto open = [app, path, anchor]() -> Result<std::shared_ptr<webview::Window>> {
    if (auto existing = app->window(kLabel)) {
      auto views = existing->views();
      if (views.empty()) return fail("the help window has no web view");
      std::string now = views.front()->uri();
      if (now.empty()) return fail("the help window shows no address");
      views.front()->navigate(with_fragment(now, anchor));
      return existing;
    }
    webview::WindowOptions wo;  // the framework's defaults: no size or title of its own
    wo.label = std::string(kLabel);
    wo.visible = false;  // shown once its float state is set, which a hidden window takes at once
    AV_TRY(auto window, app->create_window(std::move(wo)));
    webview::ViewOptions vo;
    vo.url = std::string(kAssetOrigin) + "/" + path;
    if (auto v = window->add_view(std::move(vo)); !v) {
      // A window left without a view would be found under its label by the next request, which
      // would then fail for want of a web view.
      window->destroy();
      return std::unexpected(v.error());
    }
    return window;
  };
  AV_CO_TRY(auto window, co_await webview::ui::call(std::move(open)));

  // Without loaded translations the key itself stands in for the text.
  auto tr = [&](std::string_view key) {
    auto t = translations(state);
    return t ? t->translate(key) : std::string(key);
  };
  const std::string title = tr("app_name") + " - " + tr("menu_help");
  auto main = app->window("main");
  // The help window is kept above others if the main window is, since it could otherwise open
  // hidden behind it.
  const bool float_on_top = main && main->keep_above();
  ShellState* st = &state;
  // Also runs for a reused window, which is thus shown again and gets its title, zoom and menu
  // anew.
  auto finish = [st, window, title, float_on_top]() -> Result<void> {
    if (float_on_top) window->set_keep_above(true);
    window->show();
    window->set_title(title);
    (void)apply_content_protection(settings_effects(*st));
    (void)apply_help_window_zoom(*st);
    // The generator holds the window weakly, so a stored generator does not keep a closed window
    // alive.
    MenuGenerator gen = [w = std::weak_ptr<webview::Window>(window)](ShellState& s) -> Result<webview::Menu> {
      auto win = w.lock();
      if (!win) return fail("help window not found");
      return create_help_menu(s, *win);
    };
    // By now the window is visible; a menu failure is reported but does not close it.
    if (auto r = menu_manager().register_window(*st, window, std::move(gen)); !r)
      return std::unexpected(Error::coded(HelpWindowError::MenuCreation, "MenuCreation " + std::string(r.error().outermost())));
    return ok();
  };
  co_return co_await webview::ui::call(std::move(finish));
}

namespace {

const TaskCommand open_help_window_cmd{"open_help_window", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  // Both arguments may be absent: the locale then comes from the settings, and the page opens
  // without a fragment.
  CMD_CO_TRY(auto locale, env.args.optional_text("locale"));
  CMD_CO_TRY(auto anchor, env.args.optional_text("anchor"));
  CMD_CO_CHECK_TEXT(co_await show_help_window(env.state, locale, anchor));
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
