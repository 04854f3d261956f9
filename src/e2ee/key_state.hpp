// What a context keeps for its own key: the fingerprint cache (set once, never cleared
// while the context lives), the parsed secret keys with the rows they came from, and the
// lock that lets one key generation run at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/sync.hpp"
#include "pgp/key.hpp"

namespace avelin {

class Context;

struct OwnKeyState {
  std::mutex mu;
  std::optional<std::string> fingerprint;
  // Reused while the stored rows are byte for byte the same; they die with the context.
  std::vector<std::vector<uint8_t>> secret_rows;
  std::vector<pgp::SecretKey> secret_keys;
  async::Mutex generating;
};

OwnKeyState& own_key_state(const Context& ctx);

}  // namespace avelin
