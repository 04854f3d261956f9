// Summaries of messages for chat lists and quotes (first version: the text of a message
// or its view type; the chat-list subsystem replaces it).
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

struct Chat;
struct Contact;

struct Summary {
  std::optional<std::string> prefix;
  std::string text;
  int64_t timestamp = 0;
  MessageState state = MessageState::Undefined;
  std::optional<std::string> thumbnail_path;

  static Result<Summary> create(const Context& ctx, const Message& msg, const Chat& chat,
                                const Contact* contact);
};

}  // namespace avelin
