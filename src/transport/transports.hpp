// Reading the transports of an account: one e-mail address each, with its login settings.
// Changing them, and their synchronisation with the other devices, is "configure/transports.hpp".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "transport/login_param.hpp"

namespace avelin {

class Context;

struct ConfiguredTransport {
  uint32_t id = 0;
  ConfiguredLoginParam param;
};

// True when the account has at least one transport.
Result<bool> is_configured(const Context& ctx);
// The primary transport; none when no primary address is set.
Result<std::optional<ConfiguredTransport>> load_configured_transport(const Context& ctx);
// Every row, in the database's order.
Result<std::vector<ConfiguredTransport>> load_all_transports(const Context& ctx);
// What the user entered for every transport, in the database's order; a stored form that
// cannot be read fails the whole list.
Result<std::vector<EnteredLoginParam>> load_all_entered_transports(const Context& ctx);
// What the user entered as the IMAP server's security of a transport (Automatic when the
// stored form cannot be read): only a plain choice of their own lets a secret go in clear.
Result<Socket> entered_imap_security(const Context& ctx, uint32_t transport_id);
// The same for the SMTP server.
Result<Socket> entered_smtp_security(const Context& ctx, uint32_t transport_id);

}  // namespace avelin
