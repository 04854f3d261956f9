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
      auto title = env.args.optional_text("title");
      if (!title) co_return std::unexpected(title.error());
      a.title = *title;
      auto f = filters(env.args);
      if (!f) co_return std::unexpected(f.error());
      a.filters = std::move(*f);
      auto props = env.args.texts("properties");
      if (!props) co_return std::unexpected(props.error());
      for (const auto& p : *props)
        if (p != "openFile" && p != "openDirectory" && p != "createDirectory" && p != "multiSelections")
          co_return std::unexpected(env.args.invalid(
              "properties", "unknown variant `" + p +
                                "`, expected one of `openFile`, `openDirectory`, `createDirectory`, `multiSelections`"));
      a.properties = std::move(*props);
      auto def = env.args.optional_text("defaultPath");
      if (!def) co_return std::unexpected(def.error());
      a.default_path = *def;
      // Named values only in a co_await (g++ 12 may destroy temporaries there twice).
      auto dialogs = file_dialogs();
      auto parent = main_window(env.state);
      auto paths = co_await show_open_file_dialog(dialogs, parent, std::move(a));
      if (!paths) co_return std::unexpected(paths.error().to_string());
      json::array out;
      for (auto& p : *paths) out.emplace_back(p);
      co_return json::value(std::move(out));
    }};

const TaskCommand download_file_cmd{"download_file", [](CommandEnv env) -> Awaitable<CommandResult> {
  auto source = env.args.text("pathToSource");
  if (!source) co_return std::unexpected(source.error());
  auto name = env.args.text("filename");
  if (!name) co_return std::unexpected(name.error());
  auto dialogs = file_dialogs();
  auto parent = main_window(env.state);
  std::filesystem::path from = *source;
  auto r = co_await download_file(dialogs, parent, from, *name);
  if (!r) co_return std::unexpected(r.error().to_string());
  co_return json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
