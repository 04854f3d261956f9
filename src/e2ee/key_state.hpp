// What a context keeps for its own key: the fingerprint cache (set once, never cleared
// while the context lives) and the lock that lets one key generation run at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/sync.hpp"

namespace avelin {

class Context;

struct OwnKeyState {
  std::mutex mu;
  std::optional<std::string> fingerprint;
  async::Mutex generating;
};

OwnKeyState& own_key_state(const Context& ctx);

}  // namespace avelin
