// The command through which the interface has a changed setting take effect.
#include <boost/asio/awaitable.hpp>

#include "commands/registry.hpp"
#include "files/settings_effects.hpp"
#include "files/shell_files.hpp"

namespace avelin::shell {

namespace {

const TaskCommand side_effects_cmd{
    "change_desktop_settings_apply_side_effects", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      CMD_CO_TRY(auto key, env.args.text("key"));
      auto fx = settings_effects(env.state);
      CMD_CO_CHECK_TEXT(co_await apply_setting_side_effect(fx, key));
      co_return boost::json::value(nullptr);
    }};

}  // namespace
}  // namespace avelin::shell
