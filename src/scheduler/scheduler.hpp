// Wake-ups of an account's I/O loops (first version: the loops do not exist yet, so the
// calls do nothing; the I/O scheduler replaces it).
#pragma once

namespace avelin {

class Context;

void interrupt_inbox(const Context& ctx);
void interrupt_smtp(const Context& ctx);
void interrupt_ephemeral_task(const Context& ctx);

}  // namespace avelin
