#include "stats/stats.hpp"

namespace avelin {

bool should_send_stats(const Context&) {
  return false;
}

}  // namespace avelin
