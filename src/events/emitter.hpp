// The state behind Events and EventEmitter (for the core's own code).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "async/broadcast.hpp"
#include "async/sync.hpp"
#include "events/events.hpp"

namespace avelin {

namespace detail {

struct EventsState {
  explicit EventsState(size_t capacity) : channel(capacity) {}
  async::Broadcast<Event> channel;
};

struct EmitterState {
  explicit EmitterState(async::Broadcast<Event>::Receiver r) : rx(std::move(r)) {}
  async::Broadcast<Event>::Receiver rx;
  // Concurrent readers of one emitter take turns.
  async::Mutex lock;
};

// The event a reader hands out for one item of the channel; none once closed.
std::optional<Event> to_event(async::Broadcast<Event>::Item item);

}  // namespace detail

}  // namespace avelin
