/*
 * Turns the body of a version 4 OpenPGP key packet into a KeyMaterial and back, and makes and
 * checks signatures with it. Parsing keeps the public and secret byte ranges verbatim beside the
 * decoded fields, since packet_body writes those bytes out again and the fingerprint is hashed
 * over the public ones. Locking and unlocking return a changed copy in which the secret bytes, the
 * decoded secret fields and the secret_protected flag agree. New keys go the other way: their
 * fields are filled first, and finish_material derives bytes, checksum, fingerprint and key ID
 * from them. Signing needs an open secret part, verifying only the public fields.
 */
#include "pgp/keymaterial.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pgp/crypto.hpp"
#include "pgp/message.hpp"

namespace avelin::pgp {

namespace {

struct CurveInfo {
  Curve curve;
  std::initializer_list<uint8_t> oid;
  // Empty for the two 25519 curves, which are handled by calls of their own instead of a named
  // OpenSSL group.
  std::string_view group;
  std::string_view name;
};

// A curve with an enum value but no row here has no OID, group or name and cannot be recognised
// when parsing. The OIDs are distinct, so the order of the rows does not matter.
const CurveInfo kCurves[] = {
    {Curve::Ed25519Legacy, {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01}, "", "Ed25519"},
    {Curve::Curve25519Legacy,
     {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01},
     "",
     "Curve25519"},
    {Curve::P256, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, "prime256v1", "NIST P-256"},
    {Curve::P384, {0x2B, 0x81, 0x04, 0x00, 0x22}, "secp384r1", "NIST P-384"},
    {Curve::P521, {0x2B, 0x81, 0x04, 0x00, 0x23}, "secp521r1", "NIST P-521"},
    {Curve::Brainpool256,
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07},
     "brainpoolP256r1",
     "brainpoolP256r1"},
    {Curve::Brainpool384,
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B},
     "brainpoolP384r1",
     "brainpoolP384r1"},
    {Curve::Brainpool512,
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D},
     "brainpoolP512r1",
     "brainpoolP512r1"},
    {Curve::Secp256k1, {0x2B, 0x81, 0x04, 0x00, 0x0A}, "secp256k1", "secp256k1"},
};

// The pointer goes into the static table and stays valid. Curve::None has no row, so callers must
// be ready for nullptr.
const CurveInfo* info(Curve c) {
  for (const auto& i : kCurves)
    if (i.curve == c) return &i;
  return nullptr;
}

// parse asks only for the four algorithms listed, so the 0 of the default case never becomes a
// read length.
size_t native_public_size(PkAlgo a) {
  switch (a) {
    case PkAlgo::X25519:
      return 32;
    case PkAlgo::X448:
      return 56;
    case PkAlgo::Ed25519:
      return 32;
    case PkAlgo::Ed448:
      return 57;
    default:
      return 0;
  }
}

