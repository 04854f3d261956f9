/*
 * Turns a stored message into queued mail. create_send_msg_jobs builds the recipient list, renders
 * the mail, brings the message's parameters in line with the result, and commits the row update
 * together with the queue rows written by insert_send_jobs. A message without recipients leaves
 * early as delivered, except a sync message, which takes the IMAP queue. The message passed in is
 * changed along the way, so callers see its final subject, parameters and state.
 */
#include "send/send_jobs.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/text.hpp"
#include "chat/chat.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/param_timestamp.hpp"
#include "mimefactory/mimefactory.hpp"
#include "sql/pool/connection.hpp"
#include "send/msg_row.hpp"
#include "tools/time_tools.hpp"
#include "base/unicode.hpp"

namespace avelin {

namespace {

// Both sides are lowercased, so an own address written in another case is still recognised and not
// mailed as a foreign recipient.
bool same_addr(std::string_view a, std::string_view b) {
  return unicode::to_lower(a) == unicode::to_lower(b);
}

// Members left out of an encrypted mail for want of a key stay visible in the message's
// information, not only in a warning that scrolls away. The hop information of an outgoing
// message is otherwise empty, and unlike the error text it survives the delivery.
Result<void> record_skipped_recipients(Connection& conn, MsgId id,
                                       const std::vector<std::string>& skipped) {
  if (skipped.empty()) return ok();
  std::string text = "Not sent to members without a known key: ";
  for (size_t i = 0; i < skipped.size(); ++i) text += (i ? ", " : "") + skipped[i];
  AV_TRY(auto sid, msg_id_sql(id));
  // This replaces whatever hop_info held. It runs inside the queueing transaction, so the note
  // exists only if the mail was queued.
  AV_CHECK(conn.execute("UPDATE msgs SET hop_info=? WHERE id=?", {text, sid}));
  return ok();
}

}  // namespace

// One bad piece rejects the whole list, and ids must be above 0. Blanks around a piece are
// allowed, so "1,2, 3" gives 1, 2, 3.
Result<std::vector<int64_t>> parse_sync_ids(std::string_view text) {
  std::vector<int64_t> ids;
  size_t start = 0;
  // The comparison includes the end of the text so that a trailing comma is noticed: for "1," the
  // second round starts at 2, the size, finds an empty piece and fails. Empty input fails the same
  // way in the first round.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto piece = text::trim_ascii(text.substr(start, comma == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : comma - start));
    auto id = text::parse_int<int64_t>(piece);
    if (!id || *id <= 0) return fail("Invalid sync item id list: " + std::string(text));
    ids.push_back(*id);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

Result<std::vector<int64_t>> insert_send_jobs(Connection& conn, const SendJob& job) {
  // The presence of the list decides, not its length: even an empty list sends the mail to the
  // IMAP queue, and the recipients are not looked at. Deleting the carried rows in the same
  // transaction as the insert means items are neither lost nor queued twice.
  if (job.sync_ids) {
    for (int64_t id : *job.sync_ids)
      AV_CHECK(conn.execute("DELETE FROM multi_device_sync WHERE id=?", {id}));
    AV_CHECK(conn.execute("INSERT INTO imap_send (mime, msg_id) VALUES (?, ?)",
                          {job.mime, job.msg_id}));
    return std::vector<int64_t>{};
  }
  // With a step of 0 the loop below would not advance.
  const size_t chunk = std::max<size_t>(job.chunk_size, 1);
  const std::string gossip_fprs = gossip_fingerprints_text(job.gossip);
  std::vector<int64_t> rows;
  // 120 recipients in chunks of 50 start at 0, 50 and 100 and give rows of 50, 50 and 20. No
  // recipients give no row. Each row repeats the full mail and can be sent on its own.
  for (size_t i = 0; i < job.recipients.size(); i += chunk) {
    std::string joined;
    for (size_t j = i; j < std::min(i + chunk, job.recipients.size()); ++j) {
      if (!joined.empty()) joined += ' ';
      joined += job.recipients[j];
    }
    AV_CHECK(conn.execute(
        "INSERT INTO smtp (rfc724_mid, recipients, mime, msg_id, gossip_chat_id, "
        "gossip_fingerprints, gossip_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {job.rfc724_mid, joined, job.mime, job.msg_id, job.gossip.chat_id, gossip_fprs,
         job.gossip.timestamp}));
    // Read on the same connection right after its insert; another insert in between would change
    // the value.
    rows.push_back(conn.last_insert_rowid());
  }
  return rows;
}

async::Task<std::vector<int64_t>> create_send_msg_jobs(Context& ctx, Message& msg) {
  const SystemMessage cmd = msg.param.get_cmd();
  if (cmd == SystemMessage::GroupNameChanged) {
    AV_CO_CHECK(update_chat_param_timestamp(ctx, msg.chat_id, Param::GroupNameTimestamp,
                                            msg.timestamp_sort));
  }
  // Read now, because the parameter is overwritten further down with what the rendering achieved.
  const bool e2ee_required = msg.param.get_int(Param::GuaranteeE2ee).value_or(0) != 0;

  // A sync message's body goes to the builder alone, not copied: the row never stores it,
  // and it can be as large as an avatar.
  Params body;
  if (cmd == SystemMessage::MultiDeviceSync) body.steal(msg.param, Param::Arg);
  Message copy = msg;
  copy.param.steal(body, Param::Arg);
  auto built = co_await OutgoingMimeBuilder::for_message(ctx, std::move(copy));
  if (!built) {
    // The build error is what the caller gets, even if marking the message as failed goes wrong
    // too.
    std::string text(built.error().outermost());
    (void)set_msg_failed(ctx, msg, text);
    co_return std::unexpected(std::move(built).error());
  }
  OutgoingMimeBuilder builder = std::move(*built);

  AV_CO_TRY(std::string self_addr, ctx.get_configured_addr());
  std::vector<std::string> recipients;
  // The own address is taken out here and added back below by rule, so it appears at most once.
  for (const auto& r : builder.smtp_recipients)
    if (!same_addr(r, self_addr)) recipients.push_back(r);
  AV_CO_TRY(bool bcc_self, ctx.get_config_bool(Config::BccSelf));
  if (bcc_self || cmd == SystemMessage::AutocryptSetupMessage) {
    AV_CO_TRY(auto delete_server_after, ctx.get_config_delete_server_after());
    // When the setting is 0 and nobody else is addressed, the copy to oneself is dropped and the
    // message counts as having no recipient. With other recipients, or with the setting unset, the
    // copy is kept.
    if (!(delete_server_after == 0 && recipients.empty())) recipients.push_back(self_addr);
  }
  if (msg.param.get_int(Param::NoRecipientsSwitch).value_or(0) != 0 && msg.hidden)
    recipients.clear();

  // A sync message goes to the IMAP side even without a recipient: skipping it would leave
  // its sync rows queued for ever.
  if (recipients.empty() && cmd != SystemMessage::MultiDeviceSync) {
    log_info(ctx, "Message " + msg_id_str(msg.id) + " has no recipient, skipping smtp-send.");
    msg.param.set_int(Param::GuaranteeE2ee, 1);
    AV_CO_CHECK(msg.update_param(ctx));
    AV_CO_CHECK(set_delivered(ctx, msg.id));
    msg.state = MessageState::OutDelivered;
    co_return std::vector<int64_t>{};
  }
  // Both values are taken before the builder is moved into render.
  const std::vector<std::string> skipped = builder.skipped_recipients;
  const bool attach_avatar = builder.attach_self_avatar;
  auto rendered_r = co_await OutgoingMimeBuilder::render(std::move(builder), ctx);
  if (!rendered_r) {
    std::string text(rendered_r.error().outermost());
    AV_CO_CHECK(set_msg_failed(ctx, msg, text));
    co_return std::unexpected(std::move(rendered_r).error());
  }
  RenderedMail rendered = std::move(*rendered_r);

  // A message that demanded encryption must not leave in the clear. The check stands before any
  // queue row is written, so on failure there is nothing to take back.
  if (e2ee_required && !rendered.is_encrypted) {
    AV_CO_CHECK(set_msg_failed(ctx, msg, "End-to-end-encryption unavailable unexpectedly."));
    co_return fail("e2e encryption unavailable " + msg_id_str(msg.id) + " - true");
  }

  // One timestamp serves both updates below. Their failure is logged and does not stop the
  // sending.
  const int64_t now = ctx.smeared_timestamp().current();
  if (rendered.last_location_id) {
    auto r = ctx.sql.execute("UPDATE chats SET locations_last_sent=? WHERE id=?;",
                             {now, msg.chat_id});
    if (!r) log_error(ctx, "Failed to set kml sent_timestamp: " + r.error().to_string() + ".");
  }
  if (attach_avatar) {
    // Only current members are marked: a contact removed later than it was last added has
    // add_timestamp below remove_timestamp and is skipped.
    auto r = ctx.sql.execute(
        "UPDATE contacts\n                 SET selfavatar_sent=?\n                 WHERE id "
        "IN(SELECT contact_id FROM chats_contacts WHERE chat_id=? AND add_timestamp >= "
        "remove_timestamp)",
        {now, msg.chat_id});
    if (!r)
      log_error(ctx, "Failed to set selfavatar timestamp: " + r.error().to_string() + ".");
  }

  // From here on the parameter states what the mail is, no longer what was asked for. It is
  // removed only for a message that did not require encryption.
  if (rendered.is_encrypted)
    msg.param.set_int(Param::GuaranteeE2ee, 1);
  else
    msg.param.remove(Param::GuaranteeE2ee);
  msg.subject = rendered.subject;
  AV_CO_TRY(auto sid, msg_id_sql(msg.id));
  AV_CO_TRY(uint32_t chunk_size, ctx.get_max_smtp_rcpt_to());
  // The mail, its id, the recipients and the gossip record are moved into the job; use the job's
  // copies from here on.
  SendJob job{std::move(rendered.message), std::move(rendered.message_id), std::nullopt,
              msg.id, std::move(recipients), chunk_size, std::move(rendered.gossip)};
  if (rendered.sync_item_ids) {
    AV_CO_TRY(job.sync_ids, parse_sync_ids(*rendered.sync_item_ids));
  }
  // The row's final subject and parameters commit with the queued mail: one write of the
  // row, and no row that claims a mail that was never queued.
  AV_CO_TRY(auto rows, ctx.sql.transaction([&](Connection& c) -> Result<std::vector<int64_t>> {
    // stored_params is used here as for the first write of the row, so a sync message's items stay
    // out of it.
    AV_CHECK(c.execute("UPDATE msgs SET subject=?, param=? WHERE id=?",
                       {msg.subject, stored_params(msg), sid}));
    AV_CHECK(record_skipped_recipients(c, msg.id, skipped));
    return insert_send_jobs(c, job);
  }));
  co_return rows;
}

}  // namespace avelin
