// Transports of an account (first version: what the settings code needs).
#pragma once

#include "base/error.hpp"

namespace avelin {
class Context;
// True when the account has at least one transport.
Result<bool> is_configured(const Context& ctx);
// Tells the user's other devices about the transport list. First version: nothing to send
// yet, so it only succeeds.
Result<void> send_transports_sync(const Context& ctx);
}  // namespace avelin
