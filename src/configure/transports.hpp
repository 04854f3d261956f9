// The configured transports of an account (first version: what the account report reads;
// the account configuration subsystem replaces it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "configure/login_param.hpp"

namespace avelin {

class Context;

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
