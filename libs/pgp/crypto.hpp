// The primitives the engine takes from OpenSSL 3 (EVP interfaces), in OpenPGP terms.
// Internal to the engine: callers use the message and key interfaces.
#pragma once

#include <memory>
#include <optional>

#include "pgp/types.hpp"

namespace avelin::pgp::crypto {

Bytes random_bytes(size_t n);

size_t hash_size(HashAlgo algo);
std::string_view hash_name(HashAlgo algo);

class Hasher {
 public:
  static Result<Hasher> make(HashAlgo algo);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();
  void update(ByteView data);
  void update(uint8_t b) { update(ByteView(&b, 1)); }
  Bytes finish();
  // A second hasher in the same state, to finish one way while this one goes on.
  Result<Hasher> clone() const;

 private:
  Hasher() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Result<Bytes> digest(HashAlgo algo, ByteView data);

// Key and block sizes; 0 for an algorithm the engine does not know.
size_t key_size(SymAlgo algo);
size_t block_size(SymAlgo algo);
// CFB mode over the whole input (OpenPGP's CFB without resynchronisation).
Result<Bytes> cfb(SymAlgo algo, ByteView key, ByteView iv, ByteView data, bool encrypt);

// CFB over a stream: pieces of any size, as if it were one call of cfb().
class CfbStream {
 public:
  static Result<CfbStream> make(SymAlgo algo, ByteView key, ByteView iv, bool encrypt);
  CfbStream(CfbStream&&) noexcept;
  CfbStream& operator=(CfbStream&&) noexcept;
  ~CfbStream();
  // Writes in.size() bytes to out.
  Result<void> update(ByteView in, uint8_t* out);

 private:
  CfbStream() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

size_t aead_nonce_size(AeadAlgo algo);
// Encrypts and appends the 16-byte tag.
Result<Bytes> aead_seal(SymAlgo algo, AeadAlgo mode, ByteView key, ByteView nonce, ByteView ad,
                        ByteView plaintext);
// Checks the tag at the end of `sealed` (IntegrityFailure when it does not match).
Result<Bytes> aead_open(SymAlgo algo, AeadAlgo mode, ByteView key, ByteView nonce, ByteView ad,
                        ByteView sealed);

Result<Bytes> hkdf(HashAlgo algo, ByteView ikm, ByteView salt, ByteView info, size_t len);

// AES key wrap (RFC 3394).
Result<Bytes> key_wrap(SymAlgo algo, ByteView kek, ByteView data);
Result<Bytes> key_unwrap(SymAlgo algo, ByteView kek, ByteView wrapped);

// X25519 / X448 with native little-endian keys.
Result<Bytes> x_public(bool x448, ByteView secret);
Result<Bytes> x_derive(bool x448, ByteView secret, ByteView peer_public);
// An agreement of a fresh ephemeral key with the peer's: the ephemeral public key (native
// for X25519/X448, an uncompressed point for EC) and the shared secret.
struct Agreement {
  Bytes ephemeral_public;
  Bytes shared;
};
Result<Agreement> x_agree_ephemeral(bool x448, ByteView peer_public);
Result<Agreement> ec_agree_ephemeral(std::string_view group, ByteView peer_point);

// Elliptic curves by OpenSSL group name: points in uncompressed SEC1 form.
Result<Bytes> ec_derive(std::string_view group, ByteView secret, ByteView peer_point);
struct EcKeyPair {
  Bytes secret;
  Bytes point;
};
Result<EcKeyPair> ec_generate(std::string_view group);
Result<bool> ecdsa_verify(std::string_view group, ByteView point, ByteView digest, ByteView r,
                          ByteView s);
struct EcSignature {
  Bytes r, s;
};
Result<EcSignature> ecdsa_sign(std::string_view group, ByteView secret, ByteView digest);

// Ed25519 / Ed448 (pure) over a message.
Result<Bytes> ed_public(bool ed448, ByteView seed);
Result<Bytes> ed_sign(bool ed448, ByteView seed, ByteView msg);
Result<bool> ed_verify(bool ed448, ByteView pub, ByteView msg, ByteView sig);

Result<Bytes> rsa_encrypt_pkcs1(ByteView n, ByteView e, ByteView m);
// c^d mod n, left-padded to the modulus length.
Result<Bytes> rsa_decrypt_raw(ByteView n, ByteView e, ByteView d, ByteView c);
Result<bool> rsa_verify(ByteView n, ByteView e, HashAlgo h, ByteView digest, ByteView sig);
Result<Bytes> rsa_sign(ByteView n, ByteView e, ByteView d, HashAlgo h, ByteView digest);
Result<bool> dsa_verify(ByteView p, ByteView q, ByteView g, ByteView y, ByteView digest, ByteView r,
                        ByteView s);

// Constant-time helpers.
bool equal_ct(ByteView a, ByteView b);
// Removes PKCS#1 v1.5 type 2 padding from the raw value in constant time. On bad padding
// returns random bytes of `fallback_len` and sets `ok` false, without a branch on secret
// data before the end.
Bytes pkcs1_unpad_ct(ByteView em, size_t fallback_len, bool& ok);

}  // namespace avelin::pgp::crypto
