// Deep links and webxdc files given on the command line or by a later launch: links of the
// messenger's own kinds go to the page as "deepLinkOpened", a ".xdc" file is offered to send
// to a chat, a notification activation goes to the notification handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "deeplink_kind.hpp"

namespace avelin::shell {

struct ShellState;

async::Awaitable<Result<void>> handle_deep_link(ShellState& state, std::string link,
                                                std::optional<std::filesystem::path> working_dir,
                                                bool handle_avnotification_scheme);
// The start-up link, once the page reported ready.
async::Awaitable<void> run_pending_deep_link(ShellState& state, std::string link);

}  // namespace avelin::shell
