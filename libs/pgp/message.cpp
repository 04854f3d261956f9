#include "pgp/message.hpp"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "pgp/crypto.hpp"

namespace avelin::pgp {

namespace {

using Feed = std::function<void(ByteView)>;

constexpr std::string_view kAnonymousSender = "Anonymous Sender    ";

int64_t now_or(int64_t t) {
  return t ? t : static_cast<int64_t>(std::time(nullptr));
}

uint16_t checksum(ByteView key) {
  uint16_t s = 0;
  for (uint8_t b : key)
    s = static_cast<uint16_t>(s + b);
  return s;
}

void put_u64(Bytes& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8)
    out.push_back(static_cast<uint8_t>(v >> s));
}

// ---- public-key session key packets ----

Bytes ecdh_param(const KeyMaterial& k) {
  Bytes p;
  p.push_back(static_cast<uint8_t>(k.oid.size()));
  put_bytes(p, k.oid);
  p.push_back(static_cast<uint8_t>(PkAlgo::Ecdh));
  p.insert(p.end(), {3, 1, static_cast<uint8_t>(k.kdf_hash), static_cast<uint8_t>(k.kdf_cipher)});
  put_bytes(p, as_bytes(kAnonymousSender));
  put_bytes(p, k.fingerprint.bytes);
  return p;
}

Result<Bytes> ecdh_kek(const KeyMaterial& k, ByteView shared) {
  size_t n = crypto::key_size(k.kdf_cipher);
  if (!n || (k.kdf_cipher != SymAlgo::Aes128 && k.kdf_cipher != SymAlgo::Aes192 &&
             k.kdf_cipher != SymAlgo::Aes256))
    return unsupported("unsupported ECDH key wrap algorithm");
  if (k.kdf_hash != HashAlgo::Sha256 && k.kdf_hash != HashAlgo::Sha384 &&
      k.kdf_hash != HashAlgo::Sha512)
    return unsupported("unsupported ECDH key derivation hash");
  AV_TRY(crypto::Hasher h, crypto::Hasher::make(k.kdf_hash));
  Bytes ctr{0, 0, 0, 1};
  h.update(ctr);
  h.update(shared);
  h.update(ecdh_param(k));
  Bytes d = h.finish();
  d.resize(n);
  return d;
}

// The session key with its algorithm octet (v3) and checksum, as RSA and ECDH carry it.
Bytes key_payload(std::optional<SymAlgo> algo, ByteView key) {
  Bytes m;
  if (algo) m.push_back(static_cast<uint8_t>(*algo));
  put_bytes(m, key);
  put_u16(m, checksum(key));
  return m;
}

Result<Bytes> pk_encrypt_fields(const KeyMaterial& k, std::optional<SymAlgo> algo, ByteView key) {
  Bytes out;
  switch (k.algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaEncrypt: {
      AV_TRY(Bytes c, crypto::rsa_encrypt_pkcs1(k.mpis[0], k.mpis[1], key_payload(algo, key)));
      put_mpi(out, c);
      return out;
    }
    case PkAlgo::Ecdh: {
      Bytes m = key_payload(algo, key);
      uint8_t pad = static_cast<uint8_t>(8 - m.size() % 8);
      m.insert(m.end(), pad, pad);
      Bytes eph_point, shared;
      if (k.curve == Curve::Curve25519Legacy) {
        if (k.mpis[0].size() != 33 || k.mpis[0][0] != 0x40)
          return malformed("invalid Curve25519 point");
        Bytes es = crypto::random_bytes(32);
        AV_TRY(Bytes ep, crypto::x_public(false, es));
        AV_TRY(shared, crypto::x_derive(false, es, ByteView(k.mpis[0]).subspan(1)));
        eph_point = {0x40};
        put_bytes(eph_point, ep);
      } else if (!k.group().empty()) {
        AV_TRY(auto eph, crypto::ec_generate(k.group()));
        AV_TRY(shared, crypto::ec_derive(k.group(), eph.secret, k.mpis[0]));
        eph_point = eph.point;
      } else {
        return unsupported(fmt::format("unsupported ECDH curve of {}", k.describe()));
      }
      AV_TRY(Bytes kek, ecdh_kek(k, shared));
      AV_TRY(Bytes wrapped, crypto::key_wrap(k.kdf_cipher, kek, m));
      put_mpi(out, eph_point);
      out.push_back(static_cast<uint8_t>(wrapped.size()));
      put_bytes(out, wrapped);
      return out;
    }
    case PkAlgo::X25519:
    case PkAlgo::X448: {
      bool x448 = k.algo == PkAlgo::X448;
      Bytes es = crypto::random_bytes(x448 ? 56 : 32);
      AV_TRY(Bytes ep, crypto::x_public(x448, es));
      AV_TRY(Bytes shared, crypto::x_derive(x448, es, k.native));
      Bytes ikm = ep;
      put_bytes(ikm, k.native);
      put_bytes(ikm, shared);
      std::string_view info = x448 ? "OpenPGP X448" : "OpenPGP X25519";
      AV_TRY(Bytes kek, crypto::hkdf(x448 ? HashAlgo::Sha512 : HashAlgo::Sha256, ikm, {},
                                     as_bytes(info), x448 ? 32 : 16));
      AV_TRY(Bytes wrapped, crypto::key_wrap(x448 ? SymAlgo::Aes256 : SymAlgo::Aes128, kek, key));
      put_bytes(out, ep);
      out.push_back(static_cast<uint8_t>(wrapped.size() + (algo ? 1 : 0)));
      if (algo) out.push_back(static_cast<uint8_t>(*algo));
      put_bytes(out, wrapped);
      return out;
    }
    default:
      return unsupported(fmt::format("encryption to {} keys is not supported", k.describe()));
  }
}

struct SessionKey {
  std::optional<SymAlgo> algo;
  Bytes key;
  // Nothing vouches for the key: a version 4 password packet decrypts under any password
  // to some octets, so a failure with it means the password does not fit, not that the
  // data was changed.
  bool unchecked = false;
};

// Splits algorithm octet (v3), key and checksum. Returns false on a bad checksum.
bool split_payload(ByteView m, bool with_algo, SessionKey& out) {
  size_t off = with_algo ? 1 : 0;
  if (m.size() < off + 2 + 1) return false;
  ByteView key = m.subspan(off, m.size() - off - 2);
  uint16_t sum = static_cast<uint16_t>(m[m.size() - 2] << 8 | m[m.size() - 1]);
  if (with_algo) out.algo = static_cast<SymAlgo>(m[0]);
  out.key.assign(key.begin(), key.end());
  return checksum(key) == sum;
}

Result<SessionKey> pk_decrypt_fields(const KeyMaterial& k, ByteView fields, bool v3) {
  Reader r(fields);
  SessionKey sk;
  switch (k.algo) {
    case PkAlgo::Rsa:
    case PkAlgo::RsaEncrypt: {
      AV_TRY(ByteView c, r.mpi());
      AV_TRY(Bytes em, crypto::rsa_decrypt_raw(k.mpis[0], k.mpis[1], k.secret_mpis[0], c));
      // A bad padding yields a random key that fails later like any wrong key, so that
      // the padding check gives nothing away.
      bool pad_ok = false;
      Bytes m = crypto::pkcs1_unpad_ct(em, v3 ? 19 : 18, pad_ok);
      bool sum_ok = split_payload(m, v3, sk);
      if (!pad_ok || !sum_ok) {
        sk.key = crypto::random_bytes(16);
        if (v3) sk.algo = SymAlgo::Aes128;
      }
      return sk;
    }
    case PkAlgo::Ecdh: {
      AV_TRY(ByteView point, r.mpi());
      AV_TRY(uint8_t n, r.u8());
      AV_TRY(ByteView wrapped, r.take(n));
      Bytes shared;
      if (k.curve == Curve::Curve25519Legacy) {
        if (point.size() != 33 || point[0] != 0x40)
          return malformed("invalid ephemeral Curve25519 point");
        if (k.secret_mpis.empty() || k.secret_mpis[0].size() > 32)
          return malformed("invalid Curve25519 secret");
        Bytes be(32 - k.secret_mpis[0].size(), 0);
        put_bytes(be, k.secret_mpis[0]);
        Bytes native(be.rbegin(), be.rend());
        AV_TRY(shared, crypto::x_derive(false, native, point.subspan(1)));
      } else if (!k.group().empty()) {
        AV_TRY(shared, crypto::ec_derive(k.group(), k.secret_mpis[0], point));
      } else {
        return unsupported(fmt::format("unsupported ECDH curve of {}", k.describe()));
      }
      AV_TRY(Bytes kek, ecdh_kek(k, shared));
      AV_TRY(Bytes m, crypto::key_unwrap(k.kdf_cipher, kek, wrapped));
      if (m.empty() || m.back() == 0 || m.back() > 8 || m.back() > m.size())
        return fail(Errc::NoSessionKey, "invalid session key padding");
      size_t pad = m.back();
      for (size_t i = m.size() - pad; i < m.size(); ++i)
        if (m[i] != pad) return fail(Errc::NoSessionKey, "invalid session key padding");
      m.resize(m.size() - pad);
      if (!split_payload(m, v3, sk))
        return fail(Errc::NoSessionKey, "session key checksum mismatch");
      return sk;
    }
    case PkAlgo::X25519:
    case PkAlgo::X448: {
      bool x448 = k.algo == PkAlgo::X448;
      AV_TRY(ByteView ep, r.take(x448 ? 56 : 32));
      AV_TRY(uint8_t n, r.u8());
      AV_TRY(ByteView rest, r.take(n));
      if (v3) {
        if (rest.empty()) return malformed("missing cipher octet");
        sk.algo = static_cast<SymAlgo>(rest[0]);
        rest = rest.subspan(1);
      }
      AV_TRY(Bytes shared, crypto::x_derive(x448, k.secret_native, ep));
      Bytes ikm(ep.begin(), ep.end());
      put_bytes(ikm, k.native);
      put_bytes(ikm, shared);
      std::string_view info = x448 ? "OpenPGP X448" : "OpenPGP X25519";
      AV_TRY(Bytes kek, crypto::hkdf(x448 ? HashAlgo::Sha512 : HashAlgo::Sha256, ikm, {},
                                     as_bytes(info), x448 ? 32 : 16));
      AV_TRY(sk.key, crypto::key_unwrap(x448 ? SymAlgo::Aes256 : SymAlgo::Aes128, kek, rest));
      return sk;
    }
    default:
      return unsupported(fmt::format("decryption with {} keys is not supported", k.describe()));
  }
}

Bytes pkesk_packet(const KeyMaterial& k, bool v6, bool anonymous, ByteView fields) {
  Bytes b;
  if (v6) {
    b.push_back(6);
    if (anonymous) {
      b.push_back(0);
    } else {
      b.push_back(static_cast<uint8_t>(1 + k.fingerprint.bytes.size()));
      b.push_back(k.version);
      put_bytes(b, k.fingerprint.bytes);
    }
  } else {
    b.push_back(3);
    uint64_t id = anonymous ? 0 : k.key_id.value;
    put_u64(b, id);
  }
  b.push_back(static_cast<uint8_t>(k.algo));
  put_bytes(b, fields);
  return b;
}

// ---- encrypted data ----

struct V2Params {
  SymAlgo cipher;
  AeadAlgo aead;
  uint8_t chunk_octet;
  Bytes salt;
};

Result<std::pair<Bytes, Bytes>> v2_keys(const V2Params& p, ByteView session_key) {
  size_t klen = crypto::key_size(p.cipher);
  size_t nlen = crypto::aead_nonce_size(p.aead);
  Bytes info{0xD2, 2, static_cast<uint8_t>(p.cipher), static_cast<uint8_t>(p.aead), p.chunk_octet};
  AV_TRY(Bytes okm, crypto::hkdf(HashAlgo::Sha256, session_key, p.salt, info, klen + nlen - 8));
  Bytes key(okm.begin(), okm.begin() + static_cast<long>(klen));
  Bytes iv(okm.begin() + static_cast<long>(klen), okm.end());
  return std::pair{key, iv};
}

Bytes nonce_for(ByteView iv, uint64_t index) {
  Bytes n(iv.begin(), iv.end());
  put_u64(n, index);
  return n;
}

Result<Bytes> seipd_v2_encrypt(ByteView content, ByteView session_key, const V2Params& p) {
  AV_TRY(auto keys, v2_keys(p, session_key));
  auto& [key, iv] = keys;
  Bytes ad{0xD2, 2, static_cast<uint8_t>(p.cipher), static_cast<uint8_t>(p.aead), p.chunk_octet};
  size_t chunk = size_t{1} << (p.chunk_octet + 6);
  Bytes out{2, static_cast<uint8_t>(p.cipher), static_cast<uint8_t>(p.aead), p.chunk_octet};
  put_bytes(out, p.salt);
  out.reserve(out.size() + content.size() + (content.size() / chunk + 2) * 16);
  uint64_t index = 0;
  for (size_t off = 0; off < content.size(); off += chunk, ++index) {
    ByteView part = content.subspan(off, std::min(chunk, content.size() - off));
    AV_TRY(Bytes sealed, crypto::aead_seal(p.cipher, p.aead, key, nonce_for(iv, index), ad, part));
    put_bytes(out, sealed);
  }
  Bytes final_ad = ad;
  put_u64(final_ad, content.size());
  AV_TRY(Bytes tag, crypto::aead_seal(p.cipher, p.aead, key, nonce_for(iv, index), final_ad, {}));
  put_bytes(out, tag);
  return out;
}

struct V2Data {
  V2Params params;
  ByteView chunks;
  ByteView final_tag;
};

// The header of version 2 data, checked before any session key is tried.
Result<V2Data> parse_seipd_v2(ByteView body) {
  Reader r(body);
  AV_TRY(uint8_t version, r.u8());
  (void)version;
  V2Data d;
  V2Params& p = d.params;
  AV_TRY(uint8_t c, r.u8());
  AV_TRY(uint8_t a, r.u8());
  AV_TRY(p.chunk_octet, r.u8());
  p.cipher = static_cast<SymAlgo>(c);
  p.aead = static_cast<AeadAlgo>(a);
  if (p.chunk_octet > 16) return malformed("invalid AEAD chunk size");
  if (crypto::key_size(p.cipher) == 0) return unsupported(fmt::format("unsupported cipher {}", c));
  if (p.aead != AeadAlgo::Ocb && p.aead != AeadAlgo::Gcm && p.aead != AeadAlgo::Eax)
    return unsupported(fmt::format("unsupported AEAD algorithm {}", a));
  AV_TRY(ByteView salt, r.take(32));
  p.salt.assign(salt.begin(), salt.end());
  ByteView data = r.rest();
  if (data.size() < 16) return malformed("encrypted data too short");
  d.chunks = data.first(data.size() - 16);
  d.final_tag = data.subspan(data.size() - 16);
  return d;
}

Result<Bytes> seipd_v2_decrypt(const V2Data& d, ByteView session_key) {
  const V2Params& p = d.params;
  if (crypto::key_size(p.cipher) != session_key.size())
    return fail(Errc::IntegrityFailure, "session key does not fit the cipher");
  AV_TRY(auto keys, v2_keys(p, session_key));
  auto& [key, iv] = keys;
  Bytes ad{0xD2, 2, static_cast<uint8_t>(p.cipher), static_cast<uint8_t>(p.aead), p.chunk_octet};
  size_t chunk = size_t{1} << (p.chunk_octet + 6);
  Bytes out;
  out.reserve(d.chunks.size());
  uint64_t index = 0;
  for (size_t off = 0; off < d.chunks.size(); off += chunk + 16, ++index) {
    ByteView part = d.chunks.subspan(off, std::min(chunk + 16, d.chunks.size() - off));
    AV_TRY(Bytes plain, crypto::aead_open(p.cipher, p.aead, key, nonce_for(iv, index), ad, part));
    put_bytes(out, plain);
  }
  Bytes final_ad = ad;
  put_u64(final_ad, out.size());
  AV_CHECK(crypto::aead_open(p.cipher, p.aead, key, nonce_for(iv, index), final_ad, d.final_tag));
  return out;
}

Result<Bytes> seipd_v1_encrypt(ByteView content, SymAlgo algo, ByteView key) {
  size_t bs = crypto::block_size(algo);
  Bytes plain = crypto::random_bytes(bs);
  plain.push_back(plain[bs - 2]);
  plain.push_back(plain[bs - 1]);
  put_bytes(plain, content);
  plain.push_back(0xD3);
  plain.push_back(0x14);
  AV_TRY(Bytes mdc, crypto::digest(HashAlgo::Sha1, plain));
  put_bytes(plain, mdc);
  Bytes iv(bs, 0);
  AV_TRY(Bytes enc, crypto::cfb(algo, key, iv, plain, true));
  Bytes out{1};
  put_bytes(out, enc);
  return out;
}

Result<Bytes> seipd_v1_decrypt(ByteView body, SymAlgo algo, ByteView key) {
  size_t bs = crypto::block_size(algo);
  if (!bs) return unsupported(fmt::format("unsupported cipher {}", int(algo)));
  if (key.size() != crypto::key_size(algo))
    return fail(Errc::IntegrityFailure, "session key does not fit the cipher");
  if (body.size() < 1 + bs + 2 + 22) return malformed("encrypted data too short");
  Bytes iv(bs, 0);
  AV_TRY(Bytes plain, crypto::cfb(algo, key, iv, body.subspan(1), false));
  size_t n = plain.size();
  AV_TRY(Bytes mdc, crypto::digest(HashAlgo::Sha1, ByteView(plain).first(n - 20)));
  bool ok = plain[n - 22] == 0xD3 && plain[n - 21] == 0x14;
  ok &= crypto::equal_ct(mdc, ByteView(plain).subspan(n - 20));
  if (!ok) return fail(Errc::IntegrityFailure, "modification detected (MDC mismatch)");
  plain.resize(n - 22);
  plain.erase(plain.begin(), plain.begin() + static_cast<long>(bs + 2));
  return plain;
}

// ---- symmetric session key packets ----

Result<Bytes> skesk_v6(ByteView session_key, std::string_view password, SymAlgo cipher,
                       AeadAlgo aead) {
  Bytes s2k{1, static_cast<uint8_t>(HashAlgo::Sha256)};
  put_bytes(s2k, crypto::random_bytes(8));
  size_t klen = crypto::key_size(cipher);
  AV_TRY(Bytes ikm, s2k_derive(s2k, password, klen));
  Bytes info{0xC3, 6, static_cast<uint8_t>(cipher), static_cast<uint8_t>(aead)};
  AV_TRY(Bytes kek, crypto::hkdf(HashAlgo::Sha256, ikm, {}, info, klen));
  Bytes iv = crypto::random_bytes(crypto::aead_nonce_size(aead));
  AV_TRY(Bytes enc, crypto::aead_seal(cipher, aead, kek, iv, info, session_key));
  Bytes b{6, static_cast<uint8_t>(3 + s2k.size() + iv.size()), static_cast<uint8_t>(cipher),
          static_cast<uint8_t>(aead), static_cast<uint8_t>(s2k.size())};
  put_bytes(b, s2k);
  put_bytes(b, iv);
  put_bytes(b, enc);
  return b;
}

struct Skesk {
  uint8_t version = 0;
  SymAlgo cipher = SymAlgo::Aes128;
  AeadAlgo aead = AeadAlgo::Ocb;
  Bytes s2k;
  Bytes iv;
  Bytes encrypted;
};

Result<size_t> s2k_length(ByteView s) {
  if (s.empty()) return malformed("empty string-to-key specifier");
  switch (s[0]) {
    case 0:
      return 2;
    case 1:
      return 10;
    case 3:
      return 11;
    case 4:
      return 20;
    default:
      return unsupported(fmt::format("unsupported string-to-key type {}", s[0]));
  }
}

Result<Skesk> parse_skesk(ByteView body) {
  Reader r(body);
  Skesk s;
  AV_TRY(s.version, r.u8());
  if (s.version == 4) {
    AV_TRY(uint8_t c, r.u8());
    s.cipher = static_cast<SymAlgo>(c);
    ByteView rest = body.subspan(r.position());
    AV_TRY(size_t n, s2k_length(rest));
    AV_TRY(ByteView specifier, r.take(n));
    s.s2k.assign(specifier.begin(), specifier.end());
    ByteView e = r.rest();
    s.encrypted.assign(e.begin(), e.end());
    return s;
  }
  if (s.version == 6) {
    AV_TRY(uint8_t count, r.u8());
    AV_TRY(ByteView fields, r.take(count));
    Reader f(fields);
    AV_TRY(uint8_t c, f.u8());
    AV_TRY(uint8_t a, f.u8());
    AV_TRY(uint8_t sl, f.u8());
    AV_TRY(ByteView specifier, f.take(sl));
    s.cipher = static_cast<SymAlgo>(c);
    s.aead = static_cast<AeadAlgo>(a);
    s.s2k.assign(specifier.begin(), specifier.end());
    ByteView iv = f.rest();
    s.iv.assign(iv.begin(), iv.end());
    ByteView e = r.rest();
    s.encrypted.assign(e.begin(), e.end());
    return s;
  }
  return unsupported(fmt::format("unsupported symmetric session key packet version {}", s.version));
}

Result<SessionKey> skesk_decrypt(const Skesk& s, std::string_view password) {
  size_t klen = crypto::key_size(s.cipher);
  if (!klen) return unsupported(fmt::format("unsupported cipher {}", int(s.cipher)));
  AV_TRY(Bytes k, s2k_derive(s.s2k, password, klen));
  SessionKey sk;
  if (s.version == 4) {
    sk.unchecked = true;
    if (s.encrypted.empty()) {
      sk.algo = s.cipher;
      sk.key = std::move(k);
      return sk;
    }
    Bytes iv(crypto::block_size(s.cipher), 0);
    AV_TRY(Bytes d, crypto::cfb(s.cipher, k, iv, s.encrypted, false));
    if (d.size() < 2) return malformed("invalid symmetric session key");
    sk.algo = static_cast<SymAlgo>(d[0]);
    sk.key.assign(d.begin() + 1, d.end());
    return sk;
  }
  Bytes info{0xC3, 6, static_cast<uint8_t>(s.cipher), static_cast<uint8_t>(s.aead)};
  AV_TRY(Bytes kek, crypto::hkdf(HashAlgo::Sha256, k, {}, info, klen));
  AV_TRY(sk.key, crypto::aead_open(s.cipher, s.aead, kek, s.iv, info, s.encrypted));
  return sk;
}

// ---- inner message ----

Bytes literal_body(ByteView data, uint32_t date) {
  Bytes b{'b', 0};
  put_u32(b, date);
  put_bytes(b, data);
  return b;
}

Result<Bytes> signed_content(ByteView plain, const EncryptOptions& o, int64_t now) {
  Bytes out;
  Bytes lit = literal_body(plain, static_cast<uint32_t>(now));
  if (!o.signer) {
    write_packet(out, Tag::Literal, lit);
    return out;
  }
  AV_TRY(const KeyMaterial* sk, o.signer->signing_key(now));
  Bytes ops{3, static_cast<uint8_t>(SigType::Binary), static_cast<uint8_t>(o.hash),
            static_cast<uint8_t>(sk->algo)};
  put_u64(ops, sk->key_id.value);
  ops.push_back(1);
  AV_TRY(Signature sig,
         make_signature(*sk, SigType::Binary, o.hash, now, {}, [&](const Feed& f) { f(plain); }));
  write_packet(out, Tag::OnePassSignature, ops);
  write_packet(out, Tag::Literal, lit);
  write_packet(out, Tag::Signature, sig.serialize());
  return out;
}

Result<Bytes> inner_content(ByteView plain, const EncryptOptions& o, int64_t now) {
  AV_TRY(Bytes content, signed_content(plain, o, now));
  if (!o.compress) return content;
  AV_TRY(Bytes z, compress_zlib(content));
  Bytes out;
  write_packet(out, Tag::Compressed, z);
  return out;
}

struct InnerState {
  const Limits& limits;
  size_t received = 0;  // size of the message as it came
  size_t decompressed = 0;
  size_t compression_layers = 0;
  bool have_literal = false;

