// What the incoming pipeline hands over of a message with a Secure-Join header: the
// handshake above it ("securejoin/handshake.cpp") decides whether the message is shown.
#pragma once

#include <cstdint>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
struct ParsedMessage;

// What the incoming pipeline does with a received step message.
enum class HandshakeOutcome : uint8_t {
  Consumed = 0,  // hidden; the server copy is deleted
  Ignored = 1,   // hidden; the server copy stays
  PassOn = 2,    // processed like any other message (the group's member-added message)
};

// For a received message with a Secure-Join header from someone else.
async::Task<HandshakeOutcome> handle_securejoin_handshake(Context& ctx, const ParsedMessage& m,
                                                          ContactId from_id);
// For such a message that the user sent from another device; `contact_id` is its first
// recipient.
async::Task<HandshakeOutcome> observe_own_securejoin_message(Context& ctx, const ParsedMessage& m,
                                                             ContactId contact_id);

}  // namespace avelin
