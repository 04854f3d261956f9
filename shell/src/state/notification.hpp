// What a desktop notification is about (its payload, carried in its user info), the one
// reply category, and the shell's reactions to what the user does with a notification: a
// click opens the account, chat or message in the main window; a reply typed into a message
// notification is sent into that message's chat, quoting it; a dismissal does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "user-notify/interface.hpp"

namespace avelin::shell {

struct ShellState;

struct NotificationPayload {
  enum Kind { OpenAccount, OpenChat, OpenChatMessage } kind = OpenAccount;
  uint32_t account_id = 0;
  uint32_t chat_id = 0;     // OpenChat, OpenChatMessage
  uint32_t message_id = 0;  // OpenChatMessage
  // {"OpenChat":{"account_id":2,"chat_id":15}}
  std::string to_json() const;
  static Result<NotificationPayload> from_json(std::string_view text);
  // By the ids a notification is shown with (0: none).
  static NotificationPayload of(uint32_t account_id, uint32_t chat_id, uint32_t message_id);
  friend bool operator==(const NotificationPayload&, const NotificationPayload&) = default;
};

inline constexpr const char* kPayloadKey = "NotificationPayload";
inline constexpr const char* kReplyCategory = "org.avelin.KorvelDesktop.message.with.reply.to";
inline constexpr const char* kReplyAction = "org.avelin.KorvelDesktop.message.reply.action";

// The categories registered at start: the reply category with its one text-input action.
std::vector<user_notify::NotificationCategory> notification_categories();

// "Value missing in User Info for key …", or the JSON reader's error.
Result<NotificationPayload> read_payload(const user_notify::UserInfo& info);

// What on_notification_response does, with its failure answered instead of logged.
async::Awaitable<Result<void>> notification_response_outcome(ShellState& state,
                                                             const user_notify::NotificationResponse& response,
                                                             bool untrusted_source);
// Acts on one response; every failure is logged.
async::Awaitable<void> on_notification_response(ShellState& state, user_notify::NotificationResponse response,
                                                bool untrusted_source);
// The handler registered with the manager: one detached task per response.
user_notify::ResponseHandler notification_response_handler(ShellState& state);

// The ids of the notifications of that chat (and the account's own), in the list's order.
std::vector<std::string> chat_notification_ids(const user_notify::Handles& handles, uint32_t account_id,
                                               uint32_t chat_id);

// Asks for permission once and logs the answer.
async::Awaitable<void> ask_notification_permission(std::shared_ptr<user_notify::NotificationManager> manager);

// The process's manager (null before set-up).
std::shared_ptr<user_notify::NotificationManager> notification_manager();
void set_notification_manager(std::shared_ptr<user_notify::NotificationManager> manager);

}  // namespace avelin::shell