  size_t decompression_budget() const {
    const size_t max = std::numeric_limits<size_t>::max();
    size_t ratio = limits.max_expansion_ratio;
    size_t bound = received > (max - limits.expansion_allowance) / std::max<size_t>(ratio, 1)
                       ? max
                       : limits.expansion_allowance + ratio * received;
    bound = std::min(bound, limits.max_decompressed);
    return bound - std::min(bound, decompressed);
  }
};

Result<void> read_inner(ByteView data, size_t depth, InnerState& st, Message& msg) {
  if (depth > st.limits.max_depth) return fail(Errc::TooLarge, "message nesting too deep");
  AV_TRY(auto packets, parse_packets(data, st.limits));
  for (auto& p : packets) {
    switch (p.kind()) {
      case Tag::Marker:
      case Tag::Padding:
      case Tag::OnePassSignature:
        break;
      case Tag::Signature: {
        auto s = Signature::parse(p.body);
        if (s) msg.signatures.push_back(std::move(*s));  // unreadable ones never verify
        break;
      }
      case Tag::Literal: {
        if (st.have_literal) return malformed("more than one literal data packet");
        st.have_literal = true;
        Reader r(p.body);
        AV_TRY(msg.format, r.u8());
        AV_TRY(uint8_t n, r.u8());
        AV_TRY(ByteView name, r.take(n));
        msg.filename.assign(name.begin(), name.end());
        AV_TRY(msg.date, r.u32());
        // The body becomes the data in place: large messages are not copied again.
        size_t header = r.position();
        p.body.erase(p.body.begin(), p.body.begin() + static_cast<long>(header));
        msg.data = std::move(p.body);
        break;
      }
      case Tag::Compressed: {
        msg.compressed = true;
        if (st.compression_layers >= st.limits.max_compression_layers)
          return fail(Errc::TooLarge, "nested compressed data is refused");
        AV_TRY(Bytes inner, decompress(p.body, st.decompression_budget()));
        st.decompressed += inner.size();
        Bytes().swap(p.body);
        ++st.compression_layers;
        AV_CHECK(read_inner(inner, depth + 1, st, msg));
        --st.compression_layers;
        break;
      }
      case Tag::Pkesk:
      case Tag::Skesk:
      case Tag::Seipd:
      case Tag::Sed:
      case Tag::Aead:
        return unsupported("encrypted data inside a message is not supported");
      default:
        return malformed(fmt::format("unexpected packet type {} in a message", p.tag));
    }
  }
  if (depth == 0 && !st.have_literal) return malformed("the message has no literal data");
  return ok();
}

bool sig_verifies(const Signature& s, const KeyMaterial& k, ByteView data) {
  if (s.type != SigType::Binary && s.type != SigType::Text) return false;
  if (!s.is_issued_by(k)) return false;
  Bytes text;
  if (s.type == SigType::Text) text = canonical_text(data);
  ByteView d = s.type == SigType::Text ? ByteView(text) : data;
  auto r = check_signature(s, k, [&](const Feed& f) { f(d); });
  return r && *r;
}

bool data_signature_valid(const Signature& s, const PublicKey& key, ByteView data, int64_t now) {
  int64_t created = s.created();
  if (created == 0 || created > now + 300) return false;
  if (auto e = s.expiration(); e && created + *e <= now) return false;
  if (!hash_acceptable(s.hash_algo, s.type, created)) return false;
  if (s.has_unknown_critical()) return false;
  for (const KeyMaterial* k : key.signing_keys(created, now))
    if (sig_verifies(s, *k, data)) return true;
  return false;
}

}  // namespace