// An MPI carries no leading zero bytes, while fixed-width values need them back: 31 bytes with n =
// 32 get one zero in front. Input of n bytes or more comes back whole, never cut, so a caller that
// needs exactly n has to check for longer input itself.
Bytes left_pad(ByteView v, size_t n) {
  if (v.size() >= n) return Bytes(v.begin(), v.end());
  Bytes out(n - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Reads the algorithm's secret fields; returns how many bytes they took.
Result<size_t> read_secret_fields(KeyMaterial& k, ByteView data) {
  // Bytes behind the fields are left unread. Both callers pass the checksum or hash along with the
  // fields and find it by the returned count.
  Reader s(data);
  switch (k.algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaEncrypt:
    case PkAlgo::RsaSign:
      // A failure part way leaves the values read so far in k; both callers give k up in that
      // case.
      for (int i = 0; i < 4; ++i) {
        AV_TRY(ByteView m, s.mpi());
        k.secret_mpis.emplace_back(m.begin(), m.end());
      }
      break;
    case PkAlgo::Dsa:
    case PkAlgo::Elgamal:
    case PkAlgo::Ecdh:
    case PkAlgo::Ecdsa:
    case PkAlgo::EdDsaLegacy: {
      AV_TRY(ByteView m, s.mpi());
      k.secret_mpis.emplace_back(m.begin(), m.end());
      break;
    }
    case PkAlgo::X25519:
    case PkAlgo::X448:
    case PkAlgo::Ed25519:
    case PkAlgo::Ed448: {
      // These keys have no length prefix, so the width has to come from the algorithm.
      size_t n = k.algo == PkAlgo::X448 ? 56 : k.algo == PkAlgo::Ed448 ? 57 : 32;
      AV_TRY(ByteView m, s.take(n));
      k.secret_native.assign(m.begin(), m.end());
      break;
    }
    default:
      return unsupported(fmt::format("unsupported secret key algorithm {}", int(k.algo)));
  }
  return s.position();
}

}  // namespace

std::string_view pk_algo_name(PkAlgo a) {
  switch (a) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaEncrypt:
    case PkAlgo::RsaSign:
      return "RSA";
    case PkAlgo::Elgamal:
      return "ElGamal";
    case PkAlgo::Dsa:
      return "DSA";
    case PkAlgo::Ecdh:
      return "ECDH";
    case PkAlgo::Ecdsa:
      return "ECDSA";
    case PkAlgo::EdDsaLegacy:
      return "EdDSA";
    case PkAlgo::X25519:
      return "X25519";
    case PkAlgo::X448:
      return "X448";
    case PkAlgo::Ed25519:
      return "Ed25519";
    case PkAlgo::Ed448:
      return "Ed448";
  }
  // Reached by values cast from an algorithm octet that has no enumerator, since the switch has no
  // default case.
  return "unknown";
}

// Length and bytes must both match, so an OID that is merely a prefix of a known one is refused.
Result<Curve> curve_from_oid(ByteView oid) {
  for (const auto& i : kCurves)
    if (std::equal(oid.begin(), oid.end(), i.oid.begin(), i.oid.end())) return i.curve;
  return unsupported(fmt::format("unsupported curve (OID {})", hex_upper(oid)));
}

Bytes curve_oid(Curve c) {
  const CurveInfo* i = info(c);
  return i ? Bytes(i->oid) : Bytes{};
}

// Empty means that no named group can be used, either because the curve is unknown or because it
// is one of the 25519 curves. Code that supports those has to test for them before it looks at the
// group.
std::string_view KeyMaterial::group() const {
  const CurveInfo* i = info(curve);
  return i ? i->group : std::string_view{};
}

std::string KeyMaterial::describe() const {
  const CurveInfo* i = info(curve);
  // P-256 with ECDH gives "ECDH (NIST P-256)"; an RSA key, having no curve, gives plain "RSA".
  if (i) return fmt::format("{} ({})", pk_algo_name(algo), i->name);
  return std::string(pk_algo_name(algo));
}

// Judges by the algorithm alone. An ECDH key on an unknown curve also answers true here and is
// refused when a session key is encrypted to it.
bool KeyMaterial::can_encrypt() const {
  switch (algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaEncrypt:
    case PkAlgo::Elgamal:
    case PkAlgo::Ecdh:
    case PkAlgo::X25519:
    case PkAlgo::X448:
      return true;
    default:
      return false;
  }
}

bool KeyMaterial::can_sign() const {
  switch (algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaSign:
    case PkAlgo::Dsa:
    case PkAlgo::Ecdsa:
    case PkAlgo::EdDsaLegacy:
    case PkAlgo::Ed25519:
    case PkAlgo::Ed448:
      return true;
    default:
      return false;
  }
}

