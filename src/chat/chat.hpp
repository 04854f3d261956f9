// Chats (first version: the lookups and small helpers that the message and debug-logging
// code need; the chats subsystem replaces it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "message/message.hpp"
#include "message/param.hpp"

namespace avelin {

struct Chat {
  ChatId id = 0;
  Chattype typ = Chattype::Single;
  std::string name;
  Blocked blocked = Blocked::Not;
  Params param;
  static Result<Chat> load_from_db(const Context& ctx, ChatId id);
};

// Whether the chat is the chat with oneself (parameter "K"); false without a row.
Result<bool> chat_is_self_talk(const Context& ctx, ChatId id);

// A new Message-ID: a random version-4 UUID followed by "@localhost".
std::string create_outgoing_rfc724_mid();

// The Unicode lower case of a non-ASCII text when it differs; none otherwise.
std::optional<std::string> normalize_text(std::string_view text);
// Texts of 506 characters and more are cut near 500 at a word boundary, then "[...]".
std::string truncate_quote(std::string_view text);

// Sends a prepared message into the chat (first version: stores it as an outgoing row and
// queues no network job).
Result<MsgId> send_msg(const Context& ctx, ChatId chat_id, Message& msg);

}  // namespace avelin
