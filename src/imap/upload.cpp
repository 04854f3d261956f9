// Multi-device sync messages leave through IMAP APPEND into the user's own folder, not
// through SMTP.
#include "async/task.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "imap-proto/error.hpp"
#include "message/message.hpp"
#include "sync/sync.hpp"

namespace avelin {

namespace {
constexpr int64_t kMaxRefusals = 3;
}  // namespace

async::Task<void> send_sync_msgs(Context& ctx, Session& session, std::string folder) {
  auto flushing = flush_sync_items(ctx);
  AV_CO_CHECK(co_await std::move(flushing));
  struct Queued {
    int64_t id;
    std::string mime;
    MsgId msg_id;
  };
  for (;;) {
    auto row = ctx.sql.query_optional_row(
        "SELECT id, mime, msg_id FROM imap_send ORDER BY id LIMIT 1", {},
        [](const Row& r) -> Result<Queued> {
          AV_TRY(int64_t id, r.get<int64_t>(0));
          AV_TRY(std::string mime, r.get<std::string>(1));
          AV_TRY(int64_t msg_id, r.get<int64_t>(2));
          return Queued{id, std::move(mime), static_cast<MsgId>(msg_id)};
        });
    if (!row) co_return fail(std::move(row).error().context("Failed to SELECT from imap_send"));
    if (!*row) co_return ok();
    const Queued& q = **row;
    const std::vector<std::string> flags{"\\Seen"};
    auto appended = co_await session.inner().append(
        folder, flags, std::nullopt,
        std::span(reinterpret_cast<const uint8_t*>(q.mime.data()), q.mime.size()));
    if (!appended) {
      auto error = std::move(appended).error();
      const std::string what = "IMAP APPEND to " + folder + " failed for " + msg_id_str(q.msg_id);
      // The row stays: a dropped connection must not lose the queued sync items; the next
      // pass tries again on a new session. A refusal by the server (over quota, say) may
      // repeat for ever, so after the third one the message is given up and the later ones
      // can go.
      if (!error.is(imap_proto::ImapError::No)) co_return fail(std::move(error).context(what));
      AV_CO_CHECK(ctx.sql.execute("UPDATE imap_send SET attempts=attempts+1 WHERE id=?", {q.id}));
      AV_CO_TRY(auto attempts,
                ctx.sql.query_value<int64_t>("SELECT attempts FROM imap_send WHERE id=?", {q.id}));
      if (attempts.value_or(0) < kMaxRefusals) co_return fail(std::move(error).context(what));
      const std::string reason = what + ": " + error.to_string();
      log_warn(ctx, reason + "; giving up after " + std::to_string(kMaxRefusals) + " refusals.");
      AV_CO_CHECK(context(ctx.sql.execute("DELETE FROM imap_send WHERE id=?", {q.id}),
                          "Failed to delete from imap_send"));
      AV_CO_TRY(auto msg, Message::load_from_db_optional(ctx, q.msg_id));
      if (msg) AV_CO_CHECK(set_msg_failed(ctx, *msg, reason));
      continue;
    }
    AV_CO_CHECK(update_msg_state(ctx, q.msg_id, MessageState::OutDelivered));
    AV_CO_CHECK(context(ctx.sql.execute("DELETE FROM imap_send WHERE id=?", {q.id}),
                        "Failed to delete from imap_send"));
  }
}

}  // namespace avelin
