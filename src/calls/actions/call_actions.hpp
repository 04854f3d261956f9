// What the user does with calls: placing one, accepting and ending it (each sends its
// signalling message), and the ICE servers the media connection is to use.
#pragma once

#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// Sends the call message with the SDP offer into a one-to-one chat and starts its ring time.
async::Task<MsgId> place_outgoing_call(Context& ctx, ChatId chat_id, std::string place_call_info);
// Sends the SDP answer; an accepted or ended call stays as it is.
async::Task<void> accept_incoming_call(Context& ctx, MsgId msg_id, std::string accept_call_info);
// Hangs up, cancels or declines; an ended call stays as it is.
async::Task<void> end_call(Context& ctx, MsgId msg_id);

// The primary transport's ICE server list as JSON text; "[]" before its first metadata read.
async::Task<std::string> ice_servers(Context& ctx);

}  // namespace avelin
