// The open and save dialog commands of the main window.
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "commands/registry.hpp"
#include "files/file_dialogs.hpp"
#include "files/shell_files.hpp"
#include "state/shell_state.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

namespace {

namespace json = boost::json;
using async::Awaitable;

// "filters": absent, null, or a list of {"name": text, "extensions": [text]}.
Decoded<std::vector<webview::FileFilter>> filters(const CommandArgs& args) {
  std::vector<webview::FileFilter> out;
  const json::object* o = args.raw().if_object();
  const json::value* v = o ? o->if_contains("filters") : nullptr;
  if (!v || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(args.invalid("filters", "invalid type, expected a sequence"));
  for (const auto& f : v->as_array()) {
    const json::object* fo = f.if_object();
    const json::value* name = fo ? fo->if_contains("name") : nullptr;
    const json::value* ext = fo ? fo->if_contains("extensions") : nullptr;
    if (!name || !name->is_string() || !ext || !ext->is_array())
      return std::unexpected(args.invalid("filters", "expected a map with a name and a list of extensions"));
    webview::FileFilter filter{std::string(name->as_string()), {}};
    for (const auto& e : ext->as_array()) {
      if (!e.is_string()) return std::unexpected(args.invalid("filters", "an extension is not a string"));
      filter.extensions.emplace_back(e.as_string());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

std::shared_ptr<webview::Window> main_window(const ShellState& s) {
  return s.app ? s.app->window("main") : nullptr;
}

const TaskCommand show_open_file_dialog_cmd{
    "show_open_file_dialog", [](CommandEnv env) -> Awaitable<CommandResult> {
      OpenDialogArgs a;
      CMD_CO_TRY(auto title, env.args.optional_text("title"));
      a.title = title;
      CMD_CO_TRY(auto f, filters(env.args));
      a.filters = std::move(f);
      CMD_CO_TRY(auto props, env.args.texts("properties"));
      for (const auto& p : props)
        if (p != "openFile" && p != "openDirectory" && p != "createDirectory" && p != "multiSelections")
          co_return std::unexpected(env.args.invalid(
              "properties", "unknown variant `" + p +
                                "`, expected one of `openFile`, `openDirectory`, `createDirectory`, `multiSelections`"));
      a.properties = std::move(props);
      CMD_CO_TRY(auto def, env.args.optional_text("defaultPath"));
      a.default_path = def;
      // Named values only in a co_await (g++ 12 may destroy temporaries there twice).
      auto dialogs = file_dialogs();
      auto parent = main_window(env.state);
      CMD_CO_TRY_TEXT(auto paths, co_await show_open_file_dialog(dialogs, parent, std::move(a)));
      json::array out;
      for (auto& p : paths) out.emplace_back(p);
      co_return json::value(std::move(out));
    }};

const TaskCommand download_file_cmd{"download_file", [](CommandEnv env) -> Awaitable<CommandResult> {
  CMD_CO_TRY(auto source, env.args.text("pathToSource"));
  CMD_CO_TRY(auto name, env.args.text("filename"));
  auto dialogs = file_dialogs();
  auto parent = main_window(env.state);
  std::filesystem::path from = source;
  CMD_CO_CHECK_TEXT(co_await download_file(dialogs, parent, from, name));
  co_return json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
