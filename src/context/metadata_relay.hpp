// The home relay that the primary transport's server metadata names, for the realtime
// endpoint, which ranks below the records' folder (the scheduler defines it).
#pragma once

#include <optional>
#include <string>

#include "async/task_fwd.hpp"

namespace avelin {

class Context;

// Waits for a refresh that holds the record; none without metadata or a relay in it.
async::Task<std::optional<std::string>> metadata_relay_url(Context& ctx);

}  // namespace avelin
