// Items for the user's other devices (first version: the item that message deletion
// queues; the multi-device sync subsystem replaces it).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace avelin {

class Context;

struct SyncDeleteMessages {
  std::vector<std::string> msgs;
};
using SyncData = std::variant<SyncDeleteMessages>;

// Queues the item when sync items may be sent; does nothing otherwise.
Result<void> insert_sync_item(const Context& ctx, const SyncData& data);

}  // namespace avelin
