// What the log calls need of an account, defined with the account handle (context/): so
// that log/ reaches the account without including anything above it.
#pragma once

#include <cstdint>
#include <string>

namespace avelin {

class Context;

enum class LogLevel { Info, Warning, Error };

uint32_t log_account_id(const Context& ctx);
// Emits the account's Info, Warning or Error event; an error also becomes its last error.
void emit_log_event(const Context& ctx, LogLevel level, std::string text);

}  // namespace avelin
