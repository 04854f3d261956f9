/*
 * Clears the remembered fingerprint, decoded secret keys and secret keyring in turn, never holding
 * the two locks taken here together.
 */
#include "imex/own_key_cache.hpp"

#include <mutex>

#include "context/own_key_state.hpp"

namespace avelin {

void forget_own_keys(const Context& ctx) {
  OwnKeyState& keys = own_key_state(ctx);
  {
    std::lock_guard lock(keys.mu);
    keys.fingerprint.reset();
  }
  {
    std::lock_guard lock(keys.decoded_mu);
    keys.secret_keys.entries.clear();
  }
  forget_secret_keyring(keys);
}

}  // namespace avelin
