// The writer of debug logging to an app ("context/debug_logging.hpp"): each queued event is
// stored as a status update of the registered app.
#include <boost/json.hpp>
#include <cstdio>

#include "context/context.hpp"
#include "context/debug_logging.hpp"
#include "log/log.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

void DebugLogging::loop() {
  for (;;) {
    DebugLogItem item;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string payload = "{\"event\":" + debug_event_json(item.event) +
                          ",\"time\":" + std::to_string(item.time) + "}";
    StatusUpdateItem record;
    record.payload = boost::json::parse(payload);
    auto r = insert_status_update_record(ctx_, item.msg_id, record, item.time);
    if (!r) {
      // Not through the log: a failing store must not feed itself.
      std::fprintf(stderr, "Can't log event to webxdc status update: %s\n",
                   r.error().to_string().c_str());
      continue;
    }
    if (*r) {
      if (!std::holds_alternative<event::WebxdcStatusUpdate>(item.event))
        ctx_.emit_event(event::WebxdcStatusUpdate{item.msg_id, **r});
    } else {
      log_error(ctx_, "Debug logging update is not created.");
    }
  }
}

}  // namespace avelin