// The public fields come first because the position where they end fixes both the bytes to
// fingerprint and the start of the secret part.
Result<KeyMaterial> KeyMaterial::parse(ByteView body, bool secret) {
  KeyMaterial k;
  Reader r(body);
  AV_TRY(k.version, r.u8());
  if (k.version != 4 && k.version != 6) {
    return unsupported(fmt::format("unsupported key version {}", k.version));
  }
  AV_TRY(k.created, r.u32());
  AV_TRY(uint8_t algo, r.u8());
  k.algo = static_cast<PkAlgo>(algo);
  if (k.version == 6) {
    // Version 6 states the length of its algorithm fields, so the end of the public part is found
    // without understanding them.
    AV_TRY(uint32_t len, r.u32());
    AV_TRY(ByteView fields, r.take(len));
    (void)fields;
    // Counted from the version octet: 1 + 4 + 1 + 4 + len, so 42 for a 32-byte key.
    size_t pub_len = r.position();
    Bytes fp_in{0x9B};
    put_u32(fp_in, static_cast<uint32_t>(pub_len));
    put_bytes(fp_in, body.first(pub_len));
    AV_TRY(Bytes fp, crypto::digest(HashAlgo::Sha256, fp_in));
    return unsupported(
        fmt::format("version 6 keys are not supported (fingerprint {})", hex_upper(fp)));
  }
  // The number of values read for each algorithm is a promise to the signing and encryption code,
  // which indexes mpis without checking its size.
  switch (k.algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaEncrypt:
    case PkAlgo::RsaSign:
      for (int i = 0; i < 2; ++i) {
        AV_TRY(ByteView m, r.mpi());
        k.mpis.emplace_back(m.begin(), m.end());
      }
      break;
    case PkAlgo::Dsa:
      for (int i = 0; i < 4; ++i) {
        AV_TRY(ByteView m, r.mpi());
        k.mpis.emplace_back(m.begin(), m.end());
      }
      break;
    case PkAlgo::Elgamal:
      for (int i = 0; i < 3; ++i) {
        AV_TRY(ByteView m, r.mpi());
        k.mpis.emplace_back(m.begin(), m.end());
      }
      break;
    case PkAlgo::Ecdh:
    case PkAlgo::Ecdsa:
    case PkAlgo::EdDsaLegacy: {
      AV_TRY(uint8_t oid_len, r.u8());
      // OpenPGP reserves the lengths 0 and 0xFF for extensions, so neither can introduce an OID.
      if (oid_len == 0 || oid_len == 0xFF) return malformed("invalid curve OID length");
      AV_TRY(ByteView oid, r.take(oid_len));
      k.oid.assign(oid.begin(), oid.end());
      AV_TRY(ByteView point, r.mpi());
      k.mpis.emplace_back(point.begin(), point.end());
      if (k.algo == PkAlgo::Ecdh) {
        AV_TRY(uint8_t n, r.u8());
        AV_TRY(ByteView kdf, r.take(n));
        // The length test has to come first, as it guards the reads of kdf[0] to kdf[2].
        if (n < 3 || kdf[0] != 1) return unsupported("unsupported ECDH key derivation parameters");
        k.kdf_hash = static_cast<HashAlgo>(kdf[1]);
        k.kdf_cipher = static_cast<SymAlgo>(kdf[2]);
      }
      auto c = curve_from_oid(k.oid);
      k.curve = c ? *c : Curve::None;  // unknown curves are kept but not usable
      break;
    }
    case PkAlgo::X25519:
    case PkAlgo::X448:
    case PkAlgo::Ed25519:
    case PkAlgo::Ed448: {
      AV_TRY(ByteView n, r.take(native_public_size(k.algo)));
      k.native.assign(n.begin(), n.end());
      break;
    }
    default:
      // Unknown algorithms: the key is kept as bytes (it may be a peer's subkey we never use).
      r.rest();
      // With everything consumed, the whole body counts as public: it is all fingerprinted and
      // nothing is left to be called trailing data.
      break;
  }
  size_t pub_len = r.position();
  k.public_body.assign(body.begin(), body.begin() + static_cast<long>(pub_len));
  {
    // The version 4 fingerprint is SHA-1 over 0x99, a two-byte length and the public body.
    // finish_material computes it the same way, and the two must stay in step.
    Bytes fp_in{0x99};
    put_u16(fp_in, static_cast<uint16_t>(pub_len));
    put_bytes(fp_in, k.public_body);
    AV_TRY(Bytes fp, crypto::digest(HashAlgo::Sha1, fp_in));
    k.fingerprint.bytes = fp;
    // The key ID is the last 8 of the 20 fingerprint bytes, most significant first.
    for (size_t i = 12; i < 20; ++i)
      k.key_id.value = k.key_id.value << 8 | fp[i];
  }
  if (!secret) {
    if (!r.empty()) return malformed("trailing data in a public key packet");
    return k;
  }
  k.has_secret = true;
  // Kept verbatim with its usage octet, so that a protected key can be written out again without
  // its password.
  ByteView sec = r.rest();
  k.secret_body.assign(sec.begin(), sec.end());
  Reader s(sec);
  AV_TRY(uint8_t usage, s.u8());
  // Whether this kind of protection can be opened is decided later, in unlocked; a key with an
  // unsupported one still parses.
  if (usage != 0) {
    k.secret_protected = true;
    return k;
  }
  AV_TRY(size_t used, read_secret_fields(k, sec.subspan(s.position())));
  // `used` counts from behind the usage octet, where s stands at 1, so the checksum begins at 1 +
  // used.
  Reader c(sec.subspan(s.position() + used));
  ByteView fields = sec.subspan(s.position(), used);
  AV_TRY(uint16_t sum, c.u16());
  // The sum runs over the encoded fields, MPI length headers included, modulo 65536: the bytes FF
  // FF 03 give 0x0201.
  uint16_t want = 0;
  for (uint8_t b : fields)
    want = static_cast<uint16_t>(want + b);
  if (sum != want) return malformed("secret key checksum mismatch");
  if (!c.empty()) return malformed("trailing data in a secret key packet");
  return k;
}

