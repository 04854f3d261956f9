// Carrying out what a scanned configuration code stands for.
#pragma once

#include <string>

#include "async/task_fwd.hpp"

namespace avelin {

class Context;

// Accounts and logins (refused while I/O runs, which stays untouched), proxies, and withdrawing
// or reviving the user's own invitations; any other kind fails with
// "QR code does not contain config".
async::Task<void> set_config_from_qr(Context& ctx, std::string text);

}  // namespace avelin
