// Expiry of the network layer's caches (first version: the statements housekeeping runs).
#pragma once

#include "base/error.hpp"

namespace avelin {
class Context;
Result<void> http_cache_cleanup(Context& ctx);
Result<void> prune_connection_history(Context& ctx);
Result<void> prune_dns_cache(Context& ctx);
}  // namespace avelin
