// The API's entry for writing a setting: the store of `Context::set_config` plus what a
// user's change sets in motion above it (I/O paused, the statistics switch recorded).
#pragma once

#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "config/config.hpp"

namespace avelin {

class Context;

// Refuses some keys when several transports exist and keeps I/O paused while folder or
// transport set-up changes.
async::Task<void> set_config_with_stats_side_effects(Context& ctx, Config key,
                                                    std::optional<std::string> value);

}  // namespace avelin
