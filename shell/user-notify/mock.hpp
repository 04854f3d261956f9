// The in-memory manager: keeps the notifications it is asked to show in a list, logs every
// call, grants permission, and never delivers a response. The removals only try the lock
// and fail with TryLock while another operation holds it.
#pragma once

#include <vector>

#include "async/sync.hpp"
#include "user-notify/interface.hpp"

namespace avelin::user_notify {

struct MockRecord {
  std::string id;
  UserInfo user_info;
};

class NotificationManagerMock : public NotificationManager {
 public:
  std::string debug() const override;
  async::Awaitable<Expected<bool>> get_notification_permission_state() override;
  async::Awaitable<Expected<bool>> first_time_ask_for_notification_permission() override;
  Expected<void> register_handler(ResponseHandler handler, std::vector<NotificationCategory> categories) override;
  Expected<void> remove_all_delivered_notifications() override;
  Expected<void> remove_delivered_notifications(std::vector<std::string> ids) override;
  async::Awaitable<Expected<Handles>> get_active_notifications() override;
  async::Awaitable<Expected<std::unique_ptr<NotificationHandle>>> send_notification(
      NotificationBuilder builder) override;

  // For tests: the lock, to hold it while a removal is tried.
  async::RwLock& lock() { return lock_; }

 private:
  mutable async::RwLock lock_;
  std::vector<MockRecord> active_;  // under lock_, oldest first
};

// A random version-4 UUID in its 36-character lower-case form.
std::string new_uuid_v4();

}  // namespace avelin::user_notify
