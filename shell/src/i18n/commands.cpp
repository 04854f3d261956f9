// The translation commands of the main window: the messages of a locale, and a change of the
// language.
#include <boost/asio/awaitable.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "commands/registry.hpp"
#include "files/settings.hpp"
#include "files/shell_files.hpp"
#include "i18n/locale_data.hpp"
#include "state/hooks.hpp"
#include "state/shell_state.hpp"
#include "util/safe_identifier.hpp"
#include "webview/plugins/settings_store.hpp"

namespace avelin::shell {

namespace {

namespace fs = std::filesystem;
using async::Awaitable;

// Without a "locale" the stored language is loaded: the start asks for it in one round trip
// instead of reading the settings first.
const TaskCommand get_locale_data_cmd{"get_locale_data", [](CommandEnv env) -> Awaitable<CommandResult> {
  CMD_CO_TRY(auto asked, env.args.optional_text("locale"));
  std::string locale;
  if (asked) {
    locale = *asked;
  } else {
    locale = env.state.config ? get_store_string(*env.state.config, "locale", "en") : "en";
    if (locale.empty()) locale = "en";
  }
  CMD_CO_TRY_TEXT(auto dir, get_locales_dir(env.state));
  // A named locale that fails is the caller's error; the stored one falls back to English.
  auto load = [d = dir, l = std::move(locale), stored = !asked] {
    return stored ? load_stored_locale_data(d, l) : load_locale_data(d, l);
  };
  CMD_CO_TRY_TEXT(auto data, co_await async::spawn_blocking(std::move(load)));
  co_return data.to_json();
}};

const TaskCommand change_lang_cmd{"change_lang", [](CommandEnv env) -> Awaitable<CommandResult> {
  CMD_CO_TRY(auto locale, env.args.text("locale"));
  if (!is_safe_identifier(locale)) co_return std::unexpected("Error: " + locale + " is not a valid locale");
  if (!env.state.config) co_return std::unexpected(std::string("Store(the settings file is not open)"));
  if (auto saved = save_setting(*env.state.config, "locale", boost::json::string(locale)); !saved)
    co_return std::unexpected("Store(" + saved.error().to_string() + ")");
  // The new value stays stored even when it cannot be loaded.
  auto fx = settings_effects(env.state);
  auto r = co_await fx.apply_locale_change();
  if (!r) co_return std::unexpected("Other(" + r.error().to_string() + ")");
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
