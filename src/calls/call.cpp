/*
 * Keeps a call's life in the parameters of its message: accept, end and cancel times are stored
 * there, and state and duration are worked out from them on demand. Received messages enter
 * through handle_call_message, which hands a new call to handle_new_call and lets an accept or end
 * through only after a sender check. An unanswered call is closed by ring_timer, a detached task
 * that reloads the message when its time is up. Whichever of timer, peer or user ends the call
 * first sets the end mark, and later ones see it and stop.
 */
#include "calls/call.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <memory>

#include "async/task.hpp"
#include "calls/sdp.hpp"
#include "chat/chat.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The call message's own times, in the system-message argument keys.
constexpr char kAcceptedAt = Param::Arg;   // 'E'
constexpr char kCanceledAt = Param::Arg2;  // 'F', set together with kEndedAt
constexpr char kEndedAt = Param::Arg4;     // 'H'

constexpr std::string_view kCanceledText = "Canceled call";
constexpr std::string_view kDeclinedText = "Declined call";
constexpr std::string_view kMissedText = "Missed call";

Result<void> write_text(Context& ctx, CallInfo& call, std::string_view text) {
  return call.update_text(ctx, std::string(text));
}

// Accept and end messages name the call by its Message-ID, which anyone who saw it knows:
// only the call's peer and the user's own devices may change it.
Result<bool> may_change_call(const Context& ctx, const CallInfo& call, const ReceivedCallMessage& m,
                             ContactId from_id) {
  if (from_id == contact_id::SELF) return m.from_own_device;
  if (contact_id::is_special(from_id)) return false;
  return is_contact_in_chat(ctx, call.msg.chat_id, from_id);
}

async::Task<void> ring_timer(std::weak_ptr<Context> weak, int64_t deadline, MsgId msg_id) {
  // Waits on the core's clock, which tests move, a second at a time and without holding the
  // account.
  for (;;) {
    {
      // The strong reference ends with this block, before the wait, so a ringing call does not
      // keep a closed account alive; once the account has gone, the task stops.
      auto ctx = weak.lock();
      if (!ctx) co_return fail("Inner struct has been dropped");
      if (unix_time_now() >= deadline) break;
    }
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::seconds(1));
    (void)co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  auto ctx = weak.lock();
  if (!ctx) co_return fail("Inner struct has been dropped");
  // Read afresh, because the call may have been accepted or ended while the task slept; either
  // mark leaves nothing to do.
  AV_CO_TRY(auto call, load_call_info(*ctx, msg_id));
  if (!call) {
    log_warn(*ctx, "emit_end_call_if_unaccepted is called with " + msg_id_str(msg_id) +
                       " which does not refer to a call.");
    co_return ok();
  }
  if (call->is_accepted() || call->is_ended()) co_return ok();
  if (call->is_outgoing()) {
    AV_CO_CHECK(call->mark_ended(*ctx));
    AV_CO_CHECK(write_text(*ctx, *call, kCanceledText));
  } else {
    // An incoming call that rang out gets the cancel mark, which state() reads as Missed; an end
    // mark alone would read as Declined.
    AV_CO_CHECK(call->mark_canceled(*ctx));
    AV_CO_CHECK(write_text(*ctx, *call, kMissedText));
  }
  emit_msgs_changed(*ctx, call->msg.chat_id, msg_id);
  ctx->emit_event(event::CallEnded{msg_id, call->msg.chat_id});
  co_return ok();
}

// Returns true only for an incoming call whose ring time had already run out; that one gets its
// text, but no event and no timer here.
Result<bool> handle_new_call(Context& ctx, MsgId msg_id, ContactId from_id) {
  AV_TRY(auto call, load_call_info(ctx, msg_id));
  if (!call) {
    log_warn(ctx, msg_id_str(msg_id) + " does not refer to a call message");
    return false;
  }
  const ChatId chat = call->msg.chat_id;
  if (call->is_outgoing()) {
    AV_CHECK(write_text(ctx, *call, "Outgoing call"));
    emit_msgs_changed(ctx, chat, msg_id);
    return false;
  }
  if (call->is_stale()) {
    AV_CHECK(write_text(ctx, *call, kMissedText));
    return true;
  }
  AV_CHECK(write_text(ctx, *call, "Incoming call"));
  emit_msgs_changed(ctx, chat, msg_id);
  bool has_video = false;
  // An offer that cannot be parsed is only logged: the call goes on, announced as one without
  // video.
  if (auto video = parse_call_sdp(call->place_call_info)) {
    has_video = *video;
  } else {
    log_warn(ctx, "Failed to determine if SDP offer has video: " + video.error().to_string() + ".");
  }
  // A contact request or a blocked chat does not ring.
  AV_TRY(auto single, ChatIdBlocked::lookup_by_contact(ctx, from_id));
  if (single && single->blocked == Blocked::Not)
    ctx.emit_event(event::IncomingCall{msg_id, single->id, call->place_call_info, has_video});
  // Started for a chat that does not ring too, so that an unanswered call there still ends as
  // missed. Only the rest of the time counts: an offer sent 20 seconds ago waits kRingSeconds
  // minus 20.
  spawn_ring_timer(ctx, call->remaining_ring_seconds(), msg_id);
  return false;
}

