// The manager over the desktop's notification server (org.freedesktop.Notifications, through
// libnotify). Texts are made safe for the server: control characters leave the summary, and
// the body is escaped where the server reads markup. Pictures go as decoded pixels, never as
// a file the server might read too late. The map of shown notifications sits under a mutex
// held for map work only, and an entry goes when its notification closes or is removed.
//
// libnotify delivers its signals on GLib's default main context (the GTK thread in the
// program); every libnotify call is made there too, but for the first question for the
// server (`create`), which may come from another thread before any other call: the proxy it
// makes there still delivers its signals on the default main context.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "user-notify/interface.hpp"

typedef struct _NotifyNotification NotifyNotification;

namespace avelin::user_notify {

class NotificationManagerLibnotify : public NotificationManager,
                                     public std::enable_shared_from_this<NotificationManagerLibnotify> {
 public:
  // Fails (Platform) when no notification server answers.
  static Expected<std::shared_ptr<NotificationManagerLibnotify>> create(const std::string& app_id,
                                                                        std::optional<std::string> protocol);
  ~NotificationManagerLibnotify() override;

  std::string debug() const override;
  async::Awaitable<Expected<bool>> get_notification_permission_state() override;
  async::Awaitable<Expected<bool>> first_time_ask_for_notification_permission() override;
  Expected<void> register_handler(ResponseHandler handler, std::vector<NotificationCategory> categories) override;
  Expected<void> remove_all_delivered_notifications() override;
  Expected<void> remove_delivered_notifications(std::vector<std::string> ids) override;
  async::Awaitable<Expected<Handles>> get_active_notifications() override;
  async::Awaitable<Expected<std::unique_ptr<NotificationHandle>>> send_notification(
      NotificationBuilder builder) override;

  const std::set<std::string>& server_caps() const { return caps_; }
  size_t shown_count() const;

  // Texts as the server gets them.
  static std::string clean_summary(std::string_view title);
  std::string server_body(std::string_view body) const;

  struct Shown {
    NotifyNotification* notification = nullptr;  // a reference held
    UserInfo user_info;
  };
  // Called from the signal handlers (default main context).
  void on_action(const std::string& id, const std::string& action, const char* activation_token);
  void on_closed(const std::string& id, int reason);

 private:
  NotificationManagerLibnotify(std::string app_id, std::optional<std::string> protocol, std::set<std::string> caps);
  std::string app_id_;
  std::optional<std::string> protocol_;
  std::set<std::string> caps_;
  mutable std::mutex mu_;  // map work only
  std::map<std::string, Shown> shown_;
  std::mutex handler_mu_;
  ResponseHandler handler_;
  std::atomic<bool> handler_set_{false};
};

}  // namespace avelin::user_notify
