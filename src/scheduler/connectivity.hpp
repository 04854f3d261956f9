// The connection state of one I/O loop and the coloured dot that the connectivity report
// shows for it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace avelin {

struct DetailedConnectivity {
  enum class Kind {
    Error,          // the last attempt failed; `error` holds why
    Uninitialized,  // not started
    Connecting,
    LoggedIn,  // logged in, work not begun
    Working,
    InterruptingIdle,
    Idle,
    NotConfigured,  // its folder is not configured
  };
  Kind kind = Kind::Uninitialized;
  std::string error;

  static DetailedConnectivity make_error(std::string text) {
    return {Kind::Error, std::move(text)};
  }
  friend bool operator==(const DetailedConnectivity&, const DetailedConnectivity&) = default;
};

// A shared cell with one loop's state; copies share the cell.
class ConnectivityStore {
 public:
  ConnectivityStore() : st_(std::make_shared<State>()) {}
  DetailedConnectivity get() const {
    std::lock_guard l(st_->mu);
    return st_->value;
  }
  void set(DetailedConnectivity v) const {
    std::lock_guard l(st_->mu);
    st_->value = std::move(v);
  }

 private:
  struct State {
    std::mutex mu;
    DetailedConnectivity value;
  };
  std::shared_ptr<State> st_;
};

// "<span class=\"green dot\"></span>" and its yellow and red kin.
std::string connectivity_dot_html(const DetailedConnectivity& state);

}  // namespace avelin
