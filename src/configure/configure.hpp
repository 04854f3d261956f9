// Account configuration: proves an IMAP and an SMTP login with the servers discovery
// finds, saves the transport and tells the other devices.
#pragma once

#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "transport/login_param.hpp"

namespace avelin {

class Context;

// At most this many transports per account.
inline constexpr size_t kMaxTransports = 5;

// Stops I/O, configures, and starts I/O again (also after a failure when a transport
// exists).
async::Task<void> add_or_update_transport_with_io_restart(Context& ctx, EnteredLoginParam& entered);
// The guarded run: I/O must be stopped; holds the ongoing-process slot; reports progress 0
// with the error text, or saves the entered settings and reports 1000. `entered.addr` comes
// back normalised.
async::Task<void> add_or_update_transport(Context& ctx, EnteredLoginParam& entered);

// The user-facing text of a failed IMAP connection.
std::string imap_connect_error_text(const Context& ctx, const Error& error);

}  // namespace avelin
