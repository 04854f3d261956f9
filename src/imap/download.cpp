// Full downloads of partially stored messages that the user asked for (the download queue).
#include "async/task.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "events/events.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "message/message.hpp"

namespace avelin {

namespace {

// Stores the failure and then tells the interface. No changed row means that the message was
// deleted meanwhile, which is no error and needs no event. The message is loaded only to learn its
// chat.
Result<void> set_download_failed(Context& ctx, MsgId id) {
  AV_TRY(size_t changed, ctx.sql.execute("UPDATE msgs SET download_state=? WHERE id=?;",
                                          {static_cast<int64_t>(DownloadState::Failure), id}));
  if (changed == 0) return ok();
  AV_TRY(auto msg, Message::load_from_db_optional(ctx, id));
  if (msg) {
    ctx.emit_event(event::MsgsChanged{msg->chat_id, id});
    emit_chatlist_item_changed(ctx, msg->chat_id);
  }
  return ok();
}

// Fetches a single UID through the batch function and turns its report into success or an error.
// The strings are taken by value so that they outlive the caller's arguments across suspensions.
async::Task<void> fetch_single_msg(Context& ctx, Session& session, std::string folder, uint32_t uid,
                                   std::string rfc724_mid) {
  // IMAP UIDs start at 1, so 0 can never name a message.
  if (uid == 0) co_return fail("Attempt to fetch UID 0");
  AV_CO_TRY(bool exists, co_await session.select_with_uidvalidity(ctx, folder, false));
  if (!exists) co_return fail("No folder " + folder);
  log_info(ctx, "Downloading message " + folder + "/" + std::to_string(uid) + " fully...");
  // The report is read only after the fetch has ended, so the channel needs room for it: one UID,
  // one slot.
  ReportChannel reports(1);
  std::vector<uint32_t> uids{uid};
  std::map<uint32_t, std::string> mids{{uid, rfc724_mid}};
  auto fetching = fetch_many_msgs(ctx, session, folder, uids, mids, false, reports);
  AV_CO_CHECK(co_await std::move(fetching));
  reports.close();
  auto got = reports.try_receive();
  // Fetching can end without an error and still deliver nothing for this UID; a missing or empty
  // report is treated as a failure.
  if (!got || !*got) co_return fail("Failed to fetch UID " + std::to_string(uid));
  if (const auto& size = (*got)->too_large)
    co_return fail("The message has " + std::to_string(*size) + " bytes, too many to download");
  co_return ok();
}

// Decides what happens to the queue row: Done lets download_msgs delete it, OtherTransport leaves
// it in place.
enum class Outcome { Done, OtherTransport };

async::Task<Outcome> download_msg(Context& ctx, MsgId id, Session& session) {
  AV_CO_TRY(auto msg, Message::load_from_db_optional(ctx, id));
  // A message deleted since it was queued counts as done, so its queue row goes away without a
  // warning.
  if (!msg) co_return Outcome::Done;
  AV_CO_TRY(auto copy, msg_server_location(ctx, msg->rfc724_mid, session.transport_id()));
  if (!copy) {
    // The copy of another transport is that transport's loop's to fetch.
    AV_CO_TRY(auto elsewhere, ctx.sql.count("SELECT COUNT(*) FROM imap WHERE rfc724_mid=? AND "
                                            "transport_id!=? AND target!=''",
                                            {msg->rfc724_mid, session.transport_id()}));
    if (elsewhere > 0) co_return Outcome::OtherTransport;
    // No transport has a usable copy. The error makes download_msgs mark the message as failed and
    // drop it from the queue.
    co_return fail("Call download_full() again to try over.");
  }
  auto fetching = fetch_single_msg(ctx, session, copy->folder, copy->uid, msg->rfc724_mid);
  AV_CO_CHECK(co_await std::move(fetching));
  co_return Outcome::Done;
}

}  // namespace

// Reads the whole list up front, so that download_msgs can delete rows while it walks through the
// ids.
Result<std::vector<MsgId>> download_queue_msg_ids(const Context& ctx) {
  return ctx.sql.query_list("SELECT msg_id FROM download", {}, [](const Row& r) -> Result<MsgId> {
    AV_TRY(int64_t id, r.get<int64_t>(0));
    return static_cast<MsgId>(id);
  });
}

// The state and the queue row change in one transaction, so a message is not left showing
// InProgress without being queued. The result is the number of messages updated, 0 for an unknown
// id.
Result<size_t> queue_full_download(Context& ctx, MsgId id) {
  return ctx.sql.transaction([&](Connection& c) -> Result<size_t> {
    AV_TRY(size_t n, c.execute("UPDATE msgs SET download_state=? WHERE id=?;",
                               {static_cast<int64_t>(DownloadState::InProgress), id}));
    AV_CHECK(c.execute("INSERT INTO download (msg_id) VALUES (?)", {id}));
    return n;
  });
}

Result<std::optional<ServerLocation>> msg_server_location(const Context& ctx,
                                                          std::string_view rfc724_mid,
                                                          uint32_t transport_id) {
  // A copy planned for deletion (empty target) is no place to download from.
  return ctx.sql.query_optional_row(
      "SELECT uid, folder FROM imap\n"
      "             WHERE rfc724_mid=?\n"
      "             AND transport_id=?\n"
      "             AND target!=''",
      {rfc724_mid, transport_id}, [](const Row& r) -> Result<ServerLocation> {
        AV_TRY(int64_t uid, r.get<int64_t>(0));
        AV_TRY(std::string folder, r.get<std::string>(1));
        return ServerLocation{static_cast<uint32_t>(uid), std::move(folder)};
      });
}

// Works through the queue once for this session's transport. A failed download is logged and
// marked without stopping the rest, but a database error ends the run.
async::Task<void> download_msgs(Context& ctx, Session& session) {
  AV_CO_TRY(auto ids, download_queue_msg_ids(ctx));
  for (MsgId id : ids) {
    auto done = co_await download_msg(ctx, id, session);
    // Skips the delete below, so the row waits for the loop of the transport that has the copy.
    if (done && *done == Outcome::OtherTransport) continue;
    if (!done) {
      log_warn(ctx, "Failed to download message " + msg_id_str(id) + ": " +
                        done.error().to_string() + ".");
      // Comes before the delete: if storing the failure goes wrong, the row is still queued for
      // the next run.
      AV_CO_CHECK(set_download_failed(ctx, id));
    }
    AV_CO_CHECK(ctx.sql.execute("DELETE FROM download WHERE msg_id=?", {id}));
  }
  co_return ok();
}

}  // namespace avelin
