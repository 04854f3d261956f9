// Decryption of incoming messages: finding the OpenPGP payload in the forms real mail
// systems produce (two of them mangled by servers), decrypting it with the own secret keys
// or, for broadcast channels, the shared secrets; the signature checks of the decrypted
// message and of detached signatures; and reading an armoured public key.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "e2ee/key.hpp"
#include "mime/parser.hpp"
#include "pgp/message.hpp"

namespace avelin {

// Bound on an armoured payload or key.
inline constexpr size_t kMaxArmoredSize = size_t{1} << 30;

// The payload node of a well-formed PGP/MIME message: the second of exactly two subparts
// of a multipart/encrypted, typed application/pgp-encrypted and application/octet-stream.
const mime::Part* find_encrypted_part(const mime::Part& part);

// Whether the mail carries a recognised encrypted payload (what `decrypt_message_part`
// would try to decrypt).
bool has_encrypted_payload(const mime::Part& mail);
// None when the mail carries no recognised encrypted payload; otherwise the decrypted
// (and decompressed) message, or the error. Shared secrets are offered only to messages
// with exactly one session key packet, symmetric, with a salted string-to-key.
// `limits` bound the decrypted and decompressed output.
Result<std::optional<pgp::Message>> decrypt_message_part(
    const mime::Part& mail, const std::vector<SecretKey>& keyring,
    const std::vector<std::string>& shared_secrets, const pgp::Limits& limits = {});
// The same with the shared secrets read only for a message that may take one (most mail
// is encrypted to keys alone); an error of `shared_secrets` is returned as it is.
using SharedSecrets = std::function<Result<std::vector<std::string>>()>;
Result<std::optional<pgp::Message>> decrypt_message_part_reading_secrets(
    const mime::Part& mail, const std::vector<SecretKey>& keyring,
    const SharedSecrets& shared_secrets, const pgp::Limits& limits = {});
// The same for the armoured text of a payload.
Result<pgp::Message> decrypt_armored(std::string_view armored,
                                     const std::vector<SecretKey>& keyring,
                                     const std::vector<std::string>& shared_secrets,
                                     const pgp::Limits& limits = {});

// Fingerprints of the keys, in `keys`, whose signature over the decrypted message is valid.
std::set<Fingerprint> valid_signature_fingerprints(const pgp::Message& message,
                                                   const std::vector<PublicKey>& keys);
// Fingerprints of the keys with a valid detached signature (armoured "PGP SIGNATURE") over
// exactly `content`. An unreadable signature block gives an empty set.
std::set<Fingerprint> valid_detached_signature_fingerprints(std::span<const uint8_t> content,
                                                            std::string_view signature_armor,
                                                            const std::vector<PublicKey>& keys);
// Upper-case hexadecimal issuer fingerprints named by the message's signatures, in order.
std::vector<std::string> issuer_fingerprints(const pgp::Message& message);

// One public key from a "PGP PUBLIC KEY BLOCK" (or an armoured file); armour headers are
// dropped. Other block kinds fail with "unexpected block type: <kind>".
Result<PublicKey> dearmor_data(std::string_view text);

}  // namespace avelin
