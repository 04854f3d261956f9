/*
 * Turns the user's call actions into stored state, signalling messages and events. Placing a call
 * sends the visible call message and starts its ring timer; accepting and ending load that message
 * as a CallInfo, record the new time in it, and only then send a hidden message that quotes it.
 * Events go out last, once the send has succeeded. The ICE server query stands apart: it reads a
 * metadata record shared with its refresh, under that record's lock.
 */
#include "calls/actions/call_actions.hpp"

#include <boost/asio/awaitable.hpp>

#include "calls/call.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "scheduler/server_state.hpp"
#include "send/send_msg.hpp"

namespace avelin {

namespace {

// Sends the hidden answer or hang-up, quoting the call so that the peer finds it.
async::Task<void> send_signalling(Context& ctx, const CallInfo& call, std::string text,
                                  SystemMessage cmd, const std::string* answer) {
  // The call and the answer are borrowed: the caller keeps them in its own coroutine frame and
  // awaits this task before leaving. A null answer, as for a hang-up, leaves the accept parameter
  // unset.
  Message m = Message::new_text(std::move(text));
  m.hidden = true;
  m.param.set_cmd(cmd);
  if (answer) m.param.set(Param::WebrtcAccepted, *answer);
  AV_CO_CHECK(m.set_quoted_message(ctx, &call.msg));
  auto sending = send_msg(ctx, call.msg.chat_id, m);
  AV_CO_CHECK(co_await std::move(sending));
  co_return ok();
}

}  // namespace

async::Task<MsgId> place_outgoing_call(Context& ctx, ChatId chat_id, std::string place_call_info) {
  AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  if (chat.typ != Chattype::Single) co_return fail("Can only place calls in 1:1 chats");
  if (chat.is_self_talk()) co_return fail("Cannot call self");
  Message call = Message::create(Viewtype::Call);
  call.text = "Outgoing call";
  call.param.set(Param::WebrtcRoom, place_call_info);
  auto sending = send_msg(ctx, chat_id, call);
  AV_CO_TRY(MsgId id, co_await std::move(sending));
  // Started only after the send succeeded, since the timer needs the message id; a failed send
  // leaves no timer behind.
  spawn_ring_timer(ctx, kRingSeconds, id);
  co_return id;
}

async::Task<void> accept_incoming_call(Context& ctx, MsgId msg_id, std::string accept_call_info) {
  AV_CO_TRY(auto call, load_call_info(ctx, msg_id));
  if (!call)
    co_return fail("accept_incoming_call is called with " + msg_id_str(msg_id) +
                   " which does not refer to a call");
  if (!call->is_incoming()) co_return fail("Condition failed: `call.is_incoming()`");
  if (call->is_accepted() || call->is_ended()) {
    log_info(ctx, "Call already accepted/ended");
    co_return ok();
  }
  // Recorded before the send is awaited, so a ring timer that runs out meanwhile finds the call
  // accepted and leaves it alone.
  AV_CO_CHECK(call->mark_accepted(ctx));
  const ChatId chat_id = call->msg.chat_id;
  AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  if (chat.blocked == Blocked::Request) AV_CO_CHECK(chat_accept_ex(ctx, chat_id, true));
  auto sending = send_signalling(ctx, *call, "[Call accepted]", SystemMessage::CallAccepted,
                                 &accept_call_info);
  AV_CO_CHECK(co_await std::move(sending));
  ctx.emit_event(event::IncomingCallAccepted{msg_id, chat_id});
  emit_msgs_changed(ctx, chat_id, msg_id);
  co_return ok();
}

async::Task<void> end_call(Context& ctx, MsgId msg_id) {
  AV_CO_TRY(auto call, load_call_info(ctx, msg_id));
  if (!call)
    co_return fail("end_call is called with " + msg_id_str(msg_id) +
                   " which does not refer to a call");
  if (call->is_ended()) {
    log_info(ctx, "Call already ended");
    co_return ok();
  }
  // The marks set here decide what CallInfo::state later reports: accepted and ended is Completed,
  // an outgoing cancel is Canceled, an incoming end without an accept is Declined.
  std::string text;
  if (call->is_accepted()) {
    AV_CO_CHECK(call->mark_ended(ctx));
    text = call->ended_text();
  } else if (call->is_outgoing()) {
    AV_CO_CHECK(call->mark_canceled(ctx));
    text = "Canceled call";
  } else {
    AV_CO_CHECK(call->mark_ended(ctx));
    text = "Declined call";
  }
  AV_CO_CHECK(call->update_text(ctx, text));
  const ChatId chat_id = call->msg.chat_id;
  auto sending = send_signalling(ctx, *call, "[Call ended]", SystemMessage::CallEnded, nullptr);
  AV_CO_CHECK(co_await std::move(sending));
  ctx.emit_event(event::CallEnded{msg_id, chat_id});
  emit_msgs_changed(ctx, chat_id, msg_id);
  co_return ok();
}

async::Task<std::string> ice_servers(Context& ctx) {
  AV_CO_TRY(auto primary, load_configured_transport(ctx));
  if (!primary) co_return std::string("[]");
  // A refresh holds the record while it asks the server: wait for its list rather than
  // hand out none meanwhile.
  auto slot = ctx.server_records().metadata_slot(primary->id);
  // The guard lives until the return, so the list is copied out before a refresh can replace it.
  auto guard = co_await slot->lock.lock();
  if (!slot->value) co_return std::string("[]");
  co_return slot->value->ice_servers;
}

}  // namespace avelin
