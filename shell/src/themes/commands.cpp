// The theme commands of the page: one theme's style sheet, and the list of all themes.
#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "commands/registry.hpp"
#include "pages/assets.hpp"
#include "state/shell_state.hpp"
#include "themes/themes.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {

CommandResult refused(const Error& e) { return std::unexpected(json::value_to<std::string>(serialize_theme_error(e))); }

const TaskCommand get_theme_cmd{"get_theme", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto address, env.args.text("themeAddress"));
  const AssetTable* assets = env.state.assets;
  if (!assets) co_return refused(theme_error(ThemeError::AssetLoadFailed));
  auto custom = env.state.paths.custom_themes_dir;
  auto load = [assets, custom, a = address] { return load_theme(*assets, custom, a); };
  auto theme = co_await async::spawn_blocking(std::move(load));
  if (!theme) co_return refused(theme.error());
  co_return json::array{theme_metadata_json(theme->metadata), json::string(theme->css)};
}};

const TaskCommand get_available_themes_cmd{
    "get_available_themes", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      const AssetTable* assets = env.state.assets;
      if (!assets) co_return refused(theme_error(ThemeError::AssetLoadFailed));
      auto custom = env.state.paths.custom_themes_dir;
      auto list = [assets, custom] { return list_available_themes(*assets, custom); };
      auto themes = co_await async::spawn_blocking(std::move(list));
      if (!themes) co_return refused(themes.error());
      json::array out;
      for (const auto& m : *themes) out.push_back(theme_metadata_json(m));
      co_return out;
    }};

}  // namespace
}  // namespace avelin::shell
