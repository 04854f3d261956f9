// The account's I/O loops as the context holds them: it starts and stops them and wakes
// them, and knows nothing else of them. The scheduler is the one kind there is; it lives
// above the context and makes its own state through `make_io_loops`.
#pragma once

#include <memory>

#include "async/task_fwd.hpp"
#include "context/waker.hpp"

namespace avelin {

class Context;

class IoLoops : public Waker {
 public:
  // Starts the loops; the caller has checked that the account is configured.
  virtual async::Awaitable<void> start(Context& ctx) = 0;
  // Stops the loops; returns when they have ended or after about 30 s.
  virtual async::Awaitable<void> stop(Context& ctx) = 0;
};

// The scheduler's state of a new context ("scheduler/scheduler.cpp").
std::unique_ptr<IoLoops> make_io_loops();

}  // namespace avelin
