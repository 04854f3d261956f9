#include "webxdc/integration/read_updates.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "sql/pool/connection.hpp"
#include "webxdc/integration/maps.hpp"
#include "webxdc/status_update.hpp"

namespace avelin {

namespace {

constexpr std::string_view kSerial = ",\"serial\":";
// An element's end at its longest: the serial, then ",\"max_serial\":" with any number and "}".
constexpr size_t kElementEnd = kSerial.size() + 10 + 14 + 20 + 1;
constexpr size_t kMostReserved = size_t(64) << 20;

}  // namespace

async::Task<std::string> get_webxdc_status_updates(Context& ctx, MsgId instance,
                                                   StatusUpdateSerial last_known_serial) {
  std::string out = "[";
  std::vector<std::pair<uint32_t, std::string>> unreadable;
  bool maps = false;
  AV_CO_CHECK(ctx.sql.read_transaction([&](Connection& c) -> Result<void> {
    AV_TRY(auto param_text, c.query_value<std::string>("SELECT param FROM msgs WHERE id=?", {instance}));
    Params params;
    if (param_text) {
      if (auto p = Params::from_str(*param_text)) params = std::move(*p);
    }
    if (params.get_int(Param::NoRecipientsSwitch)) {
      maps = true;
      return ok();
    }
    AV_TRY(auto max_serial, c.query_value<int64_t>(
                                "SELECT IFNULL(max(id), 0) FROM msgs_status_updates WHERE msg_id=? AND id>?",
                                {instance, last_known_serial}));
    const std::string tail = ",\"max_serial\":" + std::to_string(max_serial.value_or(0)) + "}";
    // Serials are account-wide, so the span of them bounds the count of rows; with the
    // first row's length that is room for the whole answer at once, where growing a long
    // answer step by step would copy it and touch fresh memory again at each step. Room
    // reserved and not used is address space only.
    const int64_t span = max_serial.value_or(0) - int64_t(id_value(last_known_serial));
    const uint64_t rows_bound = uint64_t(std::max<int64_t>(span, 0));
    bool first = true;
    // Stepped by hand: a row is read where it stands, without a value made of it.
    AV_TRY(auto stmt, c.prepare_bound("SELECT update_item, id FROM msgs_status_updates "
                                      "WHERE msg_id=? AND id>? ORDER BY id",
                                      {instance, last_known_serial}));
    std::string owned;
    for (;;) {
      AV_TRY(bool has_row, stmt.step());
      if (!has_row) return ok();
      const Row row = stmt.row();
      AV_TRY(const uint32_t serial, row.get<uint32_t>(1));
      // A text is looked at where the database holds it, until the next row.
      std::string_view text;
      if (auto view = row.text_view(0)) {
        text = *view;
      } else {
        AV_TRY(owned, row.get<std::string>(0));
        text = owned;
      }
      const size_t mark = out.size();
      if (first && rows_bound > 1) {
        const size_t per_row = text.size() + tail.size() + 24;
        const uint64_t rows = std::min<uint64_t>(rows_bound, kMostReserved / per_row);
        out.reserve(size_t(rows) * per_row);
      }
      if (!first) {
        out.push_back(',');
        out.push_back('\n');
      }
      // A record stored as this program writes it is handed out as stored, less its uid.
      if (!append_stored_open_without_uid(out, text)) {
        auto item = StatusUpdateItem::deserialize(text);
        if (!item) {
          out.resize(mark);
          unreadable.emplace_back(serial, item.error().to_string());
          continue;
        }
        item->uid.reset();
        item->serialize_open(out);
      }
      first = false;
      // The element's end in one piece: its serial, then the answer's highest.
      char end[kElementEnd];
      char* p = std::copy(kSerial.begin(), kSerial.end(), end);
      p = std::to_chars(p, p + 10, serial).ptr;
      p = std::copy(tail.begin(), tail.end(), p);
      out.append(end, p);
    }
  }));
  if (maps) {
    AV_CO_TRY(auto msg, Message::load_from_db(ctx, instance));
    co_return get_maps_status_updates(ctx, msg, last_known_serial);
  }
  out += ']';
  for (const auto& [serial, why] : unreadable)
    log_warn(ctx, "Skipping status update " + std::to_string(serial) + " of " +
                      msg_id_str(instance) + " that does not read: " + why + ".");
  co_return out;
}

}  // namespace avelin
