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
  auto counter = env.args.u64("counter");
  if (!counter) co_return std::unexpected(counter.error());
  plog::write(plog::Level::Debug, "avelin_korvel_lib::tray", "update_tray_icon_badge");
  auto r = co_await update_badge_counter(tray_manager(), env.state, *counter);
  if (!r) co_return std::unexpected(r.error().to_string());
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
