// Transports of an account (first version: what the settings code and the account report
// need; the account configuration subsystem replaces it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "configure/login_param.hpp"

namespace avelin {

class Context;

// True when the account has at least one transport.
Result<bool> is_configured(const Context& ctx);
// Tells the user's other devices about the transport list. First version: nothing to send
// yet, so it only succeeds.
Result<void> send_transports_sync(const Context& ctx);

struct ConfiguredTransport {
  uint32_t id = 0;
  ConfiguredLoginParamJson param;
};

// Every row of `transports`, in the order the database gives.
Result<std::vector<ConfiguredTransport>> load_all_transports(const Context& ctx);

// "addr imap:[host:port:security:user, ...] smtp:[...] provider:<id|none> cert_<checks>";
// passwords are never part of it.
std::string configured_login_param_text(const ConfiguredLoginParamJson& p);

}  // namespace avelin
