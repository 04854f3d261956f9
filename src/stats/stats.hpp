// Usage statistics (first version: the gate; the statistics subsystem replaces it).
#pragma once

namespace avelin {

class Context;

// Whether usage statistics are recorded and sent: never in this build.
bool should_send_stats(const Context& ctx);

}  // namespace avelin
