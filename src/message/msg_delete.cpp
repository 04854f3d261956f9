// Deleting messages: on this account's devices, or for everyone in the chat; tombstones
// and the queries around deletion.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <unordered_set>

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "context/debug_logging.hpp"
#include "context/waker.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "message/send_msg.hpp"
#include "sql/pool/connection.hpp"
#include "sync/sync.hpp"

namespace avelin {

// Sets `target` on the imap rows that match the condition. The condition becomes part of the SQL
// text and must name its value as ?2, because ?1 is the target and ?3 the transport. Pairs are
// applied in order, so a later one wins where they overlap: (0, "") followed by (2, "Trash")
// leaves transport 2 with "Trash" and the others with "".
Result<void> mark_server_copies_for_deletion(
    Connection& c, const std::vector<std::pair<uint32_t, std::string>>& targets,
    std::string_view condition, const SqlValue& value) {
  const std::string all = "UPDATE imap SET target=?1 WHERE " + std::string(condition);
  const std::string own = all + " AND transport_id=?3";
  for (const auto& [transport_id, target] : targets) {
    // Transport id 0 stands for every transport, so the statement without the transport filter is
    // used.
    if (transport_id == 0) {
      AV_CHECK(c.execute(all, {target, value}));
    } else {
      AV_CHECK(c.execute(own, {target, value, transport_id}));
    }
  }
  return ok();
}

// Replaces the row by one with the same id that keeps only the Message-ID and timestamp; columns
// not listed, such as text and sender, fall back to their defaults. The bare question marks
// continue after ?1, so they are ?2 and ?3. For an id without a row the SELECT yields nothing, and
// the call succeeds without a change.
Result<void> insert_tombstone(Context& ctx, MsgId id, bool deleted) {
  AV_TRY(auto sid, msg_id_sql(id));
  AV_CHECK(ctx.sql.execute(
      "INSERT OR REPLACE INTO msgs (id, rfc724_mid, timestamp, chat_id, deleted)\n"
      "                 SELECT ?1, rfc724_mid, timestamp, ?, ? FROM msgs WHERE id=?1",
      {sid, kTrashChatId, deleted ? 1 : 0}));
  return ok();
}

// Needs the message as loaded before the call: the tombstone no longer has the chat, type and
// location that the later steps use. The closing events for the whole batch are left to
// finish_local_deletions.
Result<void> delete_loaded_msg_locally(Context& ctx, const Message& msg) {
  // A location that is not marked independent stays in the table, even though a deleted message
  // referred to it.
  if (msg.location_id != 0)
    AV_CHECK(
        ctx.sql.execute("DELETE FROM locations WHERE independent = 1 AND id=?", {msg.location_id}));
  AV_CHECK_CTX(insert_tombstone(ctx, msg.id, true),
               "Unable to trash message " + msg_id_str(msg.id));
  // Sent after the tombstone is written, and with the chat the message was in, not the trash chat.
  ctx.emit_event(event::MsgDeleted{msg.chat_id, msg.id});
  if (msg.viewtype == Viewtype::Webxdc) ctx.emit_event(event::WebxdcInstanceDeleted{msg.id});
  if (auto dl = ctx.debug_logging(); dl && *dl == msg.id)
    AV_CHECK(set_debug_logging_xdc(ctx, std::nullopt));
  return ok();
}

// Runs once per batch, after the last tombstone. The chats must be collected beforehand, since the
// rows now point to the trash chat.
Result<void> finish_local_deletions(Context& ctx, const std::vector<MsgId>& ids,
                                    const std::set<ChatId>& chats) {
  for (ChatId chat : chats) {
    emit_msgs_changed_without_msg_id(ctx, chat);
    emit_chatlist_item_changed(ctx, chat);
  }
  if (!ids.empty()) {
    ctx.emit_event(event::MsgsChanged{});
    emit_chatlist_changed(ctx);
    AV_CHECK(ctx.set_config(Config::LastHousekeeping, std::nullopt));
  }
  return ok();
}

// Works in phases whose order matters: load and check every message, mark server copies and drop
// queued sends, tell the chat or the own devices, write the tombstones, then send the closing
// events. The Message-IDs are collected in the first phase and serve both the marking and the
// request.
async::Task<void> delete_msgs(Context& ctx, const std::vector<MsgId>& given, bool for_all) {
  // A repeated id would be a tombstone by its second turn and fail the call half-way.
  std::vector<MsgId> ids;
  {
    std::unordered_set<MsgId> seen;
    for (MsgId id : given)
      if (seen.insert(id).second) ids.push_back(id);
  }

  // Every check comes before the first change, so that a refused call changes nothing.
  std::set<ChatId> chats;
  std::vector<std::string> mids;
  for (MsgId id : ids) {
    // A tombstone does not load, so an id that was already deleted ends the call here.
    AV_CO_TRY(auto msg, Message::load_from_db(ctx, id));
    if (for_all) {
      if (msg.from_id != kSelfContactId) co_return fail("Can delete only own messages for others");
      if (!msg.shows_padlock())
        co_return fail("Cannot request deletion of unencrypted message for others");
    }
    chats.insert(msg.chat_id);
    mids.push_back(msg.rfc724_mid);
  }
  // An empty list is refused too, having zero chats; taking `*chats.begin()` for the request
  // relies on this.
  if (for_all && chats.size() != 1) co_return fail("Can delete only from same chat.");
  // Fetched ahead of the transaction because it can fail, for instance when no trash folder is
  // configured.
  AV_CO_TRY(auto targets, ctx.get_delete_msgs_targets());

  // Server copies are marked and queued sends dropped for all ids together, or not at all.
  auto marked = ctx.sql.transaction([&](Connection& c) -> Result<void> {
    for (size_t i = 0; i < ids.size(); ++i) {
      AV_TRY(auto sid, msg_id_sql(ids[i]));
      AV_CHECK(mark_server_copies_for_deletion(c, targets, "rfc724_mid=?2", mids[i]));
      AV_CHECK(c.execute("DELETE FROM smtp WHERE msg_id=?", {sid}));
    }
    return ok();
  });
  if (!marked) {
    log_error(ctx, "delete_msgs: failed to update db: " + marked.error().to_string() + ".");
    co_return marked;
  }

  if (for_all) {
    Message req = Message::new_text("🚮");
    req.param.set_int(Param::GuaranteeE2ee, 1);
    std::string joined;
    // The ids are joined by single spaces in the order given, such as "b@x a@x".
    for (const auto& m : mids) {
      if (!joined.empty()) joined += ' ';
      joined += m;
    }
    req.param.set_string(Param::DeleteRequestFor, std::move(joined));
    req.hidden = true;
    AV_CO_CHECK(co_await send_msg(ctx, *chats.begin(), req));
  } else {
    AV_CO_CHECK(insert_sync_item(ctx, sync_data::DeleteMessages{mids}));
  }

  for (MsgId id : ids) {
    // Loaded again because the task may have been suspended while the request was sent.
    AV_CO_TRY(auto msg, Message::load_from_db(ctx, id));
    AV_CO_CHECK(delete_loaded_msg_locally(ctx, msg));
  }
  AV_CO_CHECK(finish_local_deletions(ctx, ids, chats));
  // Comes last, when the marks and the tombstones are already written.
  ctx.waker().interrupt_inbox();
  co_return ok();
}

// Keeps the order and any repeats of the input. All ids are checked in one read transaction, so
// they are judged against the same state, and one invalid id fails the whole call.
Result<std::vector<MsgId>> filter_existing_msg_ids(const Context& ctx,
                                                   const std::vector<MsgId>& ids) {
  return ctx.sql.read_transaction([&](Connection& c) -> Result<std::vector<MsgId>> {
    std::vector<MsgId> out;
    for (MsgId id : ids) {
      AV_TRY(auto sid, msg_id_sql(id));
      AV_TRY(auto exists,
             c.query_value<bool>("SELECT COUNT(*) > 0 FROM msgs WHERE id=? AND chat_id!=3", {sid}));
      if (exists.value_or(false)) out.push_back(id);
    }
    return out;
  });
}

Result<std::vector<std::string>> get_msg_server_urls(const Context& ctx,
                                                     std::string_view rfc724_mid) {
  AV_TRY(auto rows, ctx.sql.query_list(
                        "SELECT transports.addr, imap.folder, imap.uid\n"
                        "                 FROM imap\n"
                        "                 LEFT JOIN transports\n"
                        "                 ON transports.id = imap.transport_id\n"
                        "                 WHERE imap.rfc724_mid=?",
                        {rfc724_mid}, [](const Row& r) -> Result<std::optional<std::string>> {
                          // A copy on a transport that was removed since has no address
                          // and is left out.
                          AV_TRY(auto addr, r.get<std::optional<std::string>>(0));
                          // The LEFT JOIN yields a NULL address when the transport's row is gone.
                          if (!addr) return std::nullopt;
                          AV_TRY(auto folder, r.get<std::string>(1));
                          AV_TRY(auto uid, r.get<int64_t>(2));
                          return "<" + *addr + "/" + folder + "/;UID=" + std::to_string(uid) + ">";
                        }));
  std::vector<std::string> out;
  for (auto& r : rows)
    if (r) out.push_back(std::move(*r));
  return out;
}

Result<std::string> get_msg_hop_info(const Context& ctx, MsgId id) {
  AV_TRY(auto sid, msg_id_sql(id));
  // IFNULL separates two cases: a message without hop info gives an empty string, while a missing
  // row gives no value and becomes the error below.
  AV_TRY(auto v, ctx.sql.query_value<std::string>(
                     "SELECT IFNULL(hop_info, '') FROM msgs WHERE id=?", {sid}));
  if (!v) return fail("Message " + msg_id_str(id) + " not found");
  return std::move(*v);
}

}  // namespace avelin
