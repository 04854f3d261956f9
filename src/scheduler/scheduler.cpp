#include "scheduler/scheduler.hpp"

#include "context/context.hpp"

namespace avelin {

namespace {
std::atomic<uint64_t> io_changes{0};
}

void SchedulerState::set_started(bool on) {
  started = on;
  io_changed_at = ++io_changes;
}

boost::asio::awaitable<void> SchedulerState::maybe_network() {
  ++maybe_network_calls;
  co_return;
}

boost::asio::awaitable<Result<void>> background_fetch(std::shared_ptr<Context> ctx) {
  (void)ctx;
  co_return ok();
}

}  // namespace avelin
