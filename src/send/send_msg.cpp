/*
 * Sends a message from the checks to the wake-up of the SMTP loop. send_msg cleans a reused
 * message and hands it to prepare_send_msg, which checks that the chat accepts it, writes the row
 * and queues the mail through create_send_msg_jobs. The returned row ids steer the rest: if there
 * are none, send_msg returns without events or wake-up. The donation reminder is a side task whose
 * errors are only logged.
 */
#include "send/send_msg.hpp"

#include <boost/asio/awaitable.hpp>
#include <limits>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "contact/contact_events.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "send/msg_row.hpp"
#include "send/send_jobs.hpp"
#include "send/sent_app.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The largest time there is: once stored as the next check, the early return below is taken from
// then on.
constexpr int64_t kDonationNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kDonationInterval = 2592000;  // 30 days
constexpr size_t kDonationMinDelivered = 100;

}  // namespace

Result<void> check_donation_reminder(Context& ctx) {
  const int64_t now = unix_time_now();
  AV_TRY(int64_t next_check, ctx.get_config_i64(Config::DonationRequestNextCheck));
  if (now < next_check) return ok();
  // Counts visible messages in the delivered state or a later one.
  AV_TRY(size_t delivered, ctx.sql.count("SELECT COUNT(*) FROM msgs WHERE state>=? AND hidden=0",
                                         {static_cast<uint32_t>(MessageState::OutDelivered)}));
  int64_t next = 0;
  if (delivered >= kDonationMinDelivered) {
    Message msg = Message::new_text(
        stock_translated(ctx.stock_strings(), StockMessage::DonationRequest));
    // The reminder is added before the next check is stored. If adding fails, the setting stays as
    // it was and a later send tries again.
    AV_CHECK(add_device_msg(ctx, std::nullopt, &msg));
    next = kDonationNever;
  } else {
    // The test is written as a subtraction so that the sum cannot overflow; a clock too close to
    // the maximum gives the maximum.
    next = now > kDonationNever - kDonationInterval ? kDonationNever : now + kDonationInterval;
  }
  return ctx.set_config(Config::DonationRequestNextCheck, std::to_string(next));
}

async::Task<std::vector<int64_t>> prepare_send_msg(Context& ctx, ChatId chat_id, Message& msg) {
  AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  const Message& m = msg;
  // The message itself can lift a reason against sending, so each reason is put to
  // message_send_exemption.
  AV_CO_TRY(auto reason, chat.why_cant_send_ex(
                             ctx, [&m](CantSendReason r) { return message_send_exemption(m, r); }));
  if (reason)
    co_return fail("Cannot send to " + chat_id_str(chat_id) + ": " +
                   std::string(cant_send_reason_text(*reason)));
  // Outside one-to-one chats a quote from another chat is refused, as it would show its text to
  // other people. Bots are exempt.
  if (chat.typ != Chattype::Single) {
    AV_CO_TRY(bool is_bot, ctx.get_config_bool(Config::Bot));
    if (!is_bot) {
      AV_CO_TRY(auto quoted, msg.quoted_message(ctx));
      if (quoted && quoted->chat_id != chat_id)
        co_return fail("Quote of message from " + chat_id_str(quoted->chat_id) +
                       " cannot be sent to " + chat_id_str(chat_id));
    }
  }
  std::optional<MsgId> update_msg_id;
  // Must be read before the state changes below. The draft's row is reused only if it has a real
  // id and belongs to this chat; otherwise a new row is written.
  if (msg.state == MessageState::OutDraft) {
    msg.hidden = false;
    if (!msg_id_is_special(msg.id) && msg.chat_id == chat_id) update_msg_id = msg.id;
  }
  msg.state = MessageState::OutPending;
  msg.timestamp_sort = ctx.create_smeared_timestamp();
  AV_CO_CHECK(prepare_msg_blob(ctx, msg));
  if (!msg.hidden) AV_CO_CHECK(chat_unarchive_if_not_muted(ctx, chat_id, msg.state));
  AV_CO_TRY(bool inserted, prepare_msg_raw(ctx, chat, msg, update_msg_id));
  // Runs after the row exists because it needs the message's id. A rewritten draft does not come
  // through here.
  if (inserted) AV_CO_CHECK(note_sent_app(ctx, msg));
  auto jobs = co_await create_send_msg_jobs(ctx, msg);
  if (!jobs) {
    jobs.error().context("Failed to create send jobs");
    co_return std::unexpected(std::move(jobs).error());
  }
  if (!jobs->empty()) (void)log_err(ctx, check_donation_reminder(ctx));
  co_return std::move(*jobs);
}

async::Task<MsgId> send_msg(Context& ctx, ChatId chat_id, Message& msg) {
  if (chat_id_is_special(chat_id))
    co_return fail("chat_id cannot be a special chat: " + chat_id_str(chat_id));
  // The message has been through a send or was stored before, so marks from that time must not
  // decide how it is encrypted now.
  if (msg.state != MessageState::Undefined && msg.state != MessageState::OutPreparing) {
    msg.param.remove(Param::GuaranteeE2ee);
    msg.param.remove(Param::SecurejoinSwitch);
    // A message without a row has nothing to store yet.
    if (!msg_id_is_special(msg.id)) AV_CO_CHECK(msg.update_param(ctx));
  }
  if (msg.param.is_system_message()) msg.text = strip_bidi_control_chars(msg.text);

  auto jobs = co_await prepare_send_msg(ctx, chat_id, msg);
  if (!jobs) co_return std::unexpected(std::move(jobs).error());
  // Empty means that no smtp row was written: the message had no recipient, or it went to the IMAP
  // queue.
  if (jobs->empty()) co_return msg.id;

  if (!msg.hidden) emit_msgs_changed(ctx, msg.chat_id, msg.id);
  // The mail is queued: a failed announcement must neither fail the send nor keep the
  // SMTP loop asleep.
  if (msg.param.exists(Param::Latitude))
    (void)log_err(ctx, emit_location_changed(ctx, kSelfContactId));
  // Comes after the queue rows are committed, so the woken loop can find them.
  ctx.waker().interrupt_smtp();
  co_return msg.id;
}

}  // namespace avelin
