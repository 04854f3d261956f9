// The command through which the interface has a changed setting take effect.
#include <boost/asio/awaitable.hpp>

#include "commands/registry.hpp"
#include "files/settings_effects.hpp"
#include "files/shell_files.hpp"

namespace avelin::shell {

namespace {

const TaskCommand side_effects_cmd{
    "change_desktop_settings_apply_side_effects", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      auto key = env.args.text("key");
      if (!key) co_return std::unexpected(key.error());
      auto fx = settings_effects(env.state);
      auto r = co_await apply_setting_side_effect(fx, *key);
      if (!r) co_return std::unexpected(r.error().to_string());
      co_return boost::json::value(nullptr);
    }};

}  // namespace
}  // namespace avelin::shell
