/*
 * Maps the detailed state of an I/O loop to the overall level and to the coloured dot, and
 * announces changes of state. The setters build a DetailedConnectivity and pass it to
 * ConnectivityStore::set, which stores it and then emits the event.
 */
#include "net/connectivity.hpp"

#include "base/error.hpp"
#include "context/context.hpp"

namespace avelin {

std::optional<Connectivity> to_basic(const DetailedConnectivity& state) {
  using K = DetailedConnectivity::Kind;
  // There is no default case, so a compiler that checks enum switches can point out a kind that
  // was added but not mapped.
  switch (state.kind) {
    case K::Error:
    case K::Uninitialized:
      return Connectivity::NotConnected;
    case K::Connecting:
      return Connectivity::Connecting;
    case K::Preparing:
    case K::Working:
    case K::InterruptingIdle:
      return Connectivity::Working;
    case K::Idle:
      return Connectivity::Connected;
    case K::NotConfigured:
      break;
  }
  return std::nullopt;
}

void ConnectivityStore::set(const Context& ctx, DetailedConnectivity v) const {
  // Stored first, and with the cell's mutex released again before the event goes out: whoever
  // reacts by calling get() sees the new state and finds the lock free.
  set_quietly(std::move(v));
  ctx.emit_event(event::ConnectivityChanged{});
}

void set_connectivity_error(const ConnectivityStore& s, const Context& ctx, const Error& e) {
  // Keeps only the outermost message of the error, not the chain of causes beneath it.
  s.set(ctx, DetailedConnectivity::make_error(std::string(e.outermost())));
}
void set_connectivity_on_connect(const ConnectivityStore& s, const Context& ctx) {
  s.set(ctx, {DetailedConnectivity::Kind::Connecting, {}});
}
void set_connectivity_preparing(const ConnectivityStore& s, const Context& ctx) {
  s.set(ctx, {DetailedConnectivity::Kind::Preparing, {}});
}
void set_connectivity_on_work(const ConnectivityStore& s, const Context& ctx) {
  s.set(ctx, {DetailedConnectivity::Kind::Working, {}});
}
void set_connectivity_idle(const ConnectivityStore& s, const Context& ctx) {
  s.set(ctx, {DetailedConnectivity::Kind::Idle, {}});
}

std::string connectivity_dot_html(const DetailedConnectivity& state) {
  using K = DetailedConnectivity::Kind;
  switch (state.kind) {
    case K::Connecting:
      return "<span class=\"yellow dot\"></span>";
    case K::Preparing:
    case K::Working:
    case K::InterruptingIdle:
    case K::Idle:
      return "<span class=\"green dot\"></span>";
    case K::Error:
    case K::Uninitialized:
    case K::NotConfigured:
      break;
  }
  return "<span class=\"red dot\"></span>";
}

}  // namespace avelin