Result<Bytes> s2k_derive(ByteView specifier, std::string_view password, size_t key_len) {
  if (specifier.empty()) return malformed("empty string-to-key specifier");
  uint8_t type = specifier[0];
  if (type == 4) return unsupported("the Argon2 string-to-key is not supported");
  if (type != 0 && type != 1 && type != 3)
    return unsupported(fmt::format("unsupported string-to-key type {}", type));
  AV_TRY(size_t need, s2k_length(specifier));
  if (specifier.size() < need) return malformed("truncated string-to-key specifier");
  HashAlgo h = static_cast<HashAlgo>(specifier[1]);
  if (h == HashAlgo::Md5) return unsupported("MD5 string-to-key is refused");
  ByteView salt = type == 0 ? ByteView{} : specifier.subspan(2, 8);
  uint64_t count = 0;
  if (type == 3) {
    uint8_t c = specifier[10];
    count = uint64_t{16 + (c & 15u)} << ((c >> 4) + 6);
  }
  Bytes out;
  for (size_t pass = 0; out.size() < key_len; ++pass) {
    AV_TRY(crypto::Hasher hs, crypto::Hasher::make(h));
    Bytes zeros(pass, 0);
    hs.update(zeros);
    Bytes sp(salt.begin(), salt.end());
    put_bytes(sp, as_bytes(password));
    if (type == 3) {
      uint64_t total = std::max<uint64_t>(count, sp.size());
      while (total >= sp.size()) {
        hs.update(sp);
        total -= sp.size();
      }
      hs.update(ByteView(sp).first(total));
    } else {
      hs.update(sp);
    }
    put_bytes(out, hs.finish());
  }
  out.resize(key_len);
  return out;
}

