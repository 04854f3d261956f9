// Debug logging to an app: while a webxdc app named "debug_logging*.xdc" in the chat with
// oneself is registered, every event of the account is also stored as a status update of
// that app (the event in JSON and its time).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "events/events.hpp"

namespace avelin {

class Context;

// One queued copy of an emitted event.
struct DebugLogItem {
  EventType event;
  int64_t time = 0;
  MsgId msg_id{};
};

// The registration held in the context: the app's message id and the writer of its log.
struct DebugLogging {
  static constexpr size_t capacity = 1000;

  DebugLogging(Context& ctx, MsgId msg_id);
  ~DebugLogging();

  MsgId msg_id() const;
  void set_msg_id(MsgId id);
  // Queues a copy without waiting; dropped when 1,000 are waiting or the log is closed.
  void offer(const EventType& event);
  // Closes the queue, lets the writer store what is queued, and waits for it.
  void stop_and_join();

 private:
  void loop();

  Context& ctx_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<DebugLogItem> queue_;
  MsgId msg_id_;
  bool closed_ = false;
  std::thread writer_;
};

// The JSON form of an event as the log stores it.
std::string debug_event_json(const EventType& event);

// Registers the app (or clears the registration) and stores the choice in `debug_logging`.
Result<void> set_debug_logging_xdc(Context& ctx, std::optional<MsgId> msg_id);

}  // namespace avelin
