#include "context/ongoing_stop.hpp"

#include <boost/asio/awaitable.hpp>

namespace avelin {

boost::asio::awaitable<void> OngoingStop::stopped() const {
  if (stop_.load()) co_return;
  co_await wake_.notified();
  // Pass the wake-up on to the next waiter; later waits see the flag.
  wake_.notify_one();
}

void OngoingStop::request_stop() {
  stop_.store(true);
  wake_.notify_one();
}

}  // namespace avelin
