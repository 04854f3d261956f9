// The account's own OpenPGP keys: the key pair store in `keypairs` (the current pair named
// by the configuration row `key_id`), fingerprints, the encoding helpers, and generation of
// the first pair on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "pgp/key.hpp"

namespace avelin {

class Context;
namespace contact_tools {
struct EmailAddress;
}
using contact_tools::EmailAddress;

using PublicKey = pgp::PublicKey;
using SecretKey = pgp::SecretKey;

// A key's OpenPGP fingerprint (20 bytes for version 4 keys). Its text form, used in the
// database and in every comparison, is upper-case hexadecimal without separators.
struct Fingerprint {
  std::vector<uint8_t> bytes;

  std::string hex() const;
  // Reads hexadecimal text; letter case, spaces and colons between digits are accepted.
  static Result<Fingerprint> from_hex(std::string_view text);
  auto operator<=>(const Fingerprint&) const = default;
};

// The own key pair; the public key is the public part of the secret key.
struct KeyPair {
  PublicKey public_key;
  SecretKey secret;
};

Fingerprint key_fingerprint(const PublicKey& key);
Fingerprint key_fingerprint(const SecretKey& key);
// The binary transferable-key form kept in the database.
std::vector<uint8_t> key_to_bytes(const PublicKey& key);
std::vector<uint8_t> key_to_bytes(const SecretKey& key);
// Public keys decoded lately are served again for the same bytes (their self-signature
// checks then are not repeated), for the whole process.
Result<PublicKey> public_key_from_bytes(std::span<const uint8_t> bytes);
Result<SecretKey> secret_key_from_bytes(std::span<const uint8_t> bytes);
// The same for the context's own secret keys, kept by the context.
Result<SecretKey> decoded_secret_key(const Context& ctx, std::span<const uint8_t> bytes);

// --- the own key pair store ----------------------------------------------------------------

// The current public key, or none when `key_id` is missing or names no row.
Result<std::optional<PublicKey>> self_public_key_opt(const Context& ctx);
// The current public / secret key; a pair is generated first when there is none.
async::Task<PublicKey> self_public_key(Context& ctx);
async::Task<SecretKey> self_secret_key(Context& ctx);
// Both halves of the current pair in one read, generated first when there is none.
async::Task<KeyPair> self_keypair(Context& ctx);
// The same without generating: none when there is no current pair.
Result<std::optional<KeyPair>> self_keypair_opt(const Context& ctx);
// All own keys, the current one first. Rows that do not decode are skipped with a warning.
Result<std::vector<PublicKey>> self_public_keyring(const Context& ctx);
Result<std::vector<SecretKey>> self_secret_keyring(const Context& ctx);
// The own fingerprint in text form, cached in the context once known; the first form
// generates a pair when there is none, the second reports none.
async::Task<std::string> self_fingerprint(Context& ctx);
Result<std::optional<std::string>> self_fingerprint_opt(const Context& ctx);
// Stores the pair and makes it the current one; fails while a current pair exists.
Result<void> save_self_keypair(Context& ctx, const KeyPair& pair);
async::Task<void> ensure_self_key_exists(Context& ctx);
// Decodes stored public keys; entries that do not decode are skipped with a warning.
std::vector<PublicKey> collect_public_keys(const Context& ctx,
                                           const std::vector<std::vector<uint8_t>>& blobs);

// --- generation ----------------------------------------------------------------------------

// The current pair, or a new one generated (on the blocking pool) and stored. One
// generation at a time per account; a caller that waited finds the pair stored before it.
async::Task<KeyPair> self_keypair_or_generate(Context& ctx);
// A new self-signed and checked key pair for the address ("<local@domain>" as user id).
Result<KeyPair> build_new_keypair(const EmailAddress& addr, int64_t now);

}  // namespace avelin
