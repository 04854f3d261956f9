#include "webxdc/status_update.hpp"

#include "context/context.hpp"

namespace avelin {

Result<std::optional<StatusUpdateSerial>> insert_status_update_record(
    Context& ctx, MsgId instance, int64_t /*timestamp*/, const StatusUpdateItem& item) {
  std::string json = "{\"payload\":" + item.payload + "}";
  AV_TRY(auto id,
         ctx.sql.insert("INSERT INTO msgs_status_updates (msg_id, update_item) VALUES(?, ?)",
                        {instance, json}));
  if (!id) return std::optional<StatusUpdateSerial>();
  return std::optional<StatusUpdateSerial>(static_cast<StatusUpdateSerial>(*id));
}

}  // namespace avelin
