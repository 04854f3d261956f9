#include "send/send_msg.hpp"

#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "context/context.hpp"
#include "async/sync.hpp"

namespace avelin {

Result<MsgId> send_msg(const Context& ctx, ChatId chat_id, Message& msg) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  AV_TRY(auto reason, chat.why_cant_send_ex(
                          ctx, [&](CantSendReason r) { return message_send_exemption(msg, r); }));
  if (reason)
    return fail("Cannot send to " + chat_id_str(chat_id) + ": " +
                std::string(cant_send_reason_text(*reason)));
  AV_CHECK(prepare_msg_blob(ctx, msg));
  msg.chat_id = chat_id;
  msg.from_id = kSelfContactId;
  msg.state = MessageState::OutPending;
  msg.timestamp_sort = ctx.create_smeared_timestamp();
  AV_TRY(auto id,
         ctx.sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, "
                        "state, txt, txt_normalized, param, hidden) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                        {msg.rfc724_mid, chat_id, kSelfContactId, 0, msg.timestamp_sort,
                         static_cast<uint32_t>(msg.viewtype), static_cast<uint32_t>(msg.state),
                         msg.text, normalize_text(msg.text), msg.param.to_string(), msg.hidden}));
  if (!id) return fail("message not inserted");
  msg.id = static_cast<MsgId>(*id);
  ctx.new_msgs_notify().notify_one();
  AV_CHECK(chat_unarchive_if_not_muted(ctx, chat_id, msg.state));
  return msg.id;
}

Result<void> prepare_msg_blob(const Context& ctx, Message& msg) {
  auto file = msg.param.get('f');
  if (!file || file->starts_with("$BLOBDIR/")) return ok();
  std::filesystem::path path(*file);
  AV_TRY(auto blob, BlobObject::create_and_deduplicate(ctx, path, path.filename()));
  msg.param.set('f', blob.as_name());
  if (!msg.param.exists('v')) msg.param.set('v', path.filename().string());
  return ok();
}

}  // namespace avelin