Result<void> handle_accepted(Context& ctx, const ReceivedCallMessage& m, CallInfo& call) {
  const MsgId id = call.msg.id;
  // A repeated accept, or one that arrives after the end, must not overwrite the stored time, as
  // the duration is counted from it.
  if (call.is_accepted() || call.is_ended()) {
    log_info(ctx, "CallAccepted received for accepted/ended call");
    return ok();
  }
  AV_CHECK(call.mark_accepted(ctx));
  emit_msgs_changed(ctx, call.msg.chat_id, id);
  if (call.is_outgoing())
    ctx.emit_event(event::OutgoingCallAccepted{id, call.msg.chat_id, m.accept_call_info});
  else  // accepted on another device of the user
    ctx.emit_event(event::IncomingCallAccepted{id, call.msg.chat_id});
  return ok();
}

Result<void> handle_ended(Context& ctx, ContactId from_id, CallInfo& call) {
  const MsgId id = call.msg.id;
  if (call.is_ended()) {
    log_info(ctx, "CallEnded received for ended call");
    return ok();
  }
  if (call.is_accepted()) {
    AV_CHECK(call.mark_ended(ctx));
    AV_CHECK(call.update_text(ctx, call.ended_text()));
  } else {
    // Canceled when the caller's side gave up, declined when the callee's side did.
    const bool by_user = from_id == contact_id::SELF;
    // True when the side that placed the call is also the side that ended it. A peer ending an
    // incoming call gives false == false, so the caller gave up and the call is missed; a peer
    // ending an outgoing one gives true == false, so it was declined.
    const bool caller_gave_up = call.is_outgoing() == by_user;
    if (caller_gave_up)
      AV_CHECK(call.mark_canceled(ctx));
    else
      AV_CHECK(call.mark_ended(ctx));
    std::string_view text = call.is_outgoing() ? (by_user ? kCanceledText : kDeclinedText)
                                               : (by_user ? kDeclinedText : kMissedText);
    AV_CHECK(write_text(ctx, call, text));
  }
  emit_msgs_changed(ctx, call.msg.chat_id, id);
  ctx.emit_event(event::CallEnded{id, call.msg.chat_id});
  return ok();
}

}  // namespace

std::optional<CallInfo> CallInfo::from_message(Message msg) {
  if (msg.viewtype != Viewtype::Call) return std::nullopt;
  CallInfo c;
  // Both texts are copied out before msg is moved away below; a missing parameter becomes an empty
  // string.
  c.place_call_info = msg.param.get(Param::WebrtcRoom).value_or("");
  c.accept_call_info = msg.param.get(Param::WebrtcAccepted).value_or("");
  c.msg = std::move(msg);
  return c;
}

bool CallInfo::is_accepted() const { return msg.param.exists(kAcceptedAt); }
bool CallInfo::is_ended() const { return msg.param.exists(kEndedAt); }
bool CallInfo::is_canceled() const { return msg.param.exists(kCanceledAt); }

int64_t CallInfo::duration_seconds() const {
  auto accepted = msg.param.get_i64(kAcceptedAt);
  auto ended = msg.param.get_i64(kEndedAt);
  // A call not yet ended or never accepted lasts 0; a finished one lasts at least 1, even if both
  // times fall in the same second or the clock was set back.
  if (!accepted || !ended) return 0;
  return std::max<int64_t>(*ended - *accepted, 1);
}

int64_t CallInfo::remaining_ring_seconds() const {
  // The clamp covers clocks that disagree: a send time in the future gives no more than
  // kRingSeconds, and one long past gives 0 rather than a negative wait.
  return std::clamp<int64_t>(msg.timestamp_sent + kRingSeconds - unix_time_now(), 0, kRingSeconds);
}

bool CallInfo::is_stale() const {
  // A send time of 0 would otherwise count as long past and make an outgoing call stale at once.
  if (is_outgoing() && msg.timestamp_sent == 0) return false;
  return remaining_ring_seconds() == 0;
}

Result<void> CallInfo::mark_accepted(Context& ctx) {
  msg.param.set_i64(kAcceptedAt, unix_time_now());
  return msg.update_param(ctx);
}

