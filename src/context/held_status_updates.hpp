// Status updates of an app whose message has not arrived yet. A server may deliver an app's
// later mails before the app itself (the app's mail is the large one); dropping those
// updates would lose them for good. They wait here, in memory and bounded, under the
// Message-IDs they answer, until a message with one of those ids is stored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ids/ids.hpp"

namespace avelin {

struct HeldStatusUpdate {
  std::vector<std::string> app_mids;  // the In-Reply-To ids of the update's mail
  ContactId from_id{};
  bool from_own_device = false;
  int64_t timestamp = 0;
  std::string json;
};

class HeldStatusUpdates {
 public:
  static constexpr size_t kMaxBytes = size_t(32) << 20;

  // Keeps `u`, dropping the oldest held updates while more than kMaxBytes are held; answers
  // how many were dropped (an update larger than the bound alone is dropped itself).
  size_t hold(HeldStatusUpdate u) {
    std::lock_guard lock(mu_);
    size_t dropped = 0;
    if (u.json.size() > kMaxBytes) return 1;
    bytes_ += u.json.size();
    held_.push_back(std::move(u));
    while (bytes_ > kMaxBytes) {
      bytes_ -= held_.front().json.size();
      held_.pop_front();
      ++dropped;
    }
    return dropped;
  }

  // The updates held for the message `mid`, in the order their senders made them.
  std::vector<HeldStatusUpdate> take(std::string_view mid) {
    std::vector<HeldStatusUpdate> out;
    std::lock_guard lock(mu_);
    if (held_.empty()) return out;
    for (auto it = held_.begin(); it != held_.end();) {
      if (std::find(it->app_mids.begin(), it->app_mids.end(), mid) != it->app_mids.end()) {
        bytes_ -= it->json.size();
        out.push_back(std::move(*it));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const HeldStatusUpdate& a, const HeldStatusUpdate& b) { return a.timestamp < b.timestamp; });
    return out;
  }

 private:
  std::mutex mu_;
  std::deque<HeldStatusUpdate> held_;
  size_t bytes_ = 0;
};

}  // namespace avelin