Result<KeyMaterial> KeyMaterial::unlocked(std::string_view password, bool subkey) const {
  if (!has_secret || !secret_protected) return *this;
  Reader r(secret_body);
  AV_TRY(uint8_t usage, r.u8());
  // In the legacy form the usage octet is itself the cipher number, so any other non-zero value
  // lands here.
  if (usage != 253 && usage != 254 && usage != 255)
    return unsupported("secret keys protected in the legacy form are not supported");
  AV_TRY(uint8_t cipher, r.u8());
  SymAlgo algo = static_cast<SymAlgo>(cipher);
  // A block size of 0 marks an unknown cipher. For usages 254 and 255 the size is also the length
  // of the IV.
  size_t bs = crypto::block_size(algo);
  if (!bs) return unsupported(fmt::format("unsupported cipher {}", cipher));
  AeadAlgo aead = AeadAlgo::Ocb;
  if (usage == 253) {
    AV_TRY(uint8_t a, r.u8());
    aead = static_cast<AeadAlgo>(a);
    if (!crypto::aead_nonce_size(aead))
      return unsupported(fmt::format("unsupported AEAD algorithm {}", a));
  }
  // Looks at the specifier without consuming it, because r.take below reads it again from its type
  // octet.
  ByteView rest = ByteView(secret_body).subspan(r.position());
  if (rest.empty()) return malformed("missing string-to-key specifier");
  // The result is still marked secret_protected, so sign_digest goes on refusing it.
  if (rest[0] == 101) return *this;  // GnuPG's stub without secret material stays as it is
  // Type and hash octet make 2, eight salt bytes make 10, the count octet makes 11.
  size_t s2k_len = rest[0] == 0 ? 2 : rest[0] == 1 ? 10 : rest[0] == 3 ? 11 : 0;
  if (!s2k_len)
    return unsupported(fmt::format("unsupported string-to-key type {} of a secret key", rest[0]));
  AV_TRY(ByteView specifier, r.take(s2k_len));
  AV_TRY(ByteView iv, r.take(usage == 253 ? crypto::aead_nonce_size(aead) : bs));
  ByteView enc = r.rest();
  AV_TRY(Bytes key, s2k_derive(specifier, password, crypto::key_size(algo)));
  Bytes plain;
  if (usage == 253) {
    // The key encryption key comes from HKDF over the derived key; the public key fields
    // are authenticated with the secret ones.
    uint8_t tag = subkey ? 0xC7 : 0xC5;
    // The subkey argument must match the kind of packet the key came from. The tag goes into both
    // the derived key and the authenticated data, so the wrong one looks just like a wrong
    // password.
    Bytes info{tag, version, cipher, static_cast<uint8_t>(aead)};
    AV_TRY(Bytes kek, crypto::hkdf(HashAlgo::Sha256, key, {}, info, crypto::key_size(algo)));
    Bytes ad{tag};
    put_bytes(ad, public_body);
    auto opened = crypto::aead_open(algo, aead, kek, iv, ad, enc);
    if (!opened) {
      // A failed tag is reported like the failed checks of the older usages, so callers see one
      // error for a wrong password; other errors pass through unchanged.
      if (opened.error().is(Errc::IntegrityFailure))
        return fail(Errc::NoSessionKey, "wrong password for the secret key");
      return std::unexpected(std::move(opened.error()));
    }
    plain = std::move(*opened);
  } else {
    AV_TRY(plain, crypto::cfb(algo, key, iv, enc, false));
  }
  KeyMaterial k = *this;
  // read_secret_fields appends to the MPI list, so it has to start empty.
  k.secret_mpis.clear();
  k.secret_native.clear();
  // Not passed on with AV_TRY: CFB decrypts under any password, and the garbage of a wrong one
  // often fails to parse.
  auto used = read_secret_fields(k, plain);
  // Trailing SHA-1, two-byte sum, or nothing. Under usage 254, fields of 34 bytes need a plaintext
  // of exactly 54. The exact match also keeps the reads of the check bytes below in range.
  size_t check = usage == 254 ? 20 : usage == 255 ? 2 : 0;
  if (!used || plain.size() != *used + check)
    return fail(Errc::NoSessionKey, "wrong password for the secret key");
  ByteView fields = ByteView(plain).first(*used);
  bool good;
  if (usage == 253) {
    good = true;  // the AEAD tag has been checked
  } else if (usage == 254) {
    AV_TRY(Bytes sha, crypto::digest(HashAlgo::Sha1, fields));
    good = crypto::equal_ct(sha, ByteView(plain).subspan(*used));
  } else {
    uint16_t want = 0;
    for (uint8_t b : fields)
      want = static_cast<uint16_t>(want + b);
    good = plain[*used] == (want >> 8) && plain[*used + 1] == (want & 0xFF);
  }
  if (!good) return fail(Errc::NoSessionKey, "wrong password for the secret key");
  k.secret_protected = false;
  // Rebuilds the unprotected form, so packet_body now writes an open key and locked can take it
  // again. The public part and the fingerprint stay as they were.
  Bytes body{0};
  put_bytes(body, fields);
  uint16_t sum = 0;
  for (uint8_t b : fields)
    sum = static_cast<uint16_t>(sum + b);
  put_u16(body, sum);
  k.secret_body = std::move(body);
  return k;
}

