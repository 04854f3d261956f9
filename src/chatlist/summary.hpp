// The one-line summary of a message for chat lists, notifications and quotes.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

struct Chat;
struct Contact;

struct SummaryPrefix {
  enum class Kind : uint8_t { Draft, Me, Sender };
  Kind kind = Kind::Me;
  std::string text;
  friend bool operator==(const SummaryPrefix&, const SummaryPrefix&) = default;
};

struct Summary {
  std::optional<SummaryPrefix> prefix;
  std::string text;
  int64_t timestamp = 0;
  MessageState state = MessageState::Undefined;
  std::optional<std::string> thumbnail_path;

  // Never fails: lookups that can fail fall back as the summary rules say.
  static Result<Summary> create(const Context& ctx, const Message& msg, const Chat& chat,
                                const Contact* contact);
  // The chat's reaction line when its last reaction is newer than `msg`; else create().
  static Result<Summary> with_last_reaction(const Context& ctx, const Message& msg,
                                            const Chat& chat, const Contact* contact);
  // The text shortened for a quote: 506 characters and more are cut near 500, then "[...]".
  std::string truncated_text() const;
};

// The summary text of the message by view type, without prefix, forwarding mark or "Reply".
std::string message_summary_text(const Context& ctx, const Message& msg);

}  // namespace avelin
