#include "scheduler/scheduler.hpp"

namespace avelin {

void interrupt_inbox(const Context&) {}
void interrupt_smtp(const Context&) {}
void interrupt_ephemeral_task(const Context&) {}

}  // namespace avelin
