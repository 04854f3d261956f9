// The core's log calls: each writes the process log and emits an event of the account.
// Info and warning texts start with the call's source location; error texts do not, and
// become the account's last error.
#pragma once

#include <source_location>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

class Context;

void log_info(const Context& ctx, std::string_view text,
              std::source_location loc = std::source_location::current());
void log_warn(const Context& ctx, std::string_view text,
              std::source_location loc = std::source_location::current());
void log_error(const Context& ctx, std::string_view text,
               std::source_location loc = std::source_location::current());

// Logs a failed result as a warning and passes it on.
template <class T>
Result<T> log_err(const Context& ctx, Result<T> r,
                  std::source_location loc = std::source_location::current()) {
  if (!r) log_warn(ctx, r.error().to_string(), loc);  // the caller's location, then the chain
  return r;
}

}  // namespace avelin
