// Reactions to messages (first version: reading them for the message information; the
// reactions code of the chat-list subsystem replaces it).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

struct Reactions {
  // (reaction, count), most frequent first, then by reaction text.
  std::vector<std::pair<std::string, size_t>> counts;
  bool empty() const { return counts.empty(); }
  // "👍2 ❤️1".
  std::string to_string() const;
};

Result<Reactions> get_msg_reactions(const Context& ctx, MsgId id);

}  // namespace avelin
