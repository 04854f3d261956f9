/*
 * Keeps the device token and the heartbeat flag in one heap state behind a mutex. The setters are
 * const because they change that state and not the handle.
 */
#include "context/push_subscriber.hpp"

#include <mutex>

namespace avelin {

// One mutex guards both fields, but each call locks anew, so two reads in a row are not one
// snapshot.
struct PushSubscriber::State {
  mutable std::mutex mu;
  std::optional<std::string> token;
  bool heartbeat = false;
};

PushSubscriber::PushSubscriber() : st_(std::make_shared<State>()) {}
std::optional<std::string> PushSubscriber::device_token() const {
  std::lock_guard l(st_->mu);
  return st_->token;
}
void PushSubscriber::set_device_token(std::optional<std::string> token) const {
  std::lock_guard l(st_->mu);
  st_->token = std::move(token);
}
bool PushSubscriber::heartbeat_subscribed() const {
  std::lock_guard l(st_->mu);
  return st_->heartbeat;
}
void PushSubscriber::set_heartbeat_subscribed(bool on) const {
  std::lock_guard l(st_->mu);
  st_->heartbeat = on;
}

}  // namespace avelin