Result<Bytes> encrypt(ByteView plain, const std::vector<PublicKey>& recipients,
                      const EncryptOptions& o) {
  int64_t now = now_or(o.now);
  if (recipients.empty()) return fail(Errc::NoUsableKey, "no recipients");
  size_t klen = crypto::key_size(o.cipher);
  if (!klen) return unsupported("unsupported cipher");
  Bytes session_key = crypto::random_bytes(klen);
  Bytes out;
  size_t used = 0;
  for (const auto& r : recipients) {
    auto sub = r.encryption_subkey(now);
    if (!sub && o.skip_unusable_recipients) continue;
    if (!sub)
      return fail(std::move(sub.error()).context(fmt::format("key {}", r.fingerprint().hex())));
    ++used;
    std::optional<SymAlgo> algo;
    if (!o.seipd_v2) algo = o.cipher;
    AV_TRY_CTX(Bytes fields, pk_encrypt_fields(**sub, algo, session_key),
               fmt::format("key {}", r.fingerprint().hex()));
    write_packet(out, Tag::Pkesk, pkesk_packet(**sub, o.seipd_v2, o.anonymous_recipients, fields));
  }
  if (!used) return fail(Errc::NoUsableKey, "no recipient key has a usable encryption subkey");
  AV_TRY(Bytes content, inner_content(plain, o, now));
  Bytes data;
  if (o.seipd_v2) {
    V2Params p{o.cipher, o.aead, o.chunk_size_octet, crypto::random_bytes(32)};
    AV_TRY(data, seipd_v2_encrypt(content, session_key, p));
  } else {
    AV_TRY(data, seipd_v1_encrypt(content, o.cipher, session_key));
  }
  write_packet(out, Tag::Seipd, data);
  return out;
}

