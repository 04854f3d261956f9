/*
 * Parses, builds and checks version 4 signature packets. Making and checking hash the same
 * sequence: the signed data first, then the signature's own fields from hash_signature_trailer,
 * and the digest goes to the key's sign_digest or verify_digest. The functions ending in _hashed
 * take a hasher that has already seen the data, which lets a caller hash while streaming; their
 * counterparts create the hasher and fill it through a callback.
 */
#include "pgp/signature.hpp"

#include <fmt/format.h>

#include "pgp/crypto.hpp"

namespace avelin::pgp {

namespace {

Result<std::vector<Subpacket>> parse_subpackets(ByteView area) {
  std::vector<Subpacket> out;
  Reader r(area);
  while (!r.empty()) {
    // A subpacket can be as small as two bytes, so without a bound a full 65535-byte area could
    // yield over 30000 entries.
    if (out.size() > 4096) return malformed("too many signature subpackets");
    AV_TRY(uint8_t l0, r.u8());
    size_t len;
    if (l0 < 192) {
      len = l0;
    } else if (l0 < 255) {
      AV_TRY(uint8_t l1, r.u8());
      len = ((size_t{l0} - 192) << 8) + l1 + 192;
    } else {
      AV_TRY(uint32_t l, r.u32());
      len = l;
    }
    // The length includes the type byte, so zero leaves no type. The check also makes body[0]
    // below valid.
    if (len == 0) return malformed("empty signature subpacket");
    AV_TRY(ByteView body, r.take(len));
    Subpacket sp;
    sp.critical = body[0] & 0x80;
    sp.type = body[0] & 0x7F;
    sp.data.assign(body.begin() + 1, body.end());
    out.push_back(std::move(sp));
  }
  return out;
}

void write_subpackets(Bytes& out, const std::vector<Subpacket>& sps) {
  for (const auto& sp : sps) {
    write_length(out, sp.data.size() + 1);
    out.push_back(static_cast<uint8_t>(sp.type | (sp.critical ? 0x80 : 0)));
    put_bytes(out, sp.data);
  }
}

// Needs at least four bytes; the callers check the size first.
uint32_t be32(ByteView d) {
  return uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
}

}  // namespace

Subpacket subpacket(SubpacketType t, Bytes data, bool critical) {
  return Subpacket{static_cast<uint8_t>(t), critical, std::move(data)};
}
Subpacket u32_subpacket(SubpacketType t, uint32_t v, bool critical) {
  Bytes d;
  put_u32(d, v);
  return subpacket(t, std::move(d), critical);
}

Result<Signature> Signature::parse(ByteView body) {
  Signature s;
  // serialize() returns this copy, so a parsed signature is written back byte for byte.
  s.raw.assign(body.begin(), body.end());
  Reader r(body);
  AV_TRY(s.version, r.u8());
  // The layout of everything after the version byte depends on it, so other versions stop here.
  if (s.version == 6) return unsupported("version 6 signatures are not supported");
  if (s.version != 4)
    return unsupported(fmt::format("unsupported signature version {}", s.version));
  AV_TRY(uint8_t type, r.u8());
  AV_TRY(uint8_t pk, r.u8());
  AV_TRY(uint8_t h, r.u8());
  s.type = static_cast<SigType>(type);
  s.pk_algo = static_cast<PkAlgo>(pk);
  s.hash_algo = static_cast<HashAlgo>(h);
  AV_TRY(uint16_t hlen, r.u16());
  AV_TRY(ByteView harea, r.take(hlen));
  // The digest covers these exact bytes. Encoding the parsed subpackets again could pick another
  // length form and break the signature.
  s.hashed_area.assign(harea.begin(), harea.end());
  AV_TRY(s.hashed, parse_subpackets(harea));
  AV_TRY(uint16_t ulen, r.u16());
  AV_TRY(ByteView uarea, r.take(ulen));
  s.unhashed_area.assign(uarea.begin(), uarea.end());
  AV_TRY(s.unhashed, parse_subpackets(uarea));
  AV_TRY(ByteView left, r.take(2));
  s.left16[0] = left[0];
  s.left16[1] = left[1];
  switch (s.pk_algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaSign:
    case PkAlgo::RsaEncrypt: {
      AV_TRY(ByteView m, r.mpi());
      s.mpis.emplace_back(m.begin(), m.end());
      break;
    }
    case PkAlgo::Dsa:
    case PkAlgo::Ecdsa:
    case PkAlgo::EdDsaLegacy:
    case PkAlgo::Elgamal:
      for (int i = 0; i < 2; ++i) {
        AV_TRY(ByteView m, r.mpi());
        s.mpis.emplace_back(m.begin(), m.end());
      }
      break;
    case PkAlgo::Ed25519: {
      AV_TRY(ByteView n, r.take(64));
      s.native.assign(n.begin(), n.end());
      break;
    }
    case PkAlgo::Ed448: {
      AV_TRY(ByteView n, r.take(114));
      s.native.assign(n.begin(), n.end());
      break;
    }
    default:
      r.rest();  // unknown algorithm: kept as bytes, never verifies
  }
  return s;
}

Bytes Signature::serialize() const {
  // Set by parse and at the end of make_signature_hashed. From then on, changes to the other
  // fields do not reach the output unless raw is cleared.
  if (!raw.empty()) return raw;
  Bytes out{version, static_cast<uint8_t>(type), static_cast<uint8_t>(pk_algo),
            static_cast<uint8_t>(hash_algo)};
  put_u16(out, static_cast<uint16_t>(hashed_area.size()));
  put_bytes(out, hashed_area);
  put_u16(out, static_cast<uint16_t>(unhashed_area.size()));
  put_bytes(out, unhashed_area);
  out.push_back(left16[0]);
  out.push_back(left16[1]);
  for (const auto& m : mpis)
    put_mpi(out, m);
  put_bytes(out, native);
  return out;
}

// Returns the first match, with the hashed area ahead of the unhashed one, which the signature
// does not protect from changes. The pointer leads into this signature's lists and is valid only
// while they stay unchanged.
const Subpacket* Signature::find(SubpacketType t, bool hashed_only) const {
  for (const auto& sp : hashed)
    if (sp.type == static_cast<uint8_t>(t)) return &sp;
  if (!hashed_only)
    for (const auto& sp : unhashed)
      if (sp.type == static_cast<uint8_t>(t)) return &sp;
  return nullptr;
}

// 0 stands for a missing creation time as well as for one that is not four bytes long.
int64_t Signature::created() const {
  const Subpacket* sp = find(SubpacketType::CreationTime);
  return sp && sp->data.size() == 4 ? be32(sp->data) : 0;
}
// Seconds after the signature's creation, not a point in time. A stored 0 means that it does not
// expire and is reported like a missing subpacket.
std::optional<uint32_t> Signature::expiration() const {
  const Subpacket* sp = find(SubpacketType::SigExpiration);
  if (!sp || sp->data.size() != 4 || be32(sp->data) == 0) return std::nullopt;
  return be32(sp->data);
}
// Counted in seconds from the creation of the key, not of this signature.
std::optional<uint32_t> Signature::key_expiration() const {
  const Subpacket* sp = find(SubpacketType::KeyExpiration);
  if (!sp || sp->data.size() != 4 || be32(sp->data) == 0) return std::nullopt;
  return be32(sp->data);
}
std::optional<uint8_t> Signature::key_flags() const {
  const Subpacket* sp = find(SubpacketType::KeyFlags);
  if (!sp) return std::nullopt;
  // A present but empty subpacket means that no flag is set, which differs from no subpacket at
  // all (nullopt).
  return sp->data.empty() ? uint8_t{0} : sp->data[0];
}
bool Signature::primary_user_id() const {
  const Subpacket* sp = find(SubpacketType::PrimaryUserId);
  return sp && !sp->data.empty() && sp->data[0] != 0;
}
std::optional<uint8_t> Signature::revocation_reason() const {
  const Subpacket* sp = find(SubpacketType::RevocationReason);
  if (!sp || sp->data.empty()) return std::nullopt;
  return sp->data[0];
}
// The data is a key version byte and the fingerprint: 1 + 20 bytes for version 4, 1 + 32 for
// version 6; other shapes are skipped. An issuer from the unhashed area is only a hint for finding
// the key, as the digest does not cover it.
std::vector<Fingerprint> Signature::issuer_fingerprints() const {
  std::vector<Fingerprint> out;
  for (const auto* area : {&hashed, &unhashed})
    for (const auto& sp : *area)
      if (sp.type == static_cast<uint8_t>(SubpacketType::IssuerFingerprint) && sp.data.size() > 1 &&
          ((sp.data[0] == 4 && sp.data.size() == 21) ||
           (sp.data[0] == 6 && sp.data.size() == 33))) {
        Fingerprint f{Bytes(sp.data.begin() + 1, sp.data.end())};
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
      }
  return out;
}
std::vector<KeyId> Signature::issuer_key_ids() const {
  std::vector<KeyId> out;
  for (const auto* area : {&hashed, &unhashed})
    for (const auto& sp : *area)
      if (sp.type == static_cast<uint8_t>(SubpacketType::Issuer) && sp.data.size() == 8) {
        KeyId id;
        for (uint8_t b : sp.data)
          id.value = id.value << 8 | b;
        out.push_back(id);
      }
  // A version 4 key id is the last 8 of the 20 fingerprint bytes, so a signature that names only a
  // fingerprint can still be matched by id. Signatures made here carry both forms, and the
  // duplicate check leaves one id.
  for (const auto& f : issuer_fingerprints())
    if (f.bytes.size() == 20) {
      KeyId id;
      for (size_t i = 12; i < 20; ++i)
        id.value = id.value << 8 | f.bytes[i];
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
  return out;
}
// Narrows down candidate keys and proves nothing. Fingerprints decide alone when there are any,
// key ids come second, and a signature that names no issuer matches every key, so the
// cryptographic check must still follow.
bool Signature::is_issued_by(const KeyMaterial& key) const {
  auto fps = issuer_fingerprints();
  if (!fps.empty()) return std::find(fps.begin(), fps.end(), key.fingerprint) != fps.end();
  auto ids = issuer_key_ids();
  if (!ids.empty()) return std::find(ids.begin(), ids.end(), key.key_id) != ids.end();
  return true;
}
// By the OpenPGP rules, a critical subpacket that the reader does not know makes the signature
// invalid. Unknown types without the critical bit are ignored, and so is the whole unhashed area.
bool Signature::has_unknown_critical() const {
  for (const auto& sp : hashed) {
    if (!sp.critical) continue;
    switch (static_cast<SubpacketType>(sp.type)) {
      case SubpacketType::CreationTime:
      case SubpacketType::SigExpiration:
      case SubpacketType::Exportable:
      case SubpacketType::Revocable:
      case SubpacketType::KeyExpiration:
      case SubpacketType::PreferredSymmetric:
      case SubpacketType::Issuer:
      case SubpacketType::PreferredHash:
      case SubpacketType::PreferredCompression:
      case SubpacketType::KeyServerPrefs:
      case SubpacketType::PrimaryUserId:
      case SubpacketType::KeyFlags:
      case SubpacketType::RevocationReason:
      case SubpacketType::Features:
      case SubpacketType::EmbeddedSignature:
      case SubpacketType::IssuerFingerprint:
      case SubpacketType::PreferredAead:
      case SubpacketType::SignersUserId:
        continue;
      default:
        return true;
    }
  }
  return false;
}
std::optional<Signature> Signature::embedded() const {
  // The unhashed area is searched too: an embedded signature is itself a signature and is checked
  // on its own, so it needs no cover from the outer one. One that does not parse counts as absent.
  const Subpacket* sp = find(SubpacketType::EmbeddedSignature, false);
  if (!sp) return std::nullopt;
  auto s = Signature::parse(sp->data);
  if (!s) return std::nullopt;
  return *s;
}
// A missing subpacket and an empty list both give empty bytes.
Bytes Signature::preferences(SubpacketType t) const {
  const Subpacket* sp = find(t);
  return sp ? sp->data : Bytes{};
}
std::optional<uint8_t> Signature::features() const {
  const Subpacket* sp = find(SubpacketType::Features);
  if (!sp || sp->data.empty()) return std::nullopt;
  return sp->data[0];
}

// Must be the last input before the digest is finished. The final count covers the fields up to
// the end of the hashed area, not the 04 FF after them: with a 29-byte area, n = 4 + 2 + 29 = 35.
void hash_signature_trailer(const Signature& sig, const std::function<void(ByteView)>& feed) {
  Bytes t{sig.version, static_cast<uint8_t>(sig.type), static_cast<uint8_t>(sig.pk_algo),
          static_cast<uint8_t>(sig.hash_algo)};
  put_u16(t, static_cast<uint16_t>(sig.hashed_area.size()));
  put_bytes(t, sig.hashed_area);
  size_t n = t.size();
  t.push_back(0x04);
  t.push_back(0xFF);
  put_u32(t, static_cast<uint32_t>(n));
  feed(t);
}

// 0x99 and a two-byte length go in front of the key body whatever header the key packet had, for
// primary keys and subkeys alike.
void hash_key(const KeyMaterial& key, const std::function<void(ByteView)>& feed) {
  Bytes h{0x99};
  put_u16(h, static_cast<uint16_t>(key.public_body.size()));
  feed(h);
  feed(key.public_body);
}

void hash_user_id(uint8_t tag, ByteView body, const std::function<void(ByteView)>& feed) {
  // Any tag other than UserAttribute is hashed with the user id prefix.
  Bytes h{static_cast<uint8_t>(tag == static_cast<uint8_t>(Tag::UserAttribute) ? 0xD1 : 0xB4)};
  put_u32(h, static_cast<uint32_t>(body.size()));
  feed(h);
  feed(body);
}

// The hasher must use sig.hash_algo and have seen exactly the signed data, without the trailer. A
// result of false means that the signature does not match this key or data.
Result<bool> check_signature_hashed(const Signature& sig, const KeyMaterial& signer,
                                    crypto::Hasher h) {
  // The algorithms must be equal, except that a general RSA key also accepts signatures marked
  // with the sign-only RSA id.
  if (sig.pk_algo != signer.algo &&
      !(signer.algo == PkAlgo::Rsa && (sig.pk_algo == PkAlgo::RsaSign)))
    return false;
  hash_signature_trailer(sig, [&](ByteView b) { h.update(b); });
  Bytes digest = h.finish();
  // A cheap way to reject most mismatches before the public key operation. A wrong digest still
  // passes about once in 65536 times, so only verify_digest decides.
  if (digest[0] != sig.left16[0] || digest[1] != sig.left16[1]) return false;
  return signer.verify_digest(sig.hash_algo, digest, sig.mpis, sig.native);
}

Result<bool> check_signature(
    const Signature& sig, const KeyMaterial& signer,
    const std::function<void(const std::function<void(ByteView)>&)>& feed_data) {
  // Repeats the test of check_signature_hashed ahead of the hashing, so that no data is read for a
  // key that cannot match.
  if (sig.pk_algo != signer.algo &&
      !(signer.algo == PkAlgo::Rsa && (sig.pk_algo == PkAlgo::RsaSign)))
    return false;
  AV_TRY(crypto::Hasher h, crypto::Hasher::make(sig.hash_algo));
  feed_data([&](ByteView b) { h.update(b); });
  return check_signature_hashed(sig, signer, std::move(h));
}

// The hasher must have been made with the algorithm in `hash`, which is only recorded here, and
// must already hold the signed data.
Result<Signature> make_signature_hashed(const KeyMaterial& signer, SigType type, HashAlgo hash,
                                        int64_t created, std::vector<Subpacket> extra_hashed,
                                        crypto::Hasher h) {
  Signature s;
  s.version = 4;
  s.type = type;
  s.pk_algo = signer.algo;
  s.hash_algo = hash;
  // The leading 4 is the key version that issuer_fingerprints expects in front of 20 bytes.
  Bytes fp{4};
  put_bytes(fp, signer.fingerprint.bytes);
  s.hashed.push_back(u32_subpacket(SubpacketType::CreationTime, static_cast<uint32_t>(created)));
  s.hashed.push_back(subpacket(SubpacketType::IssuerFingerprint, fp));
  for (auto& sp : extra_hashed)
    s.hashed.push_back(std::move(sp));
  Bytes id;
  for (int i = 56; i >= 0; i -= 8)
    id.push_back(static_cast<uint8_t>(signer.key_id.value >> i));
  // Left outside the hashed area: the signed fingerprint already identifies the key, and the id
  // only helps to find it.
  s.unhashed.push_back(subpacket(SubpacketType::Issuer, id));
  // Both areas are encoded before the trailer is hashed, because the trailer reads hashed_area. A
  // subpacket added to s.hashed after this would be missing from the bytes that are signed.
  write_subpackets(s.hashed_area, s.hashed);
  write_subpackets(s.unhashed_area, s.unhashed);
  hash_signature_trailer(s, [&](ByteView b) { h.update(b); });
  Bytes digest = h.finish();
  s.left16[0] = digest[0];
  s.left16[1] = digest[1];
  AV_TRY(auto fields, signer.sign_digest(hash, digest));
  s.mpis = std::move(fields.mpis);
  s.native = std::move(fields.native);
  // raw is still empty, so serialize() builds the packet from the fields; the signature values
  // must be in place by now.
  s.raw = s.serialize();
  return s;
}

Result<Signature> make_signature(
    const KeyMaterial& signer, SigType type, HashAlgo hash, int64_t created,
    std::vector<Subpacket> extra_hashed,
    const std::function<void(const std::function<void(ByteView)>&)>& feed_data) {
  AV_TRY(crypto::Hasher h, crypto::Hasher::make(hash));
  // The data goes in before the trailer, in the same order as in check_signature; a callback that
  // feeds other bytes there makes the check fail.
  feed_data([&](ByteView b) { h.update(b); });
  return make_signature_hashed(signer, type, hash, created, std::move(extra_hashed), std::move(h));
}

// CRLF, a lone LF and a lone CR each become one CRLF, so text that is already canonical comes out
// unchanged. "a\nb\rc" becomes "a\r\nb\r\nc", and no line ending is added at the end.
Bytes canonical_text(ByteView d) {
  Bytes out;
  out.reserve(d.size() + d.size() / 32);
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '\r' && i + 1 < d.size() && d[i + 1] == '\n') {
      out.push_back('\r');
      out.push_back('\n');
      // Skips the LF of the pair, which would otherwise count as a second line ending.
      ++i;
    } else if (d[i] == '\n' || d[i] == '\r') {
      out.push_back('\r');
      out.push_back('\n');
    } else {
      out.push_back(d[i]);
    }
  }
  return out;
}

}  // namespace avelin::pgp
