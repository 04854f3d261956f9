// Encryption and signing of outgoing messages around the OpenPGP engine, with the choices
// the system makes: AES-128, SHA-256 signatures inside the encryption, ZLIB when asked,
// version 2 data with OCB and 8 KiB chunks, a salted string-to-key for shared secrets.
// Every result is ASCII armour ending with the armour's end line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "e2ee/key.hpp"

namespace avelin {

struct EncryptOptions {
  bool seipd_v2 = false;              // version 2 data (AEAD) with version 6 session keys
  bool anonymous_recipients = false;  // session key packets without recipient ids
  bool compress = false;              // ZLIB around the signed content
};

// Encrypts to every key's encryption subkey and signs with the own key. Keys without a
// usable encryption subkey are left out; any other failure fails the whole operation.
Result<std::string> encrypt_task_body(const std::vector<PublicKey>& keys,
                                      std::span<const uint8_t> plain, const SecretKey& secret,
                                      EncryptOptions options);

// Encrypts with a shared secret as password (one version 6 symmetric session key packet,
// salted string-to-key with SHA-256) and signs with the own key.
Result<std::string> symmetric_encrypt_task_body(std::span<const uint8_t> plain,
                                                std::string_view shared_secret,
                                                const SecretKey& secret, bool compress);

// An armoured detached signature ("PGP SIGNATURE") over exactly these bytes.
Result<std::string> sign_detached(std::span<const uint8_t> data, const SecretKey& secret);

}  // namespace avelin
