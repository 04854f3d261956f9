// Multi-device synchronisation (first version: queueing a changed setting and a message
// deletion; the multi-device sync subsystem replaces it).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace avelin {
class Context;
// Queues a changed setting for the user's other devices when sync items may be sent.
Result<void> insert_config_sync_item(const Context& ctx, Config key, std::string_view val);

// Tells the other devices to delete these messages (by Message-ID) locally.
struct SyncDeleteMessages {
  std::vector<std::string> msgs;
};
using SyncData = std::variant<SyncDeleteMessages>;

// Queues the item when sync items may be sent; does nothing otherwise.
Result<void> insert_sync_item(const Context& ctx, const SyncData& data);
}  // namespace avelin
