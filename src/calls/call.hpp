// A call is one message of view type Call in a one-to-one chat: the offer in its parameters,
// the times it was accepted, ended or canceled beside it, its outcome in its text. This
// holds reading that state, the texts, the received signalling and the ring timer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"
#include "message/message.hpp"

namespace avelin {

class Context;

inline constexpr int64_t kRingSeconds = 120;

enum class CallStateKind { Alerting, Active, Completed, Missed, Declined, Canceled };
struct CallState {
  CallStateKind kind = CallStateKind::Alerting;
  int64_t duration = 0;  // seconds, for Completed
  friend bool operator==(const CallState&, const CallState&) = default;
};

struct CallInfo {
  std::string place_call_info;   // the caller's SDP offer
  std::string accept_call_info;  // the callee's SDP answer
  Message msg;

  // None for a message that is no call.
  static std::optional<CallInfo> from_message(Message msg);

  bool is_accepted() const;
  bool is_ended() const;
  bool is_canceled() const;
  bool is_outgoing() const { return msg.from_id == kSelfContactId; }
  bool is_incoming() const { return !is_outgoing(); }
  // max(ended - accepted, 1) seconds once both are set, else 0.
  int64_t duration_seconds() const;
  // Of the ring time since the call was sent, within 0 to 120.
  int64_t remaining_ring_seconds() const;
  // Rung out: false for an own call not sent yet.
  bool is_stale() const;

  Result<void> mark_accepted(Context& ctx);
  Result<void> mark_ended(Context& ctx);
  // Ended before it was accepted, from the caller's side.
  Result<void> mark_canceled(Context& ctx);
  // The message's text and its search form.
  Result<void> update_text(Context& ctx, const std::string& text);
  // "Outgoing call\n" or "Incoming call\n" and the minutes of an accepted call.
  std::string ended_text() const;
  CallState state() const;
};

// None when the message is no call; a message that does not load is an error.
Result<std::optional<CallInfo>> load_call_info(const Context& ctx, MsgId msg_id);

std::string_view call_state_name(CallStateKind k);
// Fails with "<id> is not a call message" for another message.
Result<CallState> call_state(const Context& ctx, MsgId msg_id);

// "<1 minute", "1 minute", "n minutes".
std::string call_duration_text(int64_t seconds);

// What the incoming pipeline hands over of a received call message.
struct ReceivedCallMessage {
  enum class Kind { Call, Accepted, Ended };
  Kind kind = Kind::Call;
  std::string accept_call_info;   // "Chat-Webrtc-Accepted", for Accepted
  bool from_own_device = false;   // signed with an own key
};
// A new call message (`msg_id` is its row) or the accept or end message of the stored call
// `msg_id`, from `from_id`. Accept and end act only when they come from the call's peer or
// from another device of the user. True when the pipeline is to announce `msg_id` as an
// incoming message (a call received after its ring time).
Result<bool> handle_call_message(Context& ctx, const ReceivedCallMessage& m, MsgId msg_id,
                                 ContactId from_id);

// The ring timer: ends the call as missed or canceled once `wait_seconds` of the core's
// clock have passed, unless it was accepted or ended meanwhile. Runs on its own without
// keeping the account alive.
void spawn_ring_timer(Context& ctx, int64_t wait_seconds, MsgId msg_id);

}  // namespace avelin
