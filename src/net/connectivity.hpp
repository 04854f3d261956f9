// The connection state of one I/O loop, the shared cell that holds it, the account's overall
// level that the interface shows as a status indicator, and the coloured dot of the report.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace avelin {

class Context;
class Error;

struct DetailedConnectivity {
  // In this order; the report and the overall level rely on it.
  enum class Kind {
    Error,          // the last attempt failed; `error` holds why
    Uninitialized,  // nothing has happened yet
    Connecting,
    Preparing,  // logged in, the loop prepares its work
    Working,
    InterruptingIdle,  // woken from a wait because the network may have changed
    Idle,
    NotConfigured,  // its folder is not configured
  };
  Kind kind = Kind::Uninitialized;
  std::string error;

  // The status line of a folder in the connectivity report.
  std::string status_text(const Context& ctx) const;

  static DetailedConnectivity make_error(std::string text) {
    return {Kind::Error, std::move(text)};
  }
  friend bool operator==(const DetailedConnectivity&, const DetailedConnectivity&) = default;
};

// The overall level of an account, as a number the interface understands.
enum class Connectivity : uint16_t {
  NotConnected = 1000,
  Connecting = 2000,
  Working = 3000,
  Connected = 4000,
};

// The level one loop's state stands for; none for a loop whose folder is not configured.
std::optional<Connectivity> to_basic(const DetailedConnectivity& state);

// A shared cell with one loop's state; copies share the cell.
class ConnectivityStore {
 public:
  ConnectivityStore() : st_(std::make_shared<State>()) {}
  DetailedConnectivity get() const {
    std::lock_guard l(st_->mu);
    return st_->value;
  }
  // Stores the state and announces it with ConnectivityChanged (also when it is unchanged).
  void set(const Context& ctx, DetailedConnectivity v) const;
  // Stores the state without an event (for the in-place change of a network hint).
  void set_quietly(DetailedConnectivity v) const {
    std::lock_guard l(st_->mu);
    st_->value = std::move(v);
  }
  // Replaces the state with `to` when it is one of the kinds `from` accepts; no event.
  template <class Pred>
  void replace_if(Pred from, DetailedConnectivity to) const {
    std::lock_guard l(st_->mu);
    if (from(st_->value.kind)) st_->value = std::move(to);
  }
  bool same_cell(const ConnectivityStore& o) const { return st_ == o.st_; }

 private:
  struct State {
    std::mutex mu;
    DetailedConnectivity value;
  };
  std::shared_ptr<State> st_;
};

// The setters of the connection code; each announces the change.
void set_connectivity_error(const ConnectivityStore& s, const Context& ctx, const Error& e);
void set_connectivity_on_connect(const ConnectivityStore& s, const Context& ctx);
void set_connectivity_preparing(const ConnectivityStore& s, const Context& ctx);
void set_connectivity_on_work(const ConnectivityStore& s, const Context& ctx);
void set_connectivity_idle(const ConnectivityStore& s, const Context& ctx);

// The status line of outgoing mail in the connectivity report.
std::string smtp_status_text(const DetailedConnectivity& state, const Context& ctx);

// "<span class=\"green dot\"></span>" and its yellow and red kin.
std::string connectivity_dot_html(const DetailedConnectivity& state);

}  // namespace avelin
