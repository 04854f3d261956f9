#include "webxdc/integration/read_updates.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "async/task.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "webxdc/integration/maps.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

async::Task<std::string> get_webxdc_status_updates(Context& ctx, MsgId instance,
                                                   StatusUpdateSerial last_known_serial) {
  AV_CO_TRY(auto param_text,
            ctx.sql.query_value<std::string>("SELECT param FROM msgs WHERE id=?", {instance}));
  Params params;
  if (param_text) {
    if (auto p = Params::from_str(*param_text)) params = std::move(*p);
  }
  if (params.get_int(Param::NoRecipientsSwitch)) {
    AV_CO_TRY(auto msg, Message::load_from_db(ctx, instance));
    co_return get_maps_status_updates(ctx, msg, last_known_serial);
  }
  struct Row_ {
    std::string item;
    uint32_t serial;
  };
  AV_CO_TRY(auto rows, ctx.sql.query_list(
                           "SELECT update_item, id FROM msgs_status_updates WHERE msg_id=? AND id>? "
                           "ORDER BY id",
                           {instance, last_known_serial}, [](const Row& r) -> Result<Row_> {
                             Row_ x;
                             AV_TRY(x.item, r.get<std::string>(0));
                             AV_TRY(x.serial, r.get<uint32_t>(1));
                             return x;
                           }));
  uint32_t max_serial = 0;
  for (const auto& r : rows) max_serial = std::max(max_serial, r.serial);
  const std::string tail = ",\"max_serial\":" + std::to_string(max_serial) + "}";
  std::string out = "[";
  bool first = true;
  for (auto& r : rows) {
    const size_t mark = out.size();
    if (!first) out += ",\n";
    // A record stored as this program writes it is handed out as stored, less its uid.
    if (!append_stored_open_without_uid(out, r.item)) {
      auto item = StatusUpdateItem::deserialize(r.item);
      if (!item) {
        out.resize(mark);
        log_warn(ctx, "Skipping status update " + std::to_string(r.serial) + " of " +
                          msg_id_str(instance) + " that does not read: " +
                          item.error().to_string() + ".");
        continue;
      }
      item->uid.reset();
      item->serialize_open(out);
    }
    first = false;
    out += ",\"serial\":" + std::to_string(r.serial);
    out += tail;
  }
  out += "]";
  co_return out;
}

}  // namespace avelin
