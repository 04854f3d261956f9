// Wake-ups of the account's I/O loops. The loops live above the context, so what changes
// data for them below the scheduler wakes them through the context (`ctx.waker()`); the
// scheduler's state is the waker that the context holds. A wake-up never waits, and one
// while I/O does not run is dropped (a loop that starts begins with a full iteration).
#pragma once

namespace avelin {

class Context;

class Waker {
 public:
  virtual ~Waker() = default;
  virtual void interrupt_inbox() = 0;
  virtual void interrupt_smtp() = 0;
  virtual void interrupt_ephemeral_task() = 0;
  virtual void interrupt_location() = 0;
  // Wakes the loops of the further watched folders (not the inbox loops).
  virtual void interrupt_folder_loops() = 0;
  // Stops and starts the loops again in a task of their own, when they run: for a change
  // of which loops there are that arrives inside a loop task.
  virtual void restart_detached(Context& ctx) = 0;
  // I/O is started and not paused, so a wake-up reaches a loop.
  virtual bool loops_run() const = 0;
};

}  // namespace avelin
