// Joining from a scanned text: the code is read here, the handshake that follows is
// securejoin's ("securejoin/securejoin.hpp").
#pragma once

#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"
#include "stats/stats.hpp"

namespace avelin {

class Context;

// Starts the join of a scanned invitation and returns the chat to open.
async::Task<ChatId> join_securejoin(Context& ctx, std::string qr);
async::Task<ChatId> join_securejoin_with_ux_info(Context& ctx, std::string qr,
                                                 std::optional<SecurejoinSource> source,
                                                 std::optional<SecurejoinUiPath> uipath);

}  // namespace avelin
