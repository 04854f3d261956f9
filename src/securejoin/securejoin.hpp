// The secure-join handshake: starting a join, the step messages both sides send, the
// handling of received steps, and the observation of the user's own steps sent from another
// device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "ids/ids.hpp"
#include "receive/handshake.hpp"
#include "securejoin/bobstate.hpp"
#include "stats/stats.hpp"

namespace avelin {

class Context;
struct ParsedMessage;

// Starts the join of a scanned invitation and returns the chat to open (from the scanned
// text: "qr/join.hpp").
async::Task<ChatId> join_securejoin_invite(Context& ctx, QrInvite invite);

// "Secure-Join: " and the joiner's step.
std::string joiner_step_text(bool with_auth, bool group_or_channel);
async::Task<void> send_joiner_step_message(Context& ctx, const QrInvite& invite, ChatId chat_id,
                                           bool with_auth);
async::Task<void> send_inviter_step_message(Context& ctx, ContactId contact_id, std::string step);
// The group or channel chat a join leads to; the one-to-one chat for a contact invitation.
Result<ChatId> ensure_joining_chat(Context& ctx, const QrInvite& invite, ChatId one_to_one_chat);

// Whether the message carries a valid signature by the key of `expected`.
bool check_encrypted_and_signed(const Context& ctx, const ParsedMessage& m,
                                const Fingerprint& expected);

// The two steps the incoming pipeline hands over are declared with it
// ("receive/handshake.hpp").

// Deletes the waiting message of a join while it is the chat's newest visible message.
Result<void> delete_securejoin_wait_msg(Context& ctx, ChatId chat_id);

// Progress of the inviter's side: done.
void emit_securejoin_inviter_done(const Context& ctx, ContactId contact_id, ChatId chat_id,
                                  Chattype chat_type);

}  // namespace avelin
