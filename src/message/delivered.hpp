// Marking a message delivered inside a transaction of the caller: the sending queue removes
// the last row of a message and records its new state in one commit.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Connection;
class Context;

// Writes the delivered state; gives the message's chat, none when the message is gone.
Result<std::optional<ChatId>> write_delivered(Connection& c, MsgId id);
// The events of a delivered message, once its state is committed.
void emit_delivered(const Context& ctx, MsgId id, std::optional<ChatId> chat);

}  // namespace avelin
