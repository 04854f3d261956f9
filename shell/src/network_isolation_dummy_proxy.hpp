// A SOCKS5 proxy address that leads nowhere, for web views that must not reach the network:
// a loopback listener that never accepts, so every connection stalls in the system's queue.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace avelin::shell {

// Binds 127.0.0.1 on a port the system picks; "socks5://127.0.0.1:PORT".
Result<std::pair<int, std::string>> start_dummy_blackhole_proxy();

// Started on the first call, then the same for the whole process; none when starting failed
// (logged once, never tried again).
std::optional<std::string> dummy_blackhole_proxy_url();

}  // namespace avelin::shell
