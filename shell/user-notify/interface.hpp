// Desktop notifications behind one manager interface: the desktop's notification server
// (libnotify) or, where none answers, an in-memory manager that keeps what it was asked to
// show. Whatever the user does with a notification comes back to the one registered handler
// as a NotificationResponse carrying the user info the notification was shown with.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"

namespace avelin::user_notify {

using UserInfo = std::map<std::string, std::string>;

// The component's errors, kinds in this order. `Platform` carries the notification
// server's own error text.
enum class ErrorKind {
  ChannelRecv,
  TryLock,
  ParseUrlFromPath,
  Platform,
  FailedToParseUserInfo,
  SettingHandler,
  XmlEscape,
  UrlParse,
  Base64Decode,
};

struct Error {
  ErrorKind kind;
  std::string detail;  // the wrapped error's text (empty for kinds without one)
  // The display text ("operation would block", "Failed to parse user info …", …).
  std::string text() const;
  // The kind's name, then the detail in parentheses for kinds that carry one.
  std::string debug() const;
};

template <class T>
using Expected = std::expected<T, Error>;

std::string debug_text(const std::string& s);          // "…" with escapes
std::string debug_user_info(const UserInfo& info);     // {"k": "v", …}

struct NotificationBuilder {
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> body;
  std::optional<std::filesystem::path> image;
  // A picture given as encoded PNG bytes, shown from memory (no file for the server to read).
  std::optional<std::vector<uint8_t>> image_data;
  std::optional<std::filesystem::path> icon;
  bool icon_round_crop = false;
  std::optional<std::string> thread_id;
  std::optional<std::string> category_id;
  std::optional<UserInfo> user_info;

  NotificationBuilder&& set_title(std::string v) && { title = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_subtitle(std::string v) && { subtitle = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_body(std::string v) && { body = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_image(std::filesystem::path v) && { image = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_icon(std::filesystem::path v) && { icon = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_icon_round_crop(bool v) && { icon_round_crop = v; return std::move(*this); }
  NotificationBuilder&& set_thread_id(std::string v) && { thread_id = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_category_id(std::string v) && { category_id = std::move(v); return std::move(*this); }
  NotificationBuilder&& set_user_info(UserInfo v) && { user_info = std::move(v); return std::move(*this); }
};

struct NotificationCategoryAction {
  enum Kind { Action, TextInputAction } kind = Action;
  std::string identifier;
  std::string title;
  std::string input_button_title;  // TextInputAction only
  std::string input_placeholder;   // TextInputAction only
  std::string debug() const;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationCategoryAction> actions;
  std::string debug() const;
};
std::string debug_categories(const std::vector<NotificationCategory>& c);

struct NotificationResponseAction {
  enum Kind { Default, Dismiss, Other } kind = Default;
  std::string identifier;  // Other only
  std::string debug() const;  // Default, Dismiss, Other("…")
  friend bool operator==(const NotificationResponseAction&, const NotificationResponseAction&) = default;
};

struct NotificationResponse {
  std::string notification_id;
  NotificationResponseAction action;
  std::optional<std::string> user_text;
  UserInfo user_info;
  // The desktop's token for bringing a window forward after a click, when it sent one.
  std::optional<std::string> activation_token;
  std::string debug() const;
  // For logs: the id and the kind of action only, never typed text or action names.
  std::string log_form() const;
};

// Called once per user action on one of the process's notifications, from any thread.
using ResponseHandler = std::function<void(NotificationResponse)>;

// A shown notification: copies of its id and user info; dropping it changes nothing.
class NotificationHandle {
 public:
  NotificationHandle(std::string record_name, std::string id, UserInfo user_info)
      : record_(std::move(record_name)), id_(std::move(id)), user_info_(std::move(user_info)) {}
  virtual ~NotificationHandle() = default;
  std::string debug() const;
  // Logs and succeeds; the notification stays (removal is the manager's).
  virtual Expected<void> close();
  std::string get_id() const { return id_; }
  const UserInfo& get_user_info() const { return user_info_; }

 private:
  std::string record_;
  std::string id_;
  UserInfo user_info_;
};

using Handles = std::vector<std::unique_ptr<NotificationHandle>>;

class NotificationManager {
 public:
  virtual ~NotificationManager() = default;
  virtual std::string debug() const = 0;
  virtual async::Awaitable<Expected<bool>> get_notification_permission_state() = 0;
  virtual async::Awaitable<Expected<bool>> first_time_ask_for_notification_permission() = 0;
  // Once, before notifications are shown ("register" is a keyword here).
  virtual Expected<void> register_handler(ResponseHandler handler, std::vector<NotificationCategory> categories) = 0;
  virtual Expected<void> remove_all_delivered_notifications() = 0;
  virtual Expected<void> remove_delivered_notifications(std::vector<std::string> ids) = 0;
  virtual async::Awaitable<Expected<Handles>> get_active_notifications() = 0;
  virtual async::Awaitable<Expected<std::unique_ptr<NotificationHandle>>> send_notification(
      NotificationBuilder builder) = 0;
};

// The desktop's notification server when one answers, else the in-memory manager (after
// one error line). Never fails.
std::shared_ptr<NotificationManager> get_notification_manager(const std::string& app_id,
                                                              std::optional<std::string> notification_protocol);
// The same in two steps: the call asks for the server now (D-Bus round trips, which on a
// session without one wait for the bus to fail starting it) on any thread; the function it
// returns gives the manager, and writes the error line, on the thread that takes it.
std::function<std::shared_ptr<NotificationManager>()> connect_notification_manager(
    const std::string& app_id, std::optional<std::string> notification_protocol);

}  // namespace avelin::user_notify
