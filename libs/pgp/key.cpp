/*
 * Turns OpenPGP key data into a Cert, judges from its self-signatures what the key may do at a
 * given time, and builds, locks and writes keys. Parsing hangs signatures on the component they
 * follow without checking them; primary_validity and subkey_validity check them on demand and fold
 * them into a KeyValidity, which the key selection methods read. PublicKey and SecretKey share an
 * immutable Cert, so a change such as unlocking is made on a copy that goes into a new object.
 * Each stored packet must match its parsed key material, because serialize mostly writes the
 * stored packets.
 */
#include "pgp/key.hpp"

#include <fmt/format.h>

#include <ctime>

#include "pgp/crypto.hpp"

namespace avelin::pgp {

namespace {

constexpr int64_t kSha1Cutoff = 1672531200;  // 2023-01-01T00:00:00Z
// In seconds, and it widens only the future side: with now at 1000, a signature created at 1300
// still counts and one at 1301 does not.
constexpr int64_t kClockSkew = 300;

using Feed = std::function<void(ByteView)>;
using FeedData = std::function<void(const Feed&)>;

// The signature types for which hash_acceptable still takes an old SHA-1 signature. A type missing
// here, such as one over a document, is refused with SHA-1 whatever its date.
bool is_key_sig_type(SigType t) {
  switch (t) {
    case SigType::GenericCert:
    case SigType::PersonaCert:
    case SigType::CasualCert:
    case SigType::PositiveCert:
    case SigType::SubkeyBinding:
    case SigType::PrimaryKeyBinding:
    case SigType::DirectKey:
    case SigType::KeyRevocation:
    case SigType::SubkeyRevocation:
    case SigType::CertRevocation:
      return true;
    default:
      return false;
  }
}

bool is_certification(SigType t) {
  return t == SigType::GenericCert || t == SigType::PersonaCert || t == SigType::CasualCert ||
         t == SigType::PositiveCert;
}

// A revocation that gives no reason is hard, as is one with a reason not listed here.
bool soft_reason(std::optional<uint8_t> r) {
  return r && (*r == 1 || *r == 3 || *r == 32);
}

Packet make_packet(Tag tag, Bytes body) {
  Packet p;
  p.tag = static_cast<uint8_t>(tag);
  p.body = std::move(body);
  return p;
}

// Holds the serialized packet and the parsed signature together, as parse would leave them, so
// that a new signature can be both written out and judged.
ComponentPacket sig_packet(const Signature& s) {
  ComponentPacket c;
  c.packet = make_packet(Tag::Signature, s.serialize());
  c.sig = s;
  return c;
}

// The returned function keeps references, not copies: the key material, and for uid_data the
// packet, must stay in place until the last signature check that uses it.
FeedData key_data(const KeyMaterial& primary) {
  return [&primary](const Feed& f) { hash_key(primary, f); };
}
FeedData uid_data(const KeyMaterial& primary, const Packet& uid) {
  return [&primary, &uid](const Feed& f) {
    hash_key(primary, f);
    hash_user_id(uid.tag, uid.body, f);
  };
}
FeedData sub_data(const KeyMaterial& primary, const KeyMaterial& sub) {
  return [&primary, &sub](const Feed& f) {
    hash_key(primary, f);
    hash_key(sub, f);
  };
}

// The newest counting signature of the given kinds in a list.
const Signature* newest(const std::vector<ComponentPacket>& sigs, const KeyMaterial& signer,
                        int64_t now, const FeedData& data, bool (*want)(SigType)) {
  // The date comparison comes before the check, so a signature no newer than the best so far costs
  // no public key operation. Of two with the same creation time the earlier in the list stays. The
  // result points into the given list and lives only as long as it does.
  const Signature* best = nullptr;
  for (const auto& c : sigs) {
    if (!c.sig || !want(c.sig->type)) continue;
    if (best && c.sig->created() <= best->created()) continue;
    if (self_signature_counts(*c.sig, signer, now, data)) best = &*c.sig;
  }
  return best;
}

// Takes the first match in packet order that counts, not the newest, and returns null when there
// is none.
const Signature* revocation(const std::vector<ComponentPacket>& sigs, const KeyMaterial& signer,
                            int64_t now, const FeedData& data, SigType type) {
  for (const auto& c : sigs)
    if (c.sig && c.sig->type == type && self_signature_counts(*c.sig, signer, now, data))
      return &*c.sig;
  return nullptr;
}

}  // namespace

// The date limit is exclusive: a SHA-1 certification created at 1672531199 passes, one at
// 1672531200 fails. A hash for which crypto::hash_size gives 0 is refused as well.
bool hash_acceptable(HashAlgo h, SigType type, int64_t created) {
  switch (h) {
    case HashAlgo::Md5:
    case HashAlgo::Ripemd160:
      return false;
    case HashAlgo::Sha1:
      return is_key_sig_type(type) && created < kSha1Cutoff;
    default:
      return crypto::hash_size(h) != 0;
  }
}

// The cheap tests on time, hash, critical subpackets and issuer run on every call, since their
// outcome can change with `now` or the signer. Only the cryptographic result is remembered in the
// signature.
bool self_signature_counts(const Signature& sig, const KeyMaterial& signer, int64_t now,
                           const FeedData& feed) {
  int64_t created = sig.created();
  if (created == 0 || created > now + kClockSkew) return false;
  // The lifetime is relative to creation and its end is exclusive: created at 1000 with 60
  // seconds, the signature counts at 1059 and no longer at 1060.
  if (auto e = sig.expiration(); e && created + *e <= now) return false;
  if (!hash_acceptable(sig.hash_algo, sig.type, created)) return false;
  if (sig.has_unknown_critical()) return false;
  if (!sig.is_issued_by(signer)) return false;
  // A negative state means not checked yet, 0 a failed check and 1 a good one. The field is
  // atomic, so threads sharing the Cert may both do the check, at worst repeating the work. The
  // cached value assumes that a given signature object is always checked with the same signer and
  // data.
  int8_t state = sig.self_check.state.load();
  if (state < 0) {
    auto ok = check_signature(sig, signer, feed);
    // An error from the check and a plain mismatch are both stored as 0, so neither is tried again
    // on this object.
    state = ok && *ok ? 1 : 0;
    sig.self_check.state.store(state);
  }
  return state == 1;
}

Result<Cert> Cert::parse(ByteView data, bool secret, const Limits& limits) {
  AV_TRY(auto packets, parse_packets(data, limits));
  Cert c;
  c.secret = secret;
  size_t i = 0;
  // Marker and trust packets are skipped here and in the loop below. They are not stored, so they
  // do not come back when the key is written.
  while (i < packets.size() &&
         (packets[i].kind() == Tag::Marker || packets[i].kind() == Tag::Trust))
    ++i;
  if (i == packets.size()) return malformed("No public key packet found");
  Tag want = secret ? Tag::SecretKey : Tag::PublicKey;
  if (packets[i].kind() != want) {
    if (packets[i].kind() == Tag::SecretKey)
      return malformed("expected a public key, found a secret key");
    if (packets[i].kind() == Tag::PublicKey)
      return malformed("expected a secret key, found a public key");
    return malformed(fmt::format("expected a key packet, found packet type {}", packets[i].tag));
  }
  c.primary_packet = std::move(packets[i]);
  AV_TRY_CTX(c.primary, KeyMaterial::parse(c.primary_packet.body, secret), "primary key");
  ++i;
  // Points to the signature list of the component read last. Adding a user or subkey can move the
  // elements of its vector, so both cases below set this pointer anew right after their push_back.
  std::vector<ComponentPacket>* current = &c.direct;
  for (; i < packets.size(); ++i) {
    Packet& p = packets[i];
    switch (p.kind()) {
      case Tag::Trust:
      case Tag::Marker:
        continue;
      case Tag::Signature: {
        ComponentPacket cp;
        // Parsing has to come before the packet is moved away. A signature that does not parse is
        // no error: its packet is kept for writing back, and with `sig` empty the validity checks
        // pass over it.
        auto s = Signature::parse(p.body);
        if (s) cp.sig = std::move(*s);
        cp.packet = std::move(p);
        current->push_back(std::move(cp));
        continue;
      }
      case Tag::UserId:
      case Tag::UserAttribute:
        c.users.push_back({std::move(p), {}});
        c.layout.emplace_back(false, c.users.size() - 1);
        current = &c.users.back().sigs;
        continue;
      case Tag::PublicSubkey:
      case Tag::SecretSubkey: {
        // The reverse is allowed: a public subkey inside a secret key is parsed as public and
        // simply has no secret part.
        if (!secret && p.kind() == Tag::SecretSubkey)
          return malformed("secret subkey in a public key");
        Sub s;
        AV_TRY_CTX(s.key, KeyMaterial::parse(p.body, p.kind() == Tag::SecretSubkey), "subkey");
        s.packet = std::move(p);
        c.subkeys.push_back(std::move(s));
        c.layout.emplace_back(true, c.subkeys.size() - 1);
        current = &c.subkeys.back().sigs;
        continue;
      }
      case Tag::PublicKey:
      case Tag::SecretKey:
        return malformed("the data holds more than one key");
      // Unknown packets stay with the component they follow, without a parsed signature, so they
      // are written back in place but have no say in validity.
      default: {
        ComponentPacket cp;
        cp.packet = std::move(p);
        current->push_back(std::move(cp));
      }
    }
  }
  return c;
}

Bytes Cert::serialize(bool with_secret) const {
  Bytes out;
  // Only a secret key written without its secrets needs new key packets, made from the public
  // bodies. In the other cases the stored packets go out unchanged.
  bool convert = secret && !with_secret;
  if (convert)
    write_packet(out, Tag::PublicKey, primary.public_body);
  else
    primary_packet.write(out);
  for (const auto& d : direct)
    d.packet.write(out);
  auto write_user = [&](const User& u) {
    u.packet.write(out);
    for (const auto& s : u.sigs)
      s.packet.write(out);
  };
  auto write_sub = [&](const Sub& sk) {
    if (convert)
      write_packet(out, Tag::PublicSubkey, sk.key.public_body);
    else
      sk.packet.write(out);
    for (const auto& s : sk.sigs)
      s.packet.write(out);
  };
  // The recorded order is used only when it covers every component. A key from generate_key has
  // one user and one subkey but an empty layout, 0 against 2, and so takes the fallback of users
  // first, then subkeys.
  if (layout.size() == users.size() + subkeys.size()) {
    for (auto [is_sub, i] : layout) {
      if (is_sub)
        write_sub(subkeys.at(i));
      else
        write_user(users.at(i));
    }
  } else {
    for (const auto& u : users)
      write_user(u);
    for (const auto& sk : subkeys)
      write_sub(sk);
  }
  return out;
}

// Collects the facts without a verdict: a revoked or expired key still gets its binding, flags and
// dates, and callers weigh them against the time that matters to them.
KeyValidity primary_validity(const Cert& c, int64_t now) {
  KeyValidity v;
  const KeyMaterial& pk = c.primary;
  if (const Signature* r = revocation(c.direct, pk, now, key_data(pk), SigType::KeyRevocation)) {
    v.revoked = true;
    v.hard_revoked = !soft_reason(r->revocation_reason());
    v.revoked_at = r->created();
  }
  const Signature* best = nullptr;
  bool best_primary = false;
  for (const auto& u : c.users) {
    const Signature* s = newest(u.sigs, pk, now, uid_data(pk, u.packet), is_certification);
    if (!s) continue;
    // A user id with a counting revocation gives the key no properties, whatever the dates of its
    // certifications.
    if (revocation(u.sigs, pk, now, uid_data(pk, u.packet), SigType::CertRevocation)) continue;
    bool prim = s->primary_user_id();
    // A primary mark outranks age, and age decides between equals. With one user id marked primary
    // and signed at 100 and an unmarked one signed at 200, the first wins; if both are marked, the
    // one from 200 does.
    if (!best || (prim && !best_primary) ||
        (prim == best_primary && s->created() > best->created())) {
      best = s;
      best_primary = prim;
    }
  }
  const Signature* dk =
      newest(c.direct, pk, now, key_data(pk), [](SigType t) { return t == SigType::DirectKey; });
  v.binding = best ? best : dk;
  const Signature* props = best;
  // A certification with neither expiry nor flags says nothing about the key, so the direct-key
  // signature supplies the properties instead. The binding remains the certification.
  if (props && !props->key_expiration() && !props->key_flags() && dk) props = dk;
  if (!props) props = dk;
  if (props) {
    // The sum is made in 64 bits, since a creation time plus a long lifetime can exceed 32 bits.
    // Without a key expiration, `expires` stays empty, which callers read as no expiry.
    if (auto e = props->key_expiration()) v.expires = int64_t{pk.created} + *e;
    v.flags = props->key_flags();
    if (!v.flags && dk) v.flags = dk->key_flags();
  }
  return v;
}

// Looks at the subkey's own signatures only. A revoked or expired primary key does not show in the
// result, so callers check primary_validity themselves.
KeyValidity subkey_validity(const Cert& c, const Cert::Sub& sub, int64_t now) {
  KeyValidity v;
  const KeyMaterial& pk = c.primary;
  auto data = sub_data(pk, sub.key);
  if (const Signature* r = revocation(sub.sigs, pk, now, data, SigType::SubkeyRevocation)) {
    v.revoked = true;
    v.hard_revoked = !soft_reason(r->revocation_reason());
    v.revoked_at = r->created();
  }
  // This does not use newest() because a binding must also pass the back signature test below. A
  // newer signing binding that fails it is passed over, and an older valid one can still be
  // chosen.
  const Signature* best = nullptr;
  for (const auto& cp : sub.sigs) {
    if (!cp.sig || cp.sig->type != SigType::SubkeyBinding) continue;
    if (best && cp.sig->created() <= best->created()) continue;
    if (!self_signature_counts(*cp.sig, pk, now, data)) continue;
    auto flags = cp.sig->key_flags();
    if (flags && (*flags & 0x02)) {
      // A signing subkey must sign back that it belongs to this primary key.
      auto back = cp.sig->embedded();
      // The signer here is the subkey, not the primary key, while the hashed data is the same pair
      // of keys as for the binding itself.
      if (!back || back->type != SigType::PrimaryKeyBinding ||
          !self_signature_counts(*back, sub.key, now, data))
        continue;
    }
    best = &*cp.sig;
  }
  v.binding = best;
  if (best) {
    if (auto e = best->key_expiration()) v.expires = int64_t{sub.key.created} + *e;
    v.flags = best->key_flags();
  }
  return v;
}

Result<PublicKey> PublicKey::from_bytes(ByteView data) {
  AV_TRY(Cert c, Cert::parse(data, false));
  PublicKey k;
  k.cert_ = std::make_shared<const Cert>(std::move(c));
  return k;
}

Bytes PublicKey::to_bytes() const {
  return cert_->serialize(false);
}

std::vector<std::string> PublicKey::user_ids() const {
  std::vector<std::string> out;
  for (const auto& u : cert_->users)
    if (u.packet.kind() == Tag::UserId)
      out.emplace_back(u.packet.body.begin(), u.packet.body.end());
  return out;
}

Result<void> PublicKey::verify(int64_t now) const {
  const Cert& c = *cert_;
  const KeyMaterial& pk = c.primary;
  // Tested before the signatures, so that a key on an unknown curve is reported as unsupported and
  // not as lacking a valid self-signature.
  if (pk.curve == Curve::None && (pk.algo == PkAlgo::EdDsaLegacy || pk.algo == PkAlgo::Ecdsa))
    return unsupported(fmt::format("unsupported curve of the primary key"));
  bool any_uid = false;
  for (const auto& u : c.users) {
    // User attributes do not count towards the required user id, though primary_validity does
    // consider their certifications.
    if (u.packet.kind() != Tag::UserId) continue;
    if (newest(u.sigs, pk, now, uid_data(pk, u.packet), is_certification)) any_uid = true;
  }
  if (!any_uid) return fail(Errc::BadSignature, "no user id with a valid self-signature");
  KeyValidity v = primary_validity(c, now);
  if (v.revoked) return fail(Errc::Revoked, "the key is revoked");
  for (const auto& s : c.subkeys) {
    KeyValidity sv = subkey_validity(c, s, now);
    if (!sv.binding)
      return fail(Errc::BadSignature,
                  fmt::format("subkey {} has no valid binding signature", s.key.fingerprint.hex()));
  }
  return ok();
}

Result<const KeyMaterial*> PublicKey::encryption_subkey(int64_t now) const& {
  const Cert& c = *cert_;
  KeyValidity pv = primary_validity(c, now);
  if (!pv.binding) return fail(Errc::NoUsableKey, "the key has no valid self-signature");
  if (pv.revoked) return fail(Errc::Revoked, "the key is revoked");
  if (pv.expires && *pv.expires <= now) return fail(Errc::Expired, "the key has expired");
  // Holds the most recent reason for passing over an encryption subkey. If the first is revoked
  // and the second expired, the caller is told about the expiry.
  std::string why = "the key has no encryption subkey";
  for (const auto& s : c.subkeys) {
    KeyValidity v = subkey_validity(c, s, now);
    if (!v.binding) continue;
    // Either of the two encryption bits is enough. When the binding has no flags the algorithm
    // decides, and the next line requires a capable algorithm in both cases.
    bool flagged = v.flags ? (*v.flags & 0x0C) != 0 : s.key.can_encrypt();
    if (!flagged || !s.key.can_encrypt()) continue;
    if (v.revoked) {
      why = "the encryption subkey is revoked";
      continue;
    }
    if (v.expires && *v.expires <= now) {
      why = "the encryption subkey has expired";
      continue;
    }
    bool supported = s.key.algo == PkAlgo::Rsa || s.key.algo == PkAlgo::RsaEncrypt ||
                     s.key.algo == PkAlgo::X25519 || s.key.algo == PkAlgo::X448 ||
                     (s.key.algo == PkAlgo::Ecdh && s.key.curve != Curve::None &&
                      s.key.curve != Curve::Ed25519Legacy);
    if (!supported) {
      why = fmt::format("unsupported encryption subkey algorithm {}", s.key.describe());
      continue;
    }
    // The first match in stored order wins, even if a later subkey is newer.
    return &s.key;
  }
  return fail(Errc::NoUsableKey, why);
}

std::vector<const KeyMaterial*> PublicKey::signing_keys(int64_t sig_time, int64_t now) const& {
  std::vector<const KeyMaterial*> out;
  const Cert& c = *cert_;
  // Revocation and expiry are compared with the time of the signature, not with `now`. For a soft
  // revocation at 500, a signature from 499 passes and one from 500 fails; a hard revocation rules
  // out both.
  auto usable = [&](const KeyValidity& v, const KeyMaterial& k) {
    if (!v.binding || !k.can_sign()) return false;
    if (v.flags && !(*v.flags & 0x02)) return false;
    if (sig_time < int64_t{k.created}) return false;
    if (v.revoked && (v.hard_revoked || sig_time >= v.revoked_at)) return false;
    if (v.expires && sig_time >= *v.expires) return false;
    return true;
  };
  KeyValidity pv = primary_validity(c, now);
  // These three tests apply the state of the primary key to its subkeys too, since subkey_validity
  // does not look at it. Without them a subkey would outlive its revoked or expired primary key.
  if (pv.revoked && (pv.hard_revoked || sig_time >= pv.revoked_at)) return out;
  if (pv.expires && sig_time >= *pv.expires) return out;
  if (!pv.binding) return out;
  if (usable(pv, c.primary)) out.push_back(&c.primary);
  for (const auto& s : c.subkeys) {
    KeyValidity v = subkey_validity(c, s, now);
    // A subkey must have explicit flags, while the primary key may do without. subkey_validity
    // asks for the back signature only when the signing flag is set, so a subkey without flags has
    // not shown that it agreed to the binding.
    if (v.flags && usable(v, s.key)) out.push_back(&s.key);
  }
  return out;
}

Result<SecretKey> SecretKey::from_bytes(ByteView data) {
  AV_TRY(Cert c, Cert::parse(data, true));
  SecretKey k;
  k.cert_ = std::make_shared<const Cert>(std::move(c));
  return k;
}

Bytes SecretKey::to_bytes() const {
  return cert_->serialize(true);
}

PublicKey SecretKey::public_key() const {
  // Works on a copy, so this key keeps its secrets. Both the stored packets and the parsed fields
  // have to change: the packets are what to_bytes writes, the fields are what the key selection
  // reads.
  Cert c = *cert_;
  c.secret = false;
  c.primary_packet = make_packet(Tag::PublicKey, c.primary.public_body);
  c.primary.has_secret = false;
  c.primary.secret_mpis.clear();
  c.primary.secret_native.clear();
  c.primary.secret_body.clear();
  for (auto& s : c.subkeys) {
    s.packet = make_packet(Tag::PublicSubkey, s.key.public_body);
    s.key.has_secret = false;
    s.key.secret_mpis.clear();
    s.key.secret_native.clear();
    s.key.secret_body.clear();
  }
  PublicKey p;
  p.cert_ = std::make_shared<const Cert>(std::move(c));
  return p;
}

Result<const KeyMaterial*> SecretKey::signing_key(int64_t now) const& {
  const Cert& c = *cert_;
  KeyValidity pv = primary_validity(c, now);
  // Material still locked by a passphrase does not qualify, so a protected key has to go through
  // unlock() first.
  auto has = [](const KeyMaterial& k) {
    return k.has_secret && !k.secret_protected && k.can_sign();
  };
  if (has(c.primary) && (!pv.flags || (*pv.flags & 0x02))) return &c.primary;
  for (const auto& s : c.subkeys) {
    KeyValidity v = subkey_validity(c, s, now);
    if (v.binding && v.flags && (*v.flags & 0x02) && !v.revoked && has(s.key)) return &s.key;
  }
  if (c.primary.secret_protected)
    return fail(Errc::NoUsableKey, "the secret key is protected by a passphrase");
  return fail(Errc::NoUsableKey, "the key has no usable signing key");
}

Result<SecretKey> SecretKey::unlock(std::string_view password) const {
  // Nothing to decrypt: the same key, whose checked self-signatures then count for every
  // later use instead of being checked again on a copy.
  bool is_protected = cert_->primary.secret_protected;
  for (const auto& s : cert_->subkeys) is_protected = is_protected || s.key.secret_protected;
  if (!is_protected) return *this;
  Cert c = *cert_;
  if (c.primary.secret_protected) {
    AV_TRY(c.primary, c.primary.unlocked(password, false));
    // The packet is rebuilt from the opened material; otherwise to_bytes would still write the
    // protected form. A failure on any component returns early and leaves this object unchanged,
    // because only the copy was touched.
    c.primary_packet = make_packet(Tag::SecretKey, c.primary.packet_body(true));
  }
  for (auto& s : c.subkeys) {
    if (!s.key.secret_protected) continue;
    AV_TRY(s.key, s.key.unlocked(password, true));
    s.packet = make_packet(Tag::SecretSubkey, s.key.packet_body(true));
  }
  SecretKey k;
  k.cert_ = std::make_shared<const Cert>(std::move(c));
  return k;
}

Result<SecretKey> SecretKey::lock(std::string_view password) const {
  Cert c = *cert_;
  AV_TRY(c.primary, c.primary.locked(password));
  c.primary_packet = make_packet(Tag::SecretKey, c.primary.packet_body(true));
  for (auto& s : c.subkeys) {
    AV_TRY(s.key, s.key.locked(password));
    s.packet = make_packet(Tag::SecretSubkey, s.key.packet_body(true));
  }
  SecretKey k;
  k.cert_ = std::make_shared<const Cert>(std::move(c));
  return k;
}

// Subkeys come before the primary key, and locked material is left out. The clock is read only to
// decide which self-signatures count.
std::vector<const KeyMaterial*> SecretKey::decryption_keys() const& {
  std::vector<const KeyMaterial*> out;
  const Cert& c = *cert_;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The key flags decide, as in encryption_subkey(); the algorithm only when no counting
  // self-signature has flags. Revoked and expired keys still open what came before.
  auto for_encryption = [](const KeyValidity& v, const KeyMaterial& k) {
    if (!k.has_secret || k.secret_protected || !k.can_encrypt()) return false;
    std::optional<uint8_t> flags = v.binding ? v.flags : std::nullopt;
    return flags ? (*flags & 0x0C) != 0 : true;
  };
  for (const auto& s : c.subkeys)
    if (for_encryption(subkey_validity(c, s, now), s.key)) out.push_back(&s.key);
  if (for_encryption(primary_validity(c, now), c.primary)) out.push_back(&c.primary);
  return out;
}

Result<SecretKey> generate_key(std::string_view user_id, int64_t now) {
  uint32_t t = static_cast<uint32_t>(now);
  Bytes seed = crypto::random_bytes(32);
  AV_TRY_CTX(Bytes ed_pub, crypto::ed_public(false, seed), "failed to generate the key");
  Bytes xs = crypto::random_bytes(32);
  // The usual X25519 clamping of a little-endian scalar: the low three bits are cleared, the top
  // bit is cleared and the one below it set. A last byte of 0xFF becomes 0x7F, and 0x00 becomes
  // 0x40.
  xs[0] &= 248;
  xs[31] &= 127;
  xs[31] |= 64;
  AV_TRY_CTX(Bytes x_pub, crypto::x_public(false, xs), "failed to generate the key");

  Cert c;
  c.secret = true;
  c.primary = make_ed25519_legacy(t, seed, ed_pub);
  c.primary_packet = make_packet(Tag::SecretKey, c.primary.packet_body(true));
  Cert::User u;
  u.packet = make_packet(Tag::UserId, Bytes(user_id.begin(), user_id.end()));
  std::vector<Subpacket> uid_sp = {
      subpacket(SubpacketType::KeyFlags, {0x03}),
      subpacket(SubpacketType::PreferredSymmetric, {9, 8, 7}),
      subpacket(SubpacketType::PreferredHash, {8, 9, 10, 11}),
      subpacket(SubpacketType::PreferredCompression, {2, 1}),
      subpacket(SubpacketType::Features, {0x01}),
      subpacket(SubpacketType::PrimaryUserId, {0x01}),
  };
  // The user id must be signed before `u` is moved into the Cert, because uid_data refers to its
  // packet.
  AV_TRY_CTX(Signature cert_sig,
             make_signature(c.primary, SigType::PositiveCert, HashAlgo::Sha256, now, uid_sp,
                            uid_data(c.primary, u.packet)),
             "failed to sign secret key");
  u.sigs.push_back(sig_packet(cert_sig));
  c.users.push_back(std::move(u));

  Cert::Sub s;
  s.key = make_cv25519_ecdh(t, xs, x_pub);
  s.packet = make_packet(Tag::SecretSubkey, s.key.packet_body(true));
  AV_TRY_CTX(
      Signature bind,
      make_signature(c.primary, SigType::SubkeyBinding, HashAlgo::Sha256, now,
                     {subpacket(SubpacketType::KeyFlags, {0x0C})}, sub_data(c.primary, s.key)),
      "failed to sign secret key");
  s.sigs.push_back(sig_packet(bind));
  c.subkeys.push_back(std::move(s));

  SecretKey k;
  k.cert_ = std::make_shared<const Cert>(std::move(c));
  return k;
}

}  // namespace avelin::pgp
