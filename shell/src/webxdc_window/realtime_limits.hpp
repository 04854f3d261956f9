// Bounds on what an app's realtime joins cost: an advertisement is a hidden mail into the
// chat, so a join sends one only for a new subscription and at most once a minute per app.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace avelin::shell {

// The largest text plus file content an app may hand to sendToChat.
inline constexpr size_t kSendToChatMaxBytes = 1024 * 1024;

class RealtimeLimits {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kAdvertisementInterval = std::chrono::minutes(1);
  enum class Join { AlreadyJoined, JoinQuietly, JoinAndAdvertise };

  Join on_join(uint32_t account, uint32_t msg, Clock::time_point now);
  void on_leave(uint32_t account, uint32_t msg);

 private:
  std::mutex mu_;
  std::set<std::pair<uint32_t, uint32_t>> joined_;
  std::map<std::pair<uint32_t, uint32_t>, Clock::time_point> last_advertised_;
};

RealtimeLimits& realtime_limits();

}  // namespace avelin::shell
