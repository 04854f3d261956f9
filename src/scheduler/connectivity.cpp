/*
 * Turns a loop's connection state into a coloured dot: yellow while connecting, green once logged
 * in, red for errors and for loops not started or not configured.
 */
#include "scheduler/connectivity.hpp"

namespace avelin {

std::string connectivity_dot_html(const DetailedConnectivity& state) {
  using K = DetailedConnectivity::Kind;
  switch (state.kind) {
    case K::Connecting:
      return "<span class=\"yellow dot\"></span>";
    case K::LoggedIn:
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
