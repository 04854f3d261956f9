// What the account's context knows of its realtime endpoint (built in "peer_channels/"):
// only that it can be closed, which the stop of the account's I/O starts.
#pragma once

#include "async/task_fwd.hpp"

namespace avelin {

class RealtimeEndpoint {
 public:
  virtual ~RealtimeEndpoint() = default;
  virtual async::Task<void> close() = 0;
};

}  // namespace avelin
