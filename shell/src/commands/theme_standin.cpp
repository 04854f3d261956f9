// Stand-in for the theme commands until the themes module exists: the built-in themes of
// the asset table only ("av:" + name reads "/themes/" + name + ".css").
#include <boost/json.hpp>
#include <regex>

#include "async/task.hpp"
#include "commands/registry.hpp"
#include "context/assets.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {

const char* kBuiltIn[] = {"dark", "dark_amoled", "darkpurple", "dev_minimal", "dev_rocket", "light"};

json::object metadata(std::string_view css, std::string_view name, std::string address) {
  auto field = [&](std::string_view key) -> std::optional<std::string> {
    std::regex re("--" + std::string(key) + ":\\s?(['\"])(.*?)\\1");
    std::cmatch m;
    auto at = css.find(".theme-meta");
    if (at == std::string_view::npos) return std::nullopt;
    if (!std::regex_search(css.data() + at, css.data() + css.size(), m, re)) return std::nullopt;
    return m[2].str();
  };
  json::object o;
  o["name"] = field("name").value_or(std::string(name));
  o["description"] = field("description").value_or("[missing description]");
  o["address"] = std::move(address);
  o["is_prototype"] = name.starts_with("dev_");
  return o;
}

std::optional<std::string> read_theme(const ShellState& s, std::string_view name) {
  if (!s.assets || name.find('/') != std::string_view::npos) return std::nullopt;
  auto bytes = s.assets->get("/themes/" + std::string(name) + ".css");
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

const TaskCommand get_theme{"get_theme", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto address = env.args.text("themeAddress");
  if (!address) co_return std::unexpected(address.error());
  if (!address->starts_with("av:"))
    co_return std::unexpected("theme " + *address + " not found: only built-in themes are available yet");
  std::string name = address->substr(3);
  auto css = read_theme(env.state, name);
  if (!css) co_return std::unexpected("theme " + *address + " not found");
  co_return json::array{metadata(*css, name, *address), json::string(*css)};
}};

const TaskCommand get_available_themes{"get_available_themes", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  json::array out;
  for (const char* name : kBuiltIn)
    if (auto css = read_theme(env.state, name)) out.push_back(metadata(*css, name, std::string("av:") + name));
  co_return out;
}};

}  // namespace
}  // namespace avelin::shell