Result<void> CallInfo::mark_ended(Context& ctx) {
  msg.param.set_i64(kEndedAt, unix_time_now());
  return msg.update_param(ctx);
}

Result<void> CallInfo::mark_canceled(Context& ctx) {
  // One clock reading keeps both marks equal. The end mark is needed as well, since is_ended looks
  // at nothing else.
  const int64_t now = unix_time_now();
  msg.param.set_i64(kEndedAt, now);
  msg.param.set_i64(kCanceledAt, now);
  return msg.update_param(ctx);
}

Result<void> CallInfo::update_text(Context& ctx, const std::string& text) {
  const std::optional<std::string> normalized = normalize_text(text);
  AV_CHECK(ctx.sql.execute("UPDATE msgs SET txt=?, txt_normalized=? WHERE id=?",
                           {text, normalized, msg.id}));
  // Changed after the row, so a failed write leaves the text in memory as it was.
  msg.text = text;
  return ok();
}

std::string CallInfo::ended_text() const {
  return std::string(is_outgoing() ? "Outgoing call\n" : "Incoming call\n") +
         call_duration_text(duration_seconds());
}

std::string call_duration_text(int64_t seconds) {
  // Whole minutes, rounded down: 59 seconds gives "<1 minute", 119 gives "1 minute" and 120 gives
  // "2 minutes".
  const int64_t minutes = seconds / 60;
  if (minutes == 0) return "<1 minute";
  if (minutes == 1) return "1 minute";
  return std::to_string(minutes) + " minutes";
}

Result<std::optional<CallInfo>> load_call_info(const Context& ctx, MsgId msg_id) {
  AV_TRY(Message msg, Message::load_from_db(ctx, msg_id));
  return CallInfo::from_message(std::move(msg));
}

std::string_view call_state_name(CallStateKind k) {
  switch (k) {
    case CallStateKind::Alerting: return "Alerting";
    case CallStateKind::Active: return "Active";
    case CallStateKind::Completed: return "Completed";
    case CallStateKind::Missed: return "Missed";
    case CallStateKind::Declined: return "Declined";
    case CallStateKind::Canceled: return "Canceled";
  }
  return "Alerting";
}

// The order of the tests matters: cancel comes before end, because a canceled call carries both
// marks. The stale test comes last and settles a call that has no end mark though its ring time is
// over, for instance when the program stopped before the timer ran out.
CallState CallInfo::state() const {
  using K = CallStateKind;
  if (is_accepted()) {
    if (is_ended()) return CallState{K::Completed, duration_seconds()};
    return CallState{K::Active};
  }
  if (is_outgoing()) {
    if (is_canceled()) return CallState{K::Canceled};
    if (is_ended() || is_stale()) return CallState{K::Declined};
    return CallState{K::Alerting};
  }
  if (is_canceled()) return CallState{K::Missed};
  if (is_ended()) return CallState{K::Declined};
  if (is_stale()) return CallState{K::Missed};
  return CallState{K::Alerting};
}

Result<CallState> call_state(const Context& ctx, MsgId msg_id) {
  AV_TRY(auto call, load_call_info(ctx, msg_id));
  if (!call) return fail(std::to_string(id_value(msg_id)) + " is not a call message");
  return call->state();
}

Result<bool> handle_call_message(Context& ctx, const ReceivedCallMessage& m, MsgId msg_id,
                                 ContactId from_id) {
  using K = ReceivedCallMessage::Kind;
  if (m.kind == K::Call) return handle_new_call(ctx, msg_id, from_id);
  AV_TRY(auto call, load_call_info(ctx, msg_id));
  if (!call) {
    log_warn(ctx, msg_id_str(msg_id) + " does not refer to a call message");
    return false;
  }
  AV_TRY(bool allowed, may_change_call(ctx, *call, m, from_id));
  if (!allowed) {
    log_warn(ctx, "Ignoring a call " + std::string(m.kind == K::Accepted ? "accept" : "end") +
                      " for " + msg_id_str(msg_id) + " from " + contact_id::display(from_id) +
                      ", neither the call's peer nor an own device.");
    return false;
  }
  if (m.kind == K::Accepted)
    AV_CHECK(handle_accepted(ctx, m, *call));
  else
    AV_CHECK(handle_ended(ctx, from_id, *call));
  return false;
}

// The wait becomes a fixed clock time here, so a wait of 0 is over at the timer's first check.
void spawn_ring_timer(Context& ctx, int64_t wait_seconds, MsgId msg_id) {
  (void)async::spawn(ring_timer(ctx.weak_from_this(), unix_time_now() + wait_seconds, msg_id));
}

}  // namespace avelin
