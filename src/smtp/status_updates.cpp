// Queued webxdc status updates become hidden messages that carry them as JSON.
#include <boost/asio/awaitable.hpp>
#include <set>

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"
#include "smtp/interim.hpp"
#include "smtp/smtp.hpp"

namespace avelin {

namespace {

// Update items of one message stay below this many bytes (one larger item goes alone).
constexpr size_t kUpdatesSizeLimit = 102400;

struct Range {
  MsgId msg_id;
  int64_t first_serial;
  int64_t last_serial;
};

async::Task<void> send_range(Context& ctx, const Range& range) {
  if (range.first_serial >= (int64_t(1) << 32) || range.last_serial < 0 ||
      range.last_serial >= (int64_t(1) << 32))
    co_return fail("status update serial out of range: " + std::to_string(range.first_serial));
  const uint32_t start = static_cast<uint32_t>(std::max<int64_t>(range.first_serial, 1));
  AV_CO_TRY(auto rendered, interim::render_status_update_range(
                               ctx, range.msg_id, start, static_cast<uint32_t>(range.last_serial),
                               kUpdatesSizeLimit));
  auto& [json, next] = rendered;
  if (json) {
    AV_CO_TRY(Message app, Message::load_from_db(ctx, range.msg_id));
    Message update = Message::new_text("Webxdc Status Update");
    update.hidden = true;
    update.param.set_cmd(SystemMessage::WebxdcStatusUpdate);
    update.param.set(Param::Arg, *json);
    AV_CO_CHECK(update.set_quoted_message(ctx, &app));
    AV_CO_CHECK(co_await send_msg(ctx, app.chat_id, update));
  }
  AV_CO_TRY(size_t deleted, ctx.sql.execute("DELETE FROM smtp_status_updates WHERE msg_id=? AND "
                                            "first_serial=? AND last_serial<?",
                                            {range.msg_id, range.first_serial, next}));
  if (deleted == 0) {
    AV_CO_CHECK(ctx.sql.execute(
        "UPDATE smtp_status_updates SET first_serial=? WHERE msg_id=? AND first_serial=?",
        {next, range.msg_id, range.first_serial}));
  }
  co_return ok();
}

}  // namespace

async::Task<void> send_queued_status_updates(Context& ctx) {
  // A range that fails is set aside for this call, so that it cannot hold back the others
  // nor the messages queued behind them; it is tried again in the next run.
  std::set<MsgId> set_aside;
  while (true) {
    AV_CO_TRY(auto ranges, ctx.sql.query_list(
                               "SELECT msg_id, first_serial, last_serial FROM smtp_status_updates",
                               {}, [](const Row& r) -> Result<Range> {
                                 AV_TRY(MsgId id, r.get<MsgId>(0));
                                 AV_TRY(int64_t first, r.get<int64_t>(1));
                                 AV_TRY(int64_t last, r.get<int64_t>(2));
                                 return Range{id, first, last};
                               }));
    const Range* range = nullptr;
    for (const auto& r : ranges)
      if (!set_aside.contains(r.msg_id)) {
        range = &r;
        break;
      }
    if (!range) co_return ok();
    auto sent = co_await send_range(ctx, *range);
    if (!sent) {
      log_warn(ctx, "Failed to send status updates of Msg#" +
                        std::to_string(id_value(range->msg_id)) +
                        ", setting them aside: " + sent.error().to_string() + ".");
      set_aside.insert(range->msg_id);
    }
  }
}

}  // namespace avelin