Result<KeyMaterial> KeyMaterial::locked(std::string_view password) const {
  if (!has_secret || secret_protected) return *this;
  // Unprotected: usage 0, the fields, a two-byte sum.
  if (secret_body.size() < 3 || secret_body[0] != 0) return malformed("unexpected secret key form");
  // Leaves out the usage octet in front and the two sum bytes behind; a body of 37 bytes has 34
  // bytes of fields. The size test above keeps the subtraction from wrapping.
  ByteView fields = ByteView(secret_body).subspan(1, secret_body.size() - 3);
  Bytes specifier{3, static_cast<uint8_t>(HashAlgo::Sha256)};
  put_bytes(specifier, crypto::random_bytes(8));
  // By the formula in s2k_derive: (16 + 15) << (15 + 6) = 31 << 21.
  specifier.push_back(0xFF);  // 65011712 bytes hashed, as GnuPG's default
  const SymAlgo algo = SymAlgo::Aes256;
  AV_TRY(Bytes key, s2k_derive(specifier, password, crypto::key_size(algo)));
  Bytes iv = crypto::random_bytes(crypto::block_size(algo));
  Bytes plain(fields.begin(), fields.end());
  AV_TRY(Bytes sha, crypto::digest(HashAlgo::Sha1, fields));
  // The hash is encrypted together with the fields and takes the place of the old sum; unlocked
  // recognises a wrong password by it.
  put_bytes(plain, sha);
  AV_TRY(Bytes enc, crypto::cfb(algo, key, iv, plain, true));
  KeyMaterial k = *this;
  // Usage, cipher, specifier, IV, ciphertext: the order in which unlocked reads them.
  Bytes body{254, static_cast<uint8_t>(algo)};
  put_bytes(body, specifier);
  put_bytes(body, iv);
  put_bytes(body, enc);
  k.secret_body = std::move(body);
  k.secret_protected = true;
  // The copy must not carry the decoded secrets beside their encrypted form. The object locked was
  // called on still holds them.
  k.secret_mpis.clear();
  k.secret_native.clear();
  return k;
}

