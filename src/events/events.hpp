// Events of the core: an account id paired with one event kind. This first version holds
// only the kinds that the database layer emits; the others join as their subsystems land.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace avelin {

namespace event {
struct Info {
  std::string msg;
};
struct DeletedBlobFile {
  std::string file;
};
struct Warning {
  std::string msg;
};
struct Error {
  std::string msg;
};
struct AccountsItemChanged {};
}  // namespace event

using EventType = std::variant<event::Info, event::DeletedBlobFile, event::Warning, event::Error,
                               event::AccountsItemChanged>;

struct Event {
  uint32_t id = 0;
  EventType typ;
};

// The channel shared by all accounts: keeps the newest 10,000 events and drops the oldest.
class Events {
 public:
  static constexpr size_t capacity = 10000;

  void emit(Event event);
  // The oldest event not yet taken, or none when the channel is empty.
  std::optional<Event> try_recv();
  // Number of events dropped on overflow since the last call.
  uint64_t take_lost();

 private:
  std::mutex mutex_;
  std::deque<Event> queue_;
  uint64_t lost_ = 0;
};

}  // namespace avelin
