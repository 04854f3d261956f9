#include "webxdc/status_update.hpp"

#include "context/context.hpp"
#include "log/log.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

Result<std::optional<StatusUpdateSerial>> insert_status_update_record(Context& ctx, MsgId instance,
                                                                      const StatusUpdateItem& item,
                                                                      int64_t timestamp) {
  const std::string text = item.serialize();
  AV_TRY(auto id, ctx.sql.transaction([&](Connection& c) -> Result<std::optional<int64_t>> {
    AV_CHECK(c.execute("UPDATE msgs SET timestamp_rcvd=? WHERE id=?", {timestamp, instance}));
    return c.query_value<int64_t>(
        "INSERT INTO msgs_status_updates (msg_id, update_item, uid) VALUES(?, ?, ?) "
        "ON CONFLICT (uid) DO NOTHING RETURNING id",
        {instance, text, item.uid});
  }));
  if (!id) {
    log_info(ctx, "Ignoring duplicate status update with uid=" + item.uid.value_or("-"));
    return std::optional<StatusUpdateSerial>();
  }
  if (*id <= 0 || *id > int64_t(kMaxStatusUpdateSerial)) return fail("status update serial out of range");
  return std::optional<StatusUpdateSerial>(static_cast<StatusUpdateSerial>(*id));
}

}  // namespace avelin
