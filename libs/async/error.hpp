// Error codes of the async runtime, carried by avelin::Error (`err.is(AsyncError::Timeout)`).
#pragma once

#include "base/error.hpp"

namespace avelin::async {

enum class AsyncError {
  Cancelled = 1,  // the task was aborted or its waiter cancelled
  Timeout,        // with_timeout ran out of time
  Closed,         // the channel is closed
  Full,           // try_send found no room
  SenderDropped,  // a oneshot's sender went away without sending
  TaskFailed,     // a task or blocking job threw
  AlreadyTaken,   // a task's result was already taken by another join
};

// "cancelled", "timed out", "channel closed", ...: the text used for each code.
const char* describe(AsyncError code);
inline Error async_error(AsyncError code) {
  return Error::coded(code, describe(code));
}

}  // namespace avelin::async
