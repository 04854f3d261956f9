#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"

namespace avelin {
class Context;
}

namespace avelin {

// The stop request of the ongoing process, shared between the slot and the operation; once
// requested it stays requested. The operation waits for it without polling, as a rule raced
// against its work (`async::race(work, stop->stopped())`), so that a stop cancels the work
// the library's usual way.
class OngoingStop {
 public:
  bool stop_requested() const { return stop_.load(); }
  // Returns once a stop is requested (at once if it already was).
  async::Awaitable<void> stopped() const;
  size_t waiters() const { return wake_.waiters(); }

 private:
  friend class Context;
  void request_stop();
  std::atomic<bool> stop_{false};
  mutable async::Notify wake_;
};

}  // namespace avelin
