// OpenPGP messages: encryption to public keys and to a password, signing inside the
// encryption, compression, decryption with own secret keys and passwords, and detached
// signatures. Everything works on binary packets; `armor()` and `dearmor()` wrap them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pgp/armor.hpp"
#include "pgp/key.hpp"
#include "pgp/stream.hpp"

namespace avelin::pgp {

struct EncryptOptions {
  // Version 2 encrypted data (AEAD) with version 6 session key packets; else version 1
  // data (CFB with modification detection code) with version 3 session key packets.
  bool seipd_v2 = false;
  // Session key packets without the recipients' key ids or fingerprints.
  bool anonymous_recipients = false;
  // ZLIB compression around the (signed) literal data; left out for data from 64 KiB up
  // whose first 64 KiB do not shrink (pictures, archives).
  bool compress = false;
  // Leaves out recipient keys without a usable encryption subkey instead of failing; it
  // still fails when no key is left.
  bool skip_unusable_recipients = false;
  SymAlgo cipher = SymAlgo::Aes128;
  AeadAlgo aead = AeadAlgo::Ocb;
  uint8_t chunk_size_octet = 7;  // chunks of 2^(7+6) = 8192 bytes
  // Signs the content when set: one-pass signature, literal data, signature.
  const SecretKey* signer = nullptr;
  HashAlgo hash = HashAlgo::Sha256;
  int64_t now = 0;  // time of signatures and key checks; 0 means the current time
};

// Encrypts to the first usable encryption subkey of every key. A key without one fails
// the whole operation (NoUsableKey, naming the key) unless `skip_unusable_recipients`.
Result<Bytes> encrypt(ByteView plain, const std::vector<PublicKey>& recipients,
                      const EncryptOptions& options);
// Encrypts to a password: one version 6 symmetric session key packet with a Salted
// string-to-key (SHA-256, 8 random salt bytes) and version 2 data. `seipd_v2` is implied.
Result<Bytes> encrypt_with_password(ByteView plain, std::string_view password,
                                    const EncryptOptions& options);
// Encrypts to a password in the older form that every client reads: one version 4
// symmetric session key packet with an Iterated and Salted string-to-key (SHA-256) whose
// key is the session key, and version 1 data. `seipd_v2` is ignored.
inline constexpr uint8_t kPasswordV4CountOctet = 0xC0;  // 4 MiB hashed
Result<Bytes> encrypt_with_password_v4(ByteView plain, std::string_view password,
                                       const EncryptOptions& options);

// What the session key packets of a message are, without decrypting it.
struct EncryptionInfo {
  bool encrypted = false;
  size_t pkesk_count = 0;
  size_t skesk_count = 0;
  std::vector<uint8_t> skesk_s2k_types;  // string-to-key type of each symmetric packet
};
Result<EncryptionInfo> inspect_message(ByteView message, const Limits& limits = {});

struct DataDigests;

// A decrypted (or plain) message: its literal data and the signatures over it.
struct Message {
  Bytes data;  // empty when the data was streamed to a writer
  std::string filename;
  uint8_t format = 'b';
  uint32_t date = 0;
  bool encrypted = false;
  uint8_t seipd_version = 0;
  bool compressed = false;
  std::vector<Signature> signatures;
  // Hashes of the data taken as it was read, so that signatures verify without it.
  std::shared_ptr<const DataDigests> digests;

  bool is_signed() const { return !signatures.empty(); }
  std::vector<Fingerprint> issuer_fingerprints() const;
  std::vector<KeyId> issuer_key_ids() const;
  // Whether any signature of the message verifies with the key (primary key or a
  // signing subkey) under the key policy at `now`.
  bool verify_with(const PublicKey& key, int64_t now) const;
  // The fingerprints of the keys with a valid signature, in the order of `keys`.
  std::vector<Fingerprint> verify(const std::vector<PublicKey>& keys, int64_t now) const;
};

// Decrypts with the secret keys (session key packets that name one of their encryption
// keys, and anonymous ones with every key) and the passwords, then decompresses and reads
// the literal data and signatures. Refuses data without integrity protection.
Result<Message> decrypt(ByteView message, const std::vector<SecretKey>& keys,
                        const std::vector<std::string>& passwords, const Limits& limits = {});
// Reads a message that is not encrypted (literal, compressed or signed data).
Result<Message> read_message(ByteView message, const Limits& limits = {});

// The same on streams, for messages of any size in bounded memory. The literal data goes
// to `out` as it is decrypted, before the integrity check at the end of the data: when
// decryption fails, what was written must be thrown away. Trying a second key or password
// reads the input again (rewind() and restart()); where the streams cannot, the first
// candidate is the only one. The returned Message has no data; its signatures verify from
// the digests taken on the way.
Result<void> encrypt(Source& in, Writer& out, const std::vector<PublicKey>& recipients,
                     const EncryptOptions& options);
Result<void> encrypt_with_password(Source& in, Writer& out, std::string_view password,
                                   const EncryptOptions& options);
Result<void> encrypt_with_password_v4(Source& in, Writer& out, std::string_view password,
                                      const EncryptOptions& options);
Result<Message> decrypt(Source& in, Writer& out, const std::vector<SecretKey>& keys,
                        const std::vector<std::string>& passwords, const Limits& limits = {});
Result<Message> read_message(Source& in, Writer& out, const Limits& limits = {});

// A detached signature packet over the exact bytes (type 0x00, or 0x01 over the text with
// CRLF line endings).
Result<Bytes> sign_detached(ByteView data, const SecretKey& key, int64_t now,
                            SigType type = SigType::Binary, HashAlgo hash = HashAlgo::Sha256);
// The fingerprints of the keys for which one of the signature packets verifies.
Result<std::vector<Fingerprint>> verify_detached(ByteView data, ByteView signature_packets,
                                                 const std::vector<PublicKey>& keys, int64_t now);

// Armoured input of one kind. Other kinds fail with WrongArmorKind naming the kind found;
// foreign and cleartext-signed formats fail with Unsupported; beyond `limit` TooLarge.
// Messages: "PGP MESSAGE", its multi-part form and "PGP ARMORED FILE".
Result<Bytes> dearmor_message(std::string_view text, size_t limit = Limits{}.max_armored);
Result<Bytes> dearmor_signature(std::string_view text, size_t limit = Limits{}.max_armored);
// One transferable public key from a "PGP PUBLIC KEY BLOCK" or an armoured file.
Result<PublicKey> public_key_from_armor(std::string_view text, size_t limit = Limits{}.max_armored);

// Decompression of one compressed data packet body, bounded by `max_out`.
Result<Bytes> decompress(ByteView body, size_t max_out);
Result<Bytes> compress_zlib(ByteView data);

// String-to-key (RFC 9580 section 3.7): types 0, 1 and 3.
Result<Bytes> s2k_derive(ByteView specifier, std::string_view password, size_t key_len);

}  // namespace avelin::pgp