Result<Bytes> encrypt_with_password(ByteView plain, std::string_view password,
                                    const EncryptOptions& o) {
  int64_t now = now_or(o.now);
  size_t klen = crypto::key_size(o.cipher);
  if (!klen) return unsupported("unsupported cipher");
  Bytes session_key = crypto::random_bytes(klen);
  Bytes out;
  AV_TRY(Bytes skesk, skesk_v6(session_key, password, o.cipher, o.aead));
  write_packet(out, Tag::Skesk, skesk);
  AV_TRY(Bytes content, inner_content(plain, o, now));
  V2Params p{o.cipher, o.aead, o.chunk_size_octet, crypto::random_bytes(32)};
  AV_TRY(Bytes data, seipd_v2_encrypt(content, session_key, p));
  write_packet(out, Tag::Seipd, data);
  return out;
}

Result<EncryptionInfo> inspect_message(ByteView message, const Limits& limits) {
  AV_TRY(auto packets, parse_packets(message, limits));
  EncryptionInfo info;
  for (const auto& p : packets) {
    switch (p.kind()) {
      case Tag::Pkesk:
        ++info.pkesk_count;
        break;
      case Tag::Skesk: {
        ++info.skesk_count;
        auto s = parse_skesk(p.body);
        info.skesk_s2k_types.push_back(s && !s->s2k.empty() ? s->s2k[0] : 0xFF);
        break;
      }
      case Tag::Seipd:
      case Tag::Sed:
      case Tag::Aead:
        info.encrypted = true;
        break;
      default:
        break;
    }
  }
  return info;
}