Bytes KeyMaterial::packet_body(bool with_secret) const {
  Bytes out = public_body;
  // A protected secret part is written in its protected form.
  if (with_secret && has_secret) put_bytes(out, secret_body);
  return out;
}

// The fields have to be complete before this call, and changing one afterwards requires calling it
// again. The order written here must be the order parse reads.
void finish_material(KeyMaterial& k) {
  Bytes b{4};
  put_u32(b, k.created);
  b.push_back(static_cast<uint8_t>(k.algo));
  if (!k.oid.empty()) {
    b.push_back(static_cast<uint8_t>(k.oid.size()));
    put_bytes(b, k.oid);
  }
  if (!k.native.empty()) put_bytes(b, k.native);
  for (const auto& m : k.mpis)
    put_mpi(b, m);
  if (k.algo == PkAlgo::Ecdh) {
    b.insert(b.end(), {3, 1, static_cast<uint8_t>(k.kdf_hash), static_cast<uint8_t>(k.kdf_cipher)});
  }
  k.public_body = b;
  Bytes fp_in{0x99};
  put_u16(fp_in, static_cast<uint16_t>(b.size()));
  put_bytes(fp_in, b);
  k.fingerprint.bytes = *crypto::digest(HashAlgo::Sha1, fp_in);
  k.key_id.value = 0;
  for (size_t i = 12; i < 20; ++i)
    k.key_id.value = k.key_id.value << 8 | k.fingerprint.bytes[i];
  if (k.has_secret) {
    // Written with usage 0 from the decoded fields, so k must hold open secrets; in protected
    // material those fields are empty.
    Bytes s{0};
    Bytes fields;
    for (const auto& m : k.secret_mpis)
      put_mpi(fields, m);
    put_bytes(fields, k.secret_native);
    uint16_t sum = 0;
    for (uint8_t x : fields)
      sum = static_cast<uint16_t>(sum + x);
    put_bytes(s, fields);
    put_u16(s, sum);
    k.secret_body = s;
  }
}

KeyMaterial make_ed25519_legacy(uint32_t created, ByteView seed, ByteView pub) {
  KeyMaterial k;
  k.created = created;
  k.algo = PkAlgo::EdDsaLegacy;
  k.curve = Curve::Ed25519Legacy;
  k.oid = curve_oid(k.curve);
  // 0x40 marks a point in native form. verify_digest insists on this octet and 33 bytes in all.
  Bytes point{0x40};
  put_bytes(point, pub);
  k.mpis.push_back(point);
  k.has_secret = true;
  k.secret_mpis.emplace_back(seed.begin(), seed.end());
  finish_material(k);
  return k;
}

KeyMaterial make_cv25519_ecdh(uint32_t created, ByteView secret_native, ByteView pub) {
  KeyMaterial k;
  k.created = created;
  k.algo = PkAlgo::Ecdh;
  k.curve = Curve::Curve25519Legacy;
  k.oid = curve_oid(k.curve);
  Bytes point{0x40};
  put_bytes(point, pub);
  k.mpis.push_back(point);
  // Both values become part of the public body and so of the fingerprint.
  k.kdf_hash = HashAlgo::Sha256;
  k.kdf_cipher = SymAlgo::Aes128;
  k.has_secret = true;
  // The legacy form stores the scalar big-endian: the native bytes reversed.
  Bytes rev(secret_native.rbegin(), secret_native.rend());
  // pk_decrypt_fields pads the value to 32 bytes and reverses it back.
  k.secret_mpis.push_back(rev);
  finish_material(k);
  return k;
}

