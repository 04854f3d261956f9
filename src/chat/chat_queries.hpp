// The chat layer's statements that other areas run: the sending pipeline when it writes and
// renders an outgoing message, the timers, location streaming and the chat list. When they
// run is the owner's business; each is one call of the database layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "chat/chat.hpp"
#include "message/message.hpp"
#include "message/param.hpp"

namespace avelin {

class Context;

// The newest message of the chat that an outgoing message answers: incoming in any read
// state, or outgoing from `min_out_state` on; never hidden, partly downloaded or an info
// message. Its Message-ID, In-Reply-To and References (empty when NULL).
Result<std::optional<std::tuple<std::string, std::string, std::string>>> get_parent_mime_headers(
    const Context& ctx, const Chat& chat, MessageState min_out_state);

// Visible rows in state delivered or read, over all chats.
Result<int64_t> delivered_msgs_count_query(const Context& ctx);
Result<size_t> update_msg_subject_param_query(Context& ctx, MsgId id, std::string_view subject,
                                              std::string_view param);
// In-Reply-To and References (empty when NULL) of a stored message; no row is an error.
Result<std::pair<std::string, std::string>> msg_reply_headers_query(const Context& ctx, MsgId id);
// Whether a current member other than the user last got the user's avatar 14 days ago or
// earlier.
Result<bool> members_need_selfavatar_query(const Context& ctx, ChatId chat_id);
// The recipient of a one-to-one chat: its first member row.
Result<std::optional<ContactId>> first_chat_member_query(const Context& ctx, ChatId chat_id);

// The columns of a new outgoing message (`mime_compressed` is always 1).
struct OutgoingMsgRow {
  std::string rfc724_mid;
  ChatId chat_id{};
  ContactId from_id{};
  ContactId to_id{};
  int64_t timestamp = 0;
  Viewtype type = Viewtype::Text;
  MessageState state = MessageState::OutPending;
  std::string txt;
  std::optional<std::string> txt_normalized = std::nullopt;
  std::string subject;
  std::string param;
  bool hidden = false;
  std::string mime_in_reply_to;
  std::string mime_references;
  bool mime_modified = false;
  std::vector<uint8_t> mime_headers;
  uint32_t location_id = 0;
  uint32_t ephemeral_timer = 0;
  int64_t ephemeral_timestamp = 0;
};
Result<MsgId> insert_outgoing_msg_query(Context& ctx, const OutgoingMsgRow& row);
// Turns an existing row (a draft) into the outgoing message.
Result<size_t> update_prepared_msg_query(Context& ctx, MsgId id, const OutgoingMsgRow& row);
// A location of the user that is not part of a track; its row id.
Result<uint32_t> insert_msg_location_query(Context& ctx, int64_t timestamp, ContactId from_id,
                                           ChatId chat_id, double latitude, double longitude);
// The chat's newest visible row or draft.
Result<std::optional<MsgId>> chat_last_msg_query(const Context& ctx, ChatId chat_id);
Result<std::optional<std::string>> contact_reaction_query(const Context& ctx, MsgId msg_id,
                                                          ContactId contact_id);
// A statement of the caller's with one chat id placeholder yielding one integer; none when
// there is no row.
Result<std::optional<int64_t>> chat_value_query(const Context& ctx, std::string_view sql,
                                                ChatId chat_id);
// When locations were last sent into the chat.
Result<size_t> set_locations_last_sent(Context& ctx, ChatId chat_id, int64_t time);
// Every current member of the chat got the user's avatar at `time`.
Result<size_t> set_selfavatar_sent(Context& ctx, ChatId chat_id, int64_t time);

// Whether an outgoing message may carry the user's profile data: secure-join messages only
// in the steps that introduce the user.
bool may_attach_profile_data(const Params& params);

}  // namespace avelin