namespace {

// Failures that only say that a key or password is not the one the packet was made for.
bool fits_not(const Error& e) {
  return e.is(Errc::IntegrityFailure) || e.is(Errc::NoSessionKey);
}

}  // namespace

Result<Message> decrypt(ByteView message, const std::vector<SecretKey>& keys,
                        const std::vector<std::string>& passwords, const Limits& limits) {
  AV_TRY(auto packets, parse_packets(message, limits));
  const Packet* data = nullptr;
  std::vector<const Packet*> pkesks, skesks;
  for (const auto& p : packets) {
    switch (p.kind()) {
      case Tag::Pkesk:
        pkesks.push_back(&p);
        break;
      case Tag::Skesk:
        skesks.push_back(&p);
        break;
      case Tag::Marker:
      case Tag::Padding:
        break;
      case Tag::Sed:
        return fail(Errc::Unsupported,
                    "symmetrically encrypted data without integrity protection is refused");
      case Tag::Aead:
        return fail(Errc::Unsupported,
                    "the non-standard AEAD encrypted data packet (type 20) is not supported");
      case Tag::Seipd:
        if (data) return malformed("more than one encrypted data packet");
        data = &p;
        break;
      default:
        if (!data) return fail(Errc::NotEncrypted, "the message is not encrypted");
        return malformed(fmt::format("unexpected packet type {} after the encrypted data", p.tag));
    }
  }
  if (!data) return fail(Errc::NotEncrypted, "the message is not encrypted");
  if (data->body.empty()) return malformed("empty encrypted data packet");
  if (pkesks.size() + skesks.size() > limits.max_session_key_packets)
    return fail(Errc::TooLarge, "too many session key packets");
  uint8_t version = data->body[0];
  if (version != 1 && version != 2)
    return unsupported(fmt::format("unsupported encrypted data version {}", version));
  // What is wrong with the data itself is told before any key is tried, so that a failure
  // in the loop below always belongs to the key.
  std::optional<V2Data> v2;
  if (version == 2) {
    AV_TRY(v2, parse_seipd_v2(data->body));
  } else if (data->body.size() < 1 + 8 + 2 + 22) {
    return malformed("encrypted data too short");
  }

  std::vector<SessionKey> candidates;
  std::vector<std::string> errors;
  std::vector<const KeyMaterial*> decryption_keys;
  if (!pkesks.empty())
    for (const auto& key : keys)
      for (const KeyMaterial* km : key.decryption_keys())
        decryption_keys.push_back(km);
  for (const Packet* p : pkesks) {
    Reader r(p->body);
    auto v = r.u8();
    if (!v) continue;
    bool v3 = *v == 3;
    std::optional<KeyId> want_id;
    std::optional<Fingerprint> want_fp;
    if (*v == 3) {
      auto id = r.take(8);
      if (!id) continue;
      KeyId k;
      for (uint8_t b : *id)
        k.value = k.value << 8 | b;
      want_id = k;
    } else if (*v == 6) {
      auto n = r.u8();
      if (!n) continue;
      auto f = r.take(*n);
      if (!f) continue;
      if (*n > 1) want_fp = Fingerprint{Bytes(f->begin() + 1, f->end())};
    } else {
      errors.push_back(fmt::format("unsupported session key packet version {}", *v));
      continue;
    }
    auto algo = r.u8();
    if (!algo) continue;
    ByteView fields = r.rest();
    for (const KeyMaterial* km : decryption_keys) {
      if (static_cast<uint8_t>(km->algo) != *algo &&
          !(km->algo == PkAlgo::Rsa && *algo == static_cast<uint8_t>(PkAlgo::RsaEncrypt)))
        continue;
      if (want_id && !want_id->is_wildcard() && *want_id != km->key_id) continue;
      if (want_fp && *want_fp != km->fingerprint) continue;
      auto sk = pk_decrypt_fields(*km, fields, v3);
      if (sk) {
        candidates.push_back(std::move(*sk));
      } else if (!fits_not(sk.error())) {
        errors.push_back(sk.error().to_string());
      }
    }
  }
  size_t tries = 0;
  for (const Packet* p : skesks) {
    if (tries >= limits.max_password_tries) break;
    auto s = parse_skesk(p->body);
    if (!s) {
      errors.push_back(s.error().to_string());
      continue;
    }
    for (const auto& pw : passwords) {
      if (tries++ >= limits.max_password_tries) break;
      auto sk = skesk_decrypt(*s, pw);
      if (sk) {
        if (s->version == 6 && !sk->algo) sk->algo = s->cipher;
        candidates.push_back(std::move(*sk));
      } else if (!fits_not(sk.error())) {
        errors.push_back(sk.error().to_string());
      }
    }
  }
  constexpr std::string_view kNoFit = "no key or password fits the message";
  if (candidates.empty()) {
    std::string why = pkesks.empty() && skesks.empty() ? "the message has no session key packet"
                      : errors.empty()                 ? std::string(kNoFit)
                                       : fmt::format("{}: {}", kNoFit, errors.front());
    return fail(Errc::NoSessionKey, why);
  }
  // Every candidate is tried: a wrong password before the right one must not end the
  // search. A failure counts only for keys something vouches for (a public-key packet or
  // an AEAD-protected password packet); with the others it just means they do not fit.
  Result<Bytes> plain = fail(Errc::NoSessionKey, std::string(kNoFit));
  std::optional<Error> vouched_failure;
  for (const auto& c : candidates) {
    if (version == 1) {
      if (!c.algo) continue;
      plain = seipd_v1_decrypt(data->body, *c.algo, c.key);
    } else {
      plain = seipd_v2_decrypt(*v2, c.key);
    }
    if (plain) break;
    if (!c.unchecked && !vouched_failure) vouched_failure = std::move(plain.error());
  }
  if (!plain) {
    if (vouched_failure) return std::unexpected(std::move(*vouched_failure));
    return fail(Errc::NoSessionKey, std::string(kNoFit));
  }
  Message msg;
  msg.encrypted = true;
  msg.seipd_version = version;
  InnerState st{limits, message.size()};
  AV_CHECK(read_inner(*plain, 1, st, msg));
  if (!st.have_literal) return malformed("the message has no literal data");
  return msg;
}

