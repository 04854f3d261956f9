#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace avelin {

// A wake-up that keeps at most one pending signal.
class WakeUp {
 public:
  explicit WakeUp(bool pending) : pending_(pending) {}
  void notify();
  // Waits for a signal (true) or until `timeout` passes (false); takes the signal.
  bool wait_for(std::chrono::milliseconds timeout);
  bool try_take();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_;
};

}  // namespace avelin
