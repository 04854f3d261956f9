// What a running app reads back: its instance's records after the last serial it knows.
#pragma once

#include <string>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// A JSON array of the records after `last_known_serial`, each with its "serial" and the
// answer's "max_serial", without uids; the map reads locations instead. A stored record
// that does not read is skipped and logged, so that one bad row cannot hide the rest.
async::Task<std::string> get_webxdc_status_updates(Context& ctx, MsgId instance,
                                                   StatusUpdateSerial last_known_serial);

}  // namespace avelin
