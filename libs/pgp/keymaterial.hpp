// The material of one key packet (primary key or subkey): its public fields, optional
// secret fields, fingerprint, and the public-key operations on it.
#pragma once

#include <optional>

#include "pgp/packet.hpp"

namespace avelin::pgp {

enum class Curve {
  None,
  Ed25519Legacy,
  Curve25519Legacy,
  P256,
  P384,
  P521,
  Brainpool256,
  Brainpool384,
  Brainpool512,
  Secp256k1
};

struct KeyMaterial {
  uint8_t version = 4;
  uint32_t created = 0;
  PkAlgo algo = PkAlgo::Rsa;
  Curve curve = Curve::None;
  Bytes oid;
  std::vector<Bytes> mpis;               // RSA n e; DSA p q g y; Elgamal p g y; EC point
  Bytes native;                          // X25519, X448, Ed25519, Ed448 public key
  HashAlgo kdf_hash = HashAlgo::Sha256;  // ECDH key derivation
  SymAlgo kdf_cipher = SymAlgo::Aes128;
  Bytes public_body;  // the public part of the packet body, as read or written

  // Secret part: absent for public keys.
  bool has_secret = false;
  bool secret_protected = false;   // encrypted with a passphrase: not usable here
  std::vector<Bytes> secret_mpis;  // RSA d p q u; DSA/Elgamal x; EC scalar
  Bytes secret_native;
  Bytes secret_body;  // the secret part of the packet body

  Fingerprint fingerprint;
  KeyId key_id;

  // Parses a key packet body (public or secret form). Version 6 keys are parsed far enough
  // to name their fingerprint and refused with Unsupported.
  static Result<KeyMaterial> parse(ByteView body, bool secret);
  Bytes packet_body(bool with_secret) const;
  // The material with its secret part decrypted (string-to-key usage 253, 254 or 255);
  // NoSessionKey for a wrong password. Unprotected material is returned as it is.
  Result<KeyMaterial> unlocked(std::string_view password, bool subkey) const;
  // The inverse: the secret part encrypted with the password (usage 254, AES-256, iterated
  // and salted SHA-256 string-to-key). Material without an open secret part is returned as
  // it is.
  Result<KeyMaterial> locked(std::string_view password) const;

  bool can_encrypt() const;
  bool can_sign() const;
  // The OpenSSL group name of an ECDH or ECDSA curve.
  std::string_view group() const;
  std::string describe() const;  // "EdDSA (Ed25519)" and the like

  // Signature algorithm fields over a digest (and for EdDSA the digest as message).
  Result<bool> verify_digest(HashAlgo h, ByteView digest, const std::vector<Bytes>& sig_mpis,
                             ByteView sig_native) const;
  struct SigFields {
    std::vector<Bytes> mpis;
    Bytes native;
  };
  Result<SigFields> sign_digest(HashAlgo h, ByteView digest) const;
};

std::string_view pk_algo_name(PkAlgo a);
Result<Curve> curve_from_oid(ByteView oid);
Bytes curve_oid(Curve c);

// Builds a fresh v4 key packet body from native material.
KeyMaterial make_ed25519_legacy(uint32_t created, ByteView seed, ByteView pub);
KeyMaterial make_cv25519_ecdh(uint32_t created, ByteView secret_native, ByteView pub);
void finish_material(KeyMaterial& km);  // fills public_body, secret_body and fingerprint

}  // namespace avelin::pgp