// False means that the signature has the wrong shape or does not match; an error means that this
// key cannot judge it.
Result<bool> KeyMaterial::verify_digest(HashAlgo h, ByteView digest, const std::vector<Bytes>& sig,
                                        ByteView sig_native) const {
  switch (algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaSign:
      if (sig.size() != 1) return false;
      return crypto::rsa_verify(mpis[0], mpis[1], h, digest, sig[0]);
    case PkAlgo::Dsa:
      if (sig.size() != 2) return false;
      return crypto::dsa_verify(mpis[0], mpis[1], mpis[2], mpis[3], digest, sig[0], sig[1]);
    case PkAlgo::Ecdsa:
      if (sig.size() != 2) return false;
      if (group().empty()) return unsupported("unsupported ECDSA curve");
      return crypto::ecdsa_verify(group(), mpis[0], digest, sig[0], sig[1]);
    case PkAlgo::EdDsaLegacy: {
      if (sig.size() != 2) return false;
      if (curve != Curve::Ed25519Legacy) return unsupported("unsupported EdDSA curve");
      if (mpis[0].size() != 33 || mpis[0][0] != 0x40) return malformed("invalid Ed25519 point");
      // Tested before padding, because left_pad would let an overlong half through and shift the
      // other one.
      if (sig[0].size() > 32 || sig[1].size() > 32) return false;
      // Both halves arrive as MPIs and may be short; padded to 32 bytes each they form the 64-byte
      // signature.
      Bytes s = left_pad(sig[0], 32);
      Bytes s2 = left_pad(sig[1], 32);
      s.insert(s.end(), s2.begin(), s2.end());
      return crypto::ed_verify(false, ByteView(mpis[0]).subspan(1), digest, s);
    }
    case PkAlgo::Ed25519:
      if (sig_native.size() != 64) return false;
      return crypto::ed_verify(false, native, digest, sig_native);
    case PkAlgo::Ed448:
      if (sig_native.size() != 114) return false;
      return crypto::ed_verify(true, native, digest, sig_native);
    default:
      return unsupported(fmt::format("{} cannot verify signatures", pk_algo_name(algo)));
  }
}

Result<KeyMaterial::SigFields> KeyMaterial::sign_digest(HashAlgo h, ByteView digest) const {
  if (!has_secret || secret_protected)
    return fail(Errc::NoUsableKey, "secret key material is not available");
  SigFields out;
  switch (algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaSign: {
      AV_TRY(Bytes s, crypto::rsa_sign(mpis[0], mpis[1], secret_mpis[0], h, digest));
      out.mpis.push_back(std::move(s));
      return out;
    }
    case PkAlgo::Ecdsa: {
      AV_TRY(auto s, crypto::ecdsa_sign(group(), secret_mpis[0], digest));
      out.mpis = {s.r, s.s};
      return out;
    }
    case PkAlgo::EdDsaLegacy: {
      if (curve != Curve::Ed25519Legacy) return unsupported("unsupported EdDSA curve");
      AV_TRY(Bytes s, crypto::ed_sign(false, left_pad(secret_mpis[0], 32), digest));
      // The first 32 bytes are R, the rest S, each stored as a value of its own; verify_digest
      // joins them again.
      out.mpis.emplace_back(s.begin(), s.begin() + 32);
      out.mpis.emplace_back(s.begin() + 32, s.end());
      return out;
    }
    case PkAlgo::Ed25519:
    case PkAlgo::Ed448: {
      AV_TRY(out.native, crypto::ed_sign(algo == PkAlgo::Ed448, secret_native, digest));
      return out;
    }
    // DSA ends here too: it has a case for verifying but none for signing.
    default:
      return unsupported(fmt::format("signing with {} is not supported", pk_algo_name(algo)));
  }
}

}  // namespace avelin::pgp
