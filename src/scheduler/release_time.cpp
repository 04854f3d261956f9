// The only file built with the release time, so that a new commit recompiles it alone.
#include "scheduler/release_time.hpp"

namespace avelin {

int64_t release_timestamp() { return AVELIN_RELEASE_TIMESTAMP; }

}  // namespace avelin
