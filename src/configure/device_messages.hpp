// The messages a configured account finds in its device chat, and its own chat.
#pragma once

#include "base/error.hpp"

namespace avelin {

class Context;

// Creates the chat with oneself once per account, then adds the welcome picture and the
// welcome text to the device chat (each label once). Nothing for bot accounts.
Result<void> add_configure_device_messages(Context& ctx);

}  // namespace avelin