Result<Message> read_message(ByteView message, const Limits& limits) {
  Message msg;
  InnerState st{limits, message.size()};
  AV_CHECK(read_inner(message, 0, st, msg));
  return msg;
}

std::vector<Fingerprint> Message::issuer_fingerprints() const {
  std::vector<Fingerprint> out;
  for (const auto& s : signatures)
    for (auto& f : s.issuer_fingerprints())
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

std::vector<KeyId> Message::issuer_key_ids() const {
  std::vector<KeyId> out;
  for (const auto& s : signatures)
    for (auto& f : s.issuer_key_ids())
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

bool Message::verify_with(const PublicKey& key, int64_t now) const {
  for (const auto& s : signatures)
    if (data_signature_valid(s, key, data, now)) return true;
  return false;
}

std::vector<Fingerprint> Message::verify(const std::vector<PublicKey>& keys, int64_t now) const {
  std::vector<Fingerprint> out;
  for (const auto& k : keys)
    if (verify_with(k, now)) {
      Fingerprint f = k.fingerprint();
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
    }
  return out;
}

Result<Bytes> sign_detached(ByteView data, const SecretKey& key, int64_t now, SigType type,
                            HashAlgo hash) {
  now = now_or(now);
  if (type != SigType::Binary && type != SigType::Text)
    return unsupported("only binary and text signatures are made");
  AV_TRY(const KeyMaterial* sk, key.signing_key(now));
  Bytes text;
  if (type == SigType::Text) text = canonical_text(data);
  ByteView d = type == SigType::Text ? ByteView(text) : data;
  AV_TRY(Signature sig, make_signature(*sk, type, hash, now, {}, [&](const Feed& f) { f(d); }));
  Bytes out;
  write_packet(out, Tag::Signature, sig.serialize());
  return out;
}

Result<std::vector<Fingerprint>> verify_detached(ByteView data, ByteView signature_packets,
                                                 const std::vector<PublicKey>& keys, int64_t now) {
  AV_TRY(auto packets, parse_packets(signature_packets));
  std::vector<Signature> sigs;
  for (const auto& p : packets) {
    if (p.kind() == Tag::Marker) continue;
    if (p.kind() != Tag::Signature) return malformed("not a signature");
    auto s = Signature::parse(p.body);
    if (s) sigs.push_back(std::move(*s));
  }
  if (sigs.empty() && !packets.empty()) return unsupported("no readable signature");
  if (packets.empty()) return malformed("no signature packet");
  std::vector<Fingerprint> out;
  for (const auto& k : keys) {
    for (const auto& s : sigs) {
      if (data_signature_valid(s, k, data, now)) {
        Fingerprint f = k.fingerprint();
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
        break;
      }
    }
  }
  return out;
}

Result<Bytes> dearmor_message(std::string_view text, size_t limit) {
  AV_TRY(Armored a,
         dearmor_expect(text, {ArmorKind::Message, ArmorKind::MessagePart, ArmorKind::ArmoredFile},
                        limit));
  return std::move(a.data);
}

Result<Bytes> dearmor_signature(std::string_view text, size_t limit) {
  AV_TRY(Armored a, dearmor_expect(text, {ArmorKind::Signature}, limit));
  return std::move(a.data);
}

Result<PublicKey> public_key_from_armor(std::string_view text, size_t limit) {
  AV_TRY(Armored a, dearmor_expect(text, {ArmorKind::PublicKey, ArmorKind::ArmoredFile}, limit));
  return PublicKey::from_bytes(a.data);
}

}  // namespace avelin::pgp
