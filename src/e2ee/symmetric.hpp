// Encryption to a passphrase alone, in the form every OpenPGP client reads: how the own key
// travels to another client in a setup message.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin {

// An ASCII-armoured message ("-----BEGIN PGP MESSAGE-----") that only the passphrase opens:
// a version 4 symmetric key packet (iterated and salted string-to-key, SHA-256) and version 1
// integrity-protected data in AES-128, not signed. Runs on the blocking pool.
async::Task<std::string> symm_encrypt(std::string passphrase, std::vector<uint8_t> plain);
// The data of the first armoured message found in `text` (any text around it is skipped);
// "dearmor failed to retrieve armor type" when there is none. Runs on the blocking pool.
async::Task<std::vector<uint8_t>> symm_decrypt(std::string passphrase, std::string text);

Result<std::string> symm_encrypt_body(std::string_view passphrase, std::span<const uint8_t> plain);
Result<std::vector<uint8_t>> symm_decrypt_body(std::string_view passphrase, std::string_view text);

}  // namespace avelin
