// Sending an event of an account, defined with the account handle (context/): so that the
// emit helpers of events/ need nothing above them.
#pragma once

#include "events/events.hpp"

namespace avelin {

class Context;

void emit_account_event(const Context& ctx, EventType typ);

}  // namespace avelin
