// Interim stand-in for a service of another area that SMTP sending needs before that area
// provides it: the rendering of status updates. It goes once webxdc has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

namespace interim {

// The stored update items of the app message from `first` to `last` as {"updates":[...]}
// (none when there are none), taking items while the text stays below `limit` (the first
// always), and the serial of the first item not taken.
Result<std::pair<std::optional<std::string>, uint32_t>> render_status_update_range(
    const Context& ctx, MsgId msg_id, uint32_t first, uint32_t last, std::optional<size_t> limit);

}  // namespace interim
}  // namespace avelin
