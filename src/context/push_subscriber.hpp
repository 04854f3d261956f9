#pragma once

#include <memory>
#include <optional>
#include <string>

namespace avelin {

// The push-notification state of the process, shared by all accounts of the manager.
class PushSubscriber {
 public:
  PushSubscriber();
  std::optional<std::string> device_token() const;
  void set_device_token(std::optional<std::string> token) const;
  bool heartbeat_subscribed() const;
  void set_heartbeat_subscribed(bool on) const;
  friend bool operator==(const PushSubscriber& a, const PushSubscriber& b) {
    return a.st_ == b.st_;
  }

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace avelin
