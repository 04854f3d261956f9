#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace avelin {
class Context;
}

namespace avelin {

// Tells a long operation to stop; shared between the slot and the operation.
class CancelToken {
 public:
  bool stop_requested() const { return stop_.load(); }
  // Blocks until a stop is requested or `timeout` passes; true when stopped.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  friend class Context;
  void request_stop();
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

}  // namespace avelin
