#include "media_permissions/media_permissions.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "async/task.hpp"
#include "commands/registry.hpp"

namespace avelin::shell {

bool main_view_permission(const std::string& kind) {
  return kind == "media:audio" || kind == "media:video" || kind == "media:audio+video";
}

namespace {

// The system is never asked: the page's own request through the engine is what grants.
const TaskCommand request_media_permission{
    "request_media_permission", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      CMD_CO_CHECK(env.args.one_of("permission", {"video", "audio"}));
      co_return std::unexpected(std::string("UnsupportedPlatform"));
    }};

}  // namespace
}  // namespace avelin::shell
