// The main window's notification commands: show one, withdraw a chat's, withdraw all.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "async/task.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "state/notification.hpp"
#include "user-notify/interface.hpp"

namespace avelin::shell {
namespace {
namespace un = user_notify;
constexpr std::string_view kNotificationsCommandsTarget = "avelin_korvel_lib::notifications";
constexpr std::string_view kPngData = "data:image/png;base64,";

CommandResult failed(std::string text) { return std::unexpected(std::move(text)); }

// The first 30 bytes as `Some("…")`, or None when the text is shorter or byte 30 cuts a character.
std::string head_debug(std::string_view s) {
  if (s.size() < 30) return "None";
  // A byte of the form 10xxxxxx continues a UTF-8 character. If "é" (C3 A9) has its first byte at
  // index 29, s[30] is A9 and the cut would split it. With exactly 30 bytes there is no s[30] to
  // read, hence the size test.
  if (s.size() > 30 && (static_cast<unsigned char>(s[30]) & 0xC0) == 0x80) return "None";
  return "Some(" + un::debug_text(std::string(s.substr(0, 30))) + ")";
}

// Checks every argument before building anything, so a bad one fails the command and no
// notification is sent. The lambda captures nothing and takes env by value, so the coroutine's own
// frame holds what it needs across the co_await.
const TaskCommand show_notification{"show_notification", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  if (env.window_label != "main") co_return failed("not called from main window");
  auto title = env.args.text("title");
  if (!title) co_return failed(title.error());
  auto body = env.args.text("body");
  if (!body) co_return failed(body.error());
  auto icon = env.args.optional_text("icon");
  // Two layers: this tests whether reading the argument failed, while the inner optional, tested
  // further down, says whether an icon was given at all.
  if (!icon) co_return failed(icon.error());
  auto is_avatar = env.args.boolean("iconIsAvatar");
  if (!is_avatar) co_return failed(is_avatar.error());
  auto account = env.args.u32("accountId");
  if (!account) co_return failed(account.error());
  auto message = env.args.u32("messageId");
  if (!message) co_return failed(message.error());
  auto chat = env.args.u32("chatId");
  if (!chat) co_return failed(chat.error());

  auto payload = NotificationPayload::of(*account, *chat, *message);
  un::NotificationBuilder b;
  b.title = *title;
  b.body = *body;
  b.user_info = un::UserInfo{{kPayloadKey, payload.to_json()}};
  // Account and chat together, since the chat id alone does not name the account: account 3 and
  // chat 42 give "3-42".
  b.thread_id = std::to_string(*account) + "-" + std::to_string(*chat);
  // The kind is settled by NotificationPayload::of from the three ids; a payload of another kind
  // goes out without the reply category.
  if (payload.kind == NotificationPayload::OpenChatMessage) b.category_id = kReplyCategory;
  if (*icon) {
    const std::string& text = **icon;
    if (text.starts_with("data:")) {
      plog::write(plog::Level::Error, kNotificationsCommandsTarget, "todo webxdc icon: " + head_debug(text));
      if (text.starts_with(kPngData)) {
        // Shown from memory: a file would be gone before the server reads it.
        auto bytes = base64::decode(std::string_view(text).substr(kPngData.size()));
        // A picture that cannot be used is only logged, and the notification is still sent without
        // it.
        if (bytes)
          b.image_data = std::vector<uint8_t>(bytes->begin(), bytes->end());
        else
          plog::write(plog::Level::Error, kNotificationsCommandsTarget, "failed to decode webxdc icon: not base64");
      } else {
        plog::write(plog::Level::Error, kNotificationsCommandsTarget,
                    "webxdc icon format not supported yet (only supports png at the time): " + head_debug(text));
      }
    } else if (*is_avatar) {
      // Text that is not a data URL is passed on as it came; iconIsAvatar matters only here and
      // chooses between a round icon and a plain image.
      b.icon = text;
      b.icon_round_crop = true;
    } else {
      b.image = text;
    }
  }
  auto manager = notification_manager();
  if (!manager) co_return failed("notification manager is not set up");
  auto sent = co_await manager->send_notification(std::move(b));
  if (!sent) co_return failed(sent.error().text());
  co_return boost::json::value(nullptr);
}};

// Works from what the notification system reports as still shown, not from a list kept here, and
// picks out the ids that belong to this account and chat.
const TaskCommand clear_notifications{"clear_notifications", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  if (env.window_label != "main") co_return failed("not called from main window");
  auto account = env.args.u32("accountId");
  if (!account) co_return failed(account.error());
  auto chat = env.args.u32("chatId");
  if (!chat) co_return failed(chat.error());
  auto manager = notification_manager();
  if (!manager) co_return failed("notification manager is not set up");
  auto active = co_await manager->get_active_notifications();
  if (!active) co_return failed(active.error().text());
  auto ids = chat_notification_ids(*active, *account, *chat);
  // The ids must be worked out before this line, as the list is empty after it.
  active->clear();
  auto removed = manager->remove_delivered_notifications(std::move(ids));
  if (!removed) co_return failed(removed.error().text());
  co_return boost::json::value(nullptr);
}};

// More lenient than the other two commands: a missing manager is passed over and a failed removal
// is only logged, so the main window gets null either way.
const TaskCommand clear_all_notifications{"clear_all_notifications",
                                          [](CommandEnv env) -> async::Awaitable<CommandResult> {
  if (env.window_label != "main") co_return failed("not called from main window");
  if (auto manager = notification_manager()) {
    auto r = manager->remove_all_delivered_notifications();
    if (!r) plog::write(plog::Level::Error, kNotificationsCommandsTarget, "remove_all_delivered_notifications failed: " + r.error().text());
  }
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
