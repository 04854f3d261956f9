#include "events/events.hpp"

#include <utility>

namespace avelin {

void Events::emit(Event event) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= capacity) {
    queue_.pop_front();
    ++lost_;
  }
  queue_.push_back(std::move(event));
}

std::optional<Event> Events::try_recv() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

uint64_t Events::take_lost() {
  std::lock_guard lock(mutex_);
  return std::exchange(lost_, 0);
}

}  // namespace avelin
