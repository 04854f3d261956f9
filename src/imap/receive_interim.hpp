// Interim stand-ins for the incoming pipeline's services that fetching needs, until the
// pipeline provides them: handing a message over (receive_imf) and its record, the parent
// lookup and the sender lookup of the download decision. Each goes once the pipeline has it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ids/ids.hpp"
#include "message/message.hpp"
#include "mime/parser.hpp"

namespace avelin {

class Context;

struct ReceivedMessage {
  ChatId chat_id = 0;
  MessageState state = MessageState::Undefined;
  int64_t sort_timestamp = 0;
  std::vector<MsgId> msg_ids;
};

namespace interim {

using ReceiveImf = std::function<Result<std::optional<ReceivedMessage>>(
    Context& ctx, std::string_view rfc724_mid, std::span<const uint8_t> data, bool seen,
    std::optional<uint32_t> partial_size)>;

// Hands one fetched message to the pipeline. Until the pipeline exists it stores nothing
// unless a test installed a receiver.
Result<std::optional<ReceivedMessage>> receive_imf(Context& ctx, std::string_view rfc724_mid,
                                                   std::span<const uint8_t> data, bool seen,
                                                   std::optional<uint32_t> partial_size);
void set_receive_imf_for_tests(ReceiveImf f);

struct ParentMessage {
  MsgId id = 0;
  ChatId chat_id = 0;
  int64_t msgrmsg = 0;
};
// The stored message that In-Reply-To or References name (the last one found first).
Result<std::optional<ParentMessage>> find_parent_message_in_headers(
    const Context& ctx, const std::vector<mime::Header>& headers);

struct SenderContact {
  ContactId id = 0;
  bool blocked = false;
  int64_t origin = 0;
};
// The contact of a From address, made when missing; none when no contact can exist for it.
Result<std::optional<SenderContact>> lookup_contact_for_from(Context& ctx, std::string_view addr);

}  // namespace interim
}  // namespace avelin
