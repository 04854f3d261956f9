// Finding messages by their text, in one chat or across all chats.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin {

class Context;

// Ids of the visible messages whose text contains `query` (trimmed, lower-cased, every
// character literally). In one chat: all matches, oldest first. Across chats: the 1000
// newest, newest first, outside special and blocked chats. Messages of blocked senders are
// never found. An empty query gives no ids without touching the database.
Result<std::vector<uint32_t>> search_msgs(const Context& ctx, std::optional<uint32_t> chat_id,
                                          std::string_view query);

}  // namespace avelin
