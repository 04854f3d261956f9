/*
 * Keeps the sent notifications as records in `active_`, guarded by `lock_`, and writes the effect
 * of each operation to the log. Sending appends a record, removal takes records out, and listing
 * builds fresh handles from copies of them. The coroutines wait for the lock, while the plain
 * functions cannot wait and so only try it. `new_uuid_v4` supplies the record ids here and is also
 * called by the libnotify manager.
 */
#include "user-notify/mock.hpp"

#include <boost/asio/awaitable.hpp>
#include <openssl/rand.h>

#include <cstdio>

#include "base/log.hpp"

namespace avelin::user_notify {
namespace {
constexpr std::string_view kMockTarget = "user_notify::platform_impl::mock";

void info(const std::string& text) { plog::write(plog::Level::Info, kMockTarget, text); }

std::string handle_debug(const MockRecord& r) {
  return "NotificationHandleMock { id: " + debug_text(r.id) + ", user_info: " + debug_user_info(r.user_info) + " }";
}
std::string list_debug(const std::vector<MockRecord>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + handle_debug(list[i]);
  return out + "]";
}
}  // namespace

std::string new_uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's random source failing is not worth a lost notification.
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  // The high half of byte 6 becomes the version, so 0xa7 turns into 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become the variant 10, so 0xe5 turns into 0xa5.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 dashes and the terminating null.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string NotificationManagerMock::debug() const {
  // Only tried, so that a debug text never waits; a writer holding the lock gives the `<locked>`
  // text instead.
  auto guard = lock_.try_read();
  if (!guard) return "NotificationManagerMock { active_notifications: RwLock { data: <locked> } }";
  return "NotificationManagerMock { active_notifications: RwLock { data: " + list_debug(active_) + " } }";
}

async::Awaitable<Expected<bool>> NotificationManagerMock::get_notification_permission_state() {
  info("NotificationManagerMock::get_notification_permission_state");
  co_return true;
}

async::Awaitable<Expected<bool>> NotificationManagerMock::first_time_ask_for_notification_permission() {
  info("NotificationManagerMock::first_time_ask_for_notification_permission");
  co_return true;
}

Expected<void> NotificationManagerMock::register_handler(ResponseHandler, std::vector<NotificationCategory> categories) {
  info("NotificationManagerMock::register " + debug_categories(categories));
  return {};
}

Expected<void> NotificationManagerMock::remove_all_delivered_notifications() {
  auto guard = lock_.try_write();
  if (!guard) return std::unexpected(Error{ErrorKind::TryLock, {}});
  std::vector<MockRecord> removed = std::move(active_);
  // A moved-from vector is valid but its content is unspecified; clearing makes the list surely
  // empty.
  active_.clear();
  info("NotificationManagerMock::remove_all_delivered_notifications -> removed the following notifications Drain(" +
       list_debug(removed) + ")");
  return {};
}

Expected<void> NotificationManagerMock::remove_delivered_notifications(std::vector<std::string> ids) {
  auto guard = lock_.try_write();
  if (!guard) return std::unexpected(Error{ErrorKind::TryLock, {}});
  // Splits the list in one pass that keeps the order on both sides: records a, b, c with ids {b,
  // x} leave a, c and log b. The unknown x is ignored.
  std::vector<MockRecord> kept, removed;
  for (auto& r : active_) {
    bool hit = std::find(ids.begin(), ids.end(), r.id) != ids.end();
    (hit ? removed : kept).push_back(std::move(r));
  }
  active_ = std::move(kept);
  info("NotificationManagerMock::remove_delivered_notifications -> removed the following notifications " +
       list_debug(removed));
  return {};
}

async::Awaitable<Expected<Handles>> NotificationManagerMock::get_active_notifications() {
  auto guard = co_await lock_.read();
  info("NotificationManagerMock::get_active_notifications - the active notifications are: " + list_debug(active_));
  Handles out;
  for (const auto& r : active_) out.push_back(std::make_unique<NotificationHandle>("NotificationHandleMock", r.id, r.user_info));
  co_return out;
}

async::Awaitable<Expected<std::unique_ptr<NotificationHandle>>> NotificationManagerMock::send_notification(
    NotificationBuilder builder) {
  // Logged before the write lock is taken: the list shown lacks the new record, and under the lock
  // `debug` could only answer `<locked>`.
  info("show notification " + debug());
  MockRecord r{new_uuid_v4(), builder.user_info ? std::move(*builder.user_info) : UserInfo{}};
  {
    // The lock covers the append alone. A copy goes into the list because the handle below still
    // reads `r`.
    auto guard = co_await lock_.write();
    active_.push_back(r);
  }
  co_return std::make_unique<NotificationHandle>("NotificationHandleMock", r.id, r.user_info);
}

}  // namespace avelin::user_notify
