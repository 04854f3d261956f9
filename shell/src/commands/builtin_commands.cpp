// The commands that answer at once from what the shell already knows: the run
// configuration, the log file path, the runtime record, the user's folders, the active theme
// address, the media permission and the autostart state.
#include <boost/json.hpp>
#include <fstream>
#include <glib.h>

#include "build_info.hpp"
#include "commands/registry.hpp"
#include "runtime_capabilities.hpp"
#include "state/app.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {

const AtOnceCommand greet{"greet", [](CommandEnv& env) -> CommandResult {
  CMD_TRY(auto name, env.args.text("name"));
  return json::value("Hello, " + name + "! You've been greeted from the shell.");
}};

// Hands the page the whole run configuration as JSON, with no arguments and no failure case of its
// own.
const AtOnceCommand get_frontend_run_config{"get_frontend_run_config", [](CommandEnv& env) -> CommandResult {
  return to_json(env.state.run_config);
}};

// Answers the path alone; the text of the file comes from get_current_logfile_content.
const AtOnceCommand get_current_logfile{"get_current_logfile", [](CommandEnv& env) -> CommandResult {
  if (!env.state.app_state) return std::unexpected(std::string("current logfile does not exist"));
  return json::value(env.state.app_state->current_log_file);
}};

const AtOnceCommand get_runtime_info{"get_runtime_info", [](CommandEnv&) -> CommandResult {
  return runtime_info();
}};

// The name has to be one of the five listed words, so app_path is not asked about any other; its
// own failure goes back to the page as text.
const AtOnceCommand get_app_path{"get_app_path", [](CommandEnv& env) -> CommandResult {
  CMD_TRY(auto name, env.args.one_of("name", {"home", "desktop", "documents", "downloads", "pictures"}));
  CMD_TRY_TEXT(auto path, app_path(name));
  return json::value(path);
}};

// The argument is checked but does not change the answer: both "video" and "audio" get "granted",
// and no device or desktop service is asked here.
const AtOnceCommand check_media_permission{"check_media_permission", [](CommandEnv& env) -> CommandResult {
  CMD_CHECK(env.args.one_of("permission", {"video", "audio"}));
  return json::value("granted");
}};

// Only a missing store is an error. A key that was never set and a value that is not a string both
// fall back to "system".
const AtOnceCommand get_current_active_theme_address{
    "get_current_active_theme_address", [](CommandEnv& env) -> CommandResult {
      if (!env.state.config) return std::unexpected(std::string("config store not found"));
      auto v = env.state.config->get("activeTheme");
      if (v && v->is_string()) return json::value(v->get_string());
      return json::value("system");
    }};

// Support is a fixed answer here, while the registration is looked up anew on each call.
const AtOnceCommand get_autostart_state{"get_autostart_state", [](CommandEnv&) -> CommandResult {
  json::object o;
  o["isSupported"] = true;
  o["isRegistered"] = autostart_registered();
  return o;
}};

}  // namespace
}  // namespace avelin::shell
