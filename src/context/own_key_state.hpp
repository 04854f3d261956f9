// What a context keeps for its own key: the fingerprint cache (set once, never cleared
// while the context lives) and the lock that lets one key generation run at a time; its
// secret keys decoded lately (public keys are kept once for the whole process, in key.cpp)
// and the keyring that decryption reads for every encrypted mail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/sync.hpp"
#include "pgp/key.hpp"

namespace avelin {

class Context;

// Decoding a stored key and checking its self-signatures costs more than encrypting a
// short mail with it. Equal stored bytes give an equal key, so the decoded key (whose checks
// the key memoises) serves the next mail too. A few entries, the latest used first.
template <class Key, size_t N = 32>
struct DecodedKeys {
  std::vector<std::pair<std::vector<uint8_t>, Key>> entries;
};

struct OwnKeyState {
  std::mutex mu;
  std::optional<std::string> fingerprint;
  async::Mutex generating;
  std::mutex decoded_mu;
  DecodedKeys<pgp::SecretKey> secret_keys;
  // All own secret keys, the current one first, while the stored keys are unchanged. Each
  // change counts up `keyring_generation`, so that a reader that read the store before it
  // does not keep what it read.
  std::optional<std::vector<pgp::SecretKey>> secret_keyring;
  uint64_t keyring_generation = 0;
};

// After the stored own keys changed: the keyring is read again.
void forget_secret_keyring(OwnKeyState& state);

OwnKeyState& own_key_state(const Context& ctx);

}  // namespace avelin
