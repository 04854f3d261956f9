// The main window's tray command: the page's unread count picks the tray image.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "state/tray_manager.hpp"

namespace avelin::shell {
namespace {

const TaskCommand update_tray_icon_badge{"update_tray_icon_badge", [](CommandEnv env)
                                                                       -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto counter, env.args.u64("counter"));
  plog::write(plog::Level::Debug, "avelin_korvel_lib::tray", "update_tray_icon_badge");
  CMD_CO_CHECK_TEXT(co_await update_badge_counter(tray_manager(), env.state, counter));
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
