/*
 * Saves a message by duplicating its database row into the self chat under a new Message-ID.
 * save_msgs picks that id, makes the local copy and queues a sync item with the source and copy
 * ids, so that another device can make its copy under the same id.
 */
#include "sync/save_message.hpp"

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "message/message.hpp"
#include "message/param.hpp"
#include "sync/sync.hpp"

namespace avelin {

Result<MsgId> save_copy_in_self_talk(Context& ctx, MsgId src, std::string_view dest_mid) {
  AV_TRY(ChatId self_chat, create_chat_for_contact(ctx, kSelfContactId));
  AV_TRY(Message msg, Message::load_from_db(ctx, src));
  // What made the original a system message or an app's document does not travel along.
  for (char key : {Param::Cmd, Param::WebxdcDocument, Param::WebxdcDocumentTimestamp,
                   Param::WebxdcSummary, Param::WebxdcSummaryTimestamp})
    msg.param.remove(key);
  if (msg.original_msg_id != MsgId{}) return fail("message already saved.");
  // The copy gets a settled state: it is neither waiting to be sent nor unread.
  const auto state = msg.from_id == kSelfContactId ? MessageState::OutDelivered
                                                   : MessageState::InSeen;
  AV_TRY(int64_t src_sql, msg_id_sql(src));
  // The row is copied inside the database, with a sent time of 0 replaced by the original's
  // timestamp. The source id is bound twice, for `starred` and for the WHERE.
  AV_TRY(auto row,
         ctx.sql.insert(
             "INSERT INTO msgs (chat_id, rfc724_mid, from_id, to_id, timestamp, timestamp_sent, "
             "timestamp_rcvd, type, state, txt, mime_modified, mime_headers, mime_compressed, "
             "mime_in_reply_to, subject, msgrmsg, param, starred) "
             "SELECT ?, ?, from_id, to_id, ?, "
             "CASE WHEN timestamp_sent=0 THEN timestamp ELSE timestamp_sent END, timestamp_rcvd, "
             "type, ?, txt, mime_modified, mime_headers, mime_compressed, mime_in_reply_to, "
             "subject, msgrmsg, ?, ? FROM msgs WHERE id=?",
             {self_chat, dest_mid, ctx.create_smeared_timestamp(), static_cast<uint32_t>(state),
              msg.param.to_string(), src_sql, src_sql}));
  // The SELECT finds no row, and so nothing is inserted, when the source has gone since it was
  // loaded.
  if (!row) return fail("message to save vanished: " + msg_id_str(src));
  if (*row <= 0 || *row > int64_t{UINT32_MAX}) return fail("saved copy has no valid message id");
  const MsgId copy{static_cast<uint32_t>(*row)};
  ctx.emit_event(event::MsgsChanged{msg.chat_id, src});
  ctx.emit_event(event::MsgsChanged{self_chat, copy});
  ctx.emit_event(event::ChatlistChanged{});
  ctx.emit_event(event::ChatlistItemChanged{self_chat});
  return copy;
}

Result<void> save_msgs(Context& ctx, const std::vector<MsgId>& ids) {
  for (MsgId id : ids) {
    AV_TRY(Message msg, Message::load_from_db(ctx, id));
    const std::string dest = create_outgoing_rfc724_mid();
    // Runs before the sync item is queued, so a refused save is not announced. The first failure
    // ends the loop, leaving later ids unsaved.
    AV_CHECK(save_copy_in_self_talk(ctx, id, dest));
    AV_CHECK(insert_sync_item_and_wake(ctx, sync_data::SaveMessage{msg.rfc724_mid, dest}));
  }
  return ok();
}

}  // namespace avelin
