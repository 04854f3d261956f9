// Info messages and device messages that the core writes into chats itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

struct InfoMsg {
  std::string text;
  SystemMessage cmd = SystemMessage::Unknown;
  std::optional<int64_t> sort_timestamp;  // computed when none
  int64_t timestamp_sent = 0;             // 0: now
  std::optional<std::string> parent_mid;
  std::optional<ContactId> from_id;
  std::optional<ContactId> added_removed_id;
};

Result<MsgId> add_info_msg_with(Context& ctx, ChatId chat_id, const InfoMsg& info);
Result<MsgId> add_info_msg(Context& ctx, ChatId chat_id, std::string_view text);

// The shown messages of chats that the user has noticed, seen or sent, read from their own
// index: the chats' index of every row would pass all the fresh rows above the newest of
// them, and SQLite, which keeps no statistics here, prefers it. The fresh state (10) is a
// literal, as in the partial index's condition; bound, it would keep SQLite off that index.
#define AV_NOTICED_MSGS "msgs INDEXED BY msgs_index12 WHERE state>10 AND hidden=0"

// The sort time of a new message: never in the future, raised to the chat's newest
// message as the flags ask.
Result<int64_t> calc_sort_timestamp(const Context& ctx, int64_t message_timestamp,
                                    ChatId chat_id, bool always_sort_to_bottom, bool received,
                                    bool incoming);

// Writes the device message unless its label was already used; 0 when nothing was written.
Result<MsgId> add_device_msg_with_importance(Context& ctx, std::optional<std::string> label,
                                             Message* msg, bool important);
Result<MsgId> add_device_msg(Context& ctx, std::optional<std::string> label, Message* msg);
Result<void> delete_and_reset_all_device_msgs(Context& ctx);

Result<EphemeralTimer> ephemeral_timer_load_for_chat(const Context& ctx, ChatId chat_id);

}  // namespace avelin
