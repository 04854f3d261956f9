// When this build's source tree was made, the date its clock and update warnings count from.
#pragma once

#include <cstdint>

namespace avelin {

// Seconds since 1970, UTC: the commit date of the built tree.
int64_t release_timestamp();

}  // namespace avelin
