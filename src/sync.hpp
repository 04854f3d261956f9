// Multi-device synchronisation (first version: queueing a changed setting).
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "config.hpp"

namespace avelin {
class Context;
// Queues a changed setting for the user's other devices when sync items may be sent.
Result<void> insert_config_sync_item(const Context& ctx, Config key, std::string_view val);
}  // namespace avelin
