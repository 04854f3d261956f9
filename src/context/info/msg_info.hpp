// The message information text: technical details of one message as plain text (its
// times, sender, state, reactions, file, ids and ephemeral timer).
#pragma once

#include <string>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

Result<std::string> get_msg_info(const Context& ctx, MsgId id);

}  // namespace avelin
