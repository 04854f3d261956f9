/*
 * Encrypts, decrypts, signs and verifies OpenPGP messages as streams, with in-memory overloads on
 * top. Encryption writes the session key packets, then pushes literal data through optional
 * signing and compression into a version 1 or 2 encrypting writer; the layers must be finished
 * from the inside out. Decryption gathers candidate session keys first and tries them in turn over
 * a decrypting source, whose packets read_inner parses under limits shared through InnerState.
 * Literal data is hashed on its way out, so that signatures can be checked later from
 * Message::digests. Output appears before the last integrity check, so callers must discard it
 * when an error is returned.
 */
#include "pgp/message.hpp"

#include <fmt/format.h>

#include <cstring>
#include <ctime>
#include <limits>

#include "pgp/crypto.hpp"
#include "pgp/layers.hpp"

namespace avelin::pgp {

// Hashes of the literal data taken while it was read, in the state before a signature's
// own fields: one for each hash algorithm and form (binary or text) that signatures named.
struct DataDigests {
  struct Entry {
    HashAlgo algo;
    bool text;
    crypto::Hasher hasher;
  };
  // The hashers stay unfinished. sig_verifies works on clones, so one entry can serve several
  // signatures and keys.
  std::vector<Entry> entries;
};

namespace {

using Feed = std::function<void(ByteView)>;

// Exactly 20 octets: 16 of text and 4 spaces. The spaces are hashed into the ECDH key, so trimming
// them would make sender and recipient derive different keys.
constexpr std::string_view kAnonymousSender = "Anonymous Sender    ";

int64_t now_or(int64_t t) {
  // Zero stands for "use the clock", so the epoch itself cannot be requested.
  return t ? t : static_cast<int64_t>(std::time(nullptr));
}

uint16_t checksum(ByteView key) {
  // Plain sum modulo 65536; sixteen bytes of 0xFF give 4080, or 0x0FF0.
  uint16_t s = 0;
  for (uint8_t b : key)
    s = static_cast<uint16_t>(s + b);
  return s;
}

void put_u64(Bytes& out, uint64_t v) {
  // Most significant octet first, as OpenPGP stores its numbers.
  for (int s = 56; s >= 0; s -= 8)
    out.push_back(static_cast<uint8_t>(v >> s));
}

// ---- public-key session key packets ----

Bytes ecdh_param(const KeyMaterial& k) {
  // Sender and recipient must build the same bytes from the recipient's key; any difference yields
  // another wrapping key and the unwrap fails. The four octets starting with 3 repeat the
  // derivation block of the public key packet.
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
  // The counter of the first and only round. The smallest hash allowed above gives 32 bytes, which
  // already covers the longest AES key.
  Bytes ctr{0, 0, 0, 1};
  h.update(ctr);
  h.update(shared);
  h.update(ecdh_param(k));
  Bytes d = h.finish();
  // Can only shorten: AES-128 with SHA-256 keeps the first 16 of 32 bytes.
  d.resize(n);
  return d;
}

// The session key with its algorithm octet (v3) and checksum, as RSA and ECDH carry it.
Bytes key_payload(std::optional<SymAlgo> algo, ByteView key) {
  Bytes m;
  // Absent for version 6 packets, since the header of version 2 data names the cipher.
  if (algo) m.push_back(static_cast<uint8_t>(*algo));
  put_bytes(m, key);
  // Covers the key alone, not the algorithm octet in front of it; split_payload checks the same
  // range.
  put_u16(m, checksum(key));
  return m;
}

// Produces just the algorithm-specific fields; pkesk_packet puts the header in front. A given
// `algo` means a version 3 packet, none means version 6, and the decrypting side must be told the
// same through its v3 argument.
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
      // One to eight bytes are added, so the last byte tells how many. A version 3 payload with an
      // AES-256 key has 1 + 32 + 2 = 35 bytes and gets five bytes of value 5, making 40. A payload
      // that already fills its blocks gets eight more.
      uint8_t pad = static_cast<uint8_t>(8 - m.size() % 8);
      m.insert(m.end(), pad, pad);
      Bytes eph_point, shared;
      if (k.curve == Curve::Curve25519Legacy) {
        // The 0x40 octet is a marker and not part of the key; it is checked here and stripped for
        // the agreement.
        if (k.mpis[0].size() != 33 || k.mpis[0][0] != 0x40)
          return malformed("invalid Curve25519 point");
        AV_TRY(auto agreed, crypto::x_agree_ephemeral(false, ByteView(k.mpis[0]).subspan(1)));
        shared = std::move(agreed.shared);
        eph_point = {0x40};
        put_bytes(eph_point, agreed.ephemeral_public);
      } else if (!k.group().empty()) {
        AV_TRY(auto agreed, crypto::ec_agree_ephemeral(k.group(), k.mpis[0]));
        shared = std::move(agreed.shared);
        eph_point = std::move(agreed.ephemeral_public);
      } else {
        return unsupported(fmt::format("unsupported ECDH curve of {}", k.describe()));
      }
      AV_TRY(Bytes kek, ecdh_kek(k, shared));
      AV_TRY(Bytes wrapped, crypto::key_wrap(k.kdf_cipher, kek, m));
      put_mpi(out, eph_point);
      // Key wrapping adds 8 bytes, so the 40 bytes of the example above become 48, which fits one
      // octet.
      out.push_back(static_cast<uint8_t>(wrapped.size()));
      put_bytes(out, wrapped);
      return out;
    }
    case PkAlgo::X25519:
    case PkAlgo::X448: {
      bool x448 = k.algo == PkAlgo::X448;
      AV_TRY(auto agreed, crypto::x_agree_ephemeral(x448, k.native));
      const Bytes& ep = agreed.ephemeral_public;
      // Ephemeral key, recipient key, shared secret: pk_decrypt_fields has to concatenate them in
      // this order to reach the same wrapping key.
      Bytes ikm = ep;
      put_bytes(ikm, k.native);
      put_bytes(ikm, agreed.shared);
      std::string_view info = x448 ? "OpenPGP X448" : "OpenPGP X25519";
      AV_TRY(Bytes kek, crypto::hkdf(x448 ? HashAlgo::Sha512 : HashAlgo::Sha256, ikm, {},
                                     as_bytes(info), x448 ? 32 : 16));
      // The bare key is wrapped, without checksum or padding; key wrap has an integrity check of
      // its own, and AES keys fill its 8-byte blocks.
      AV_TRY(Bytes wrapped, crypto::key_wrap(x448 ? SymAlgo::Aes256 : SymAlgo::Aes128, kek, key));
      put_bytes(out, ep);
      // The length includes the algorithm octet when there is one: a wrapped AES-256 key has 40
      // bytes, so version 3 writes 41. That octet stays outside the wrapped part.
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
  // Empty when the packet named no cipher. open_data then refuses the key for version 1 data,
  // which does not name one either.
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
  // At least one key byte must remain between the optional algorithm octet and the sum; this also
  // keeps the subtraction below from wrapping.
  if (m.size() < off + 2 + 1) return false;
  ByteView key = m.subspan(off, m.size() - off - 2);
  uint16_t sum = static_cast<uint16_t>(m[m.size() - 2] << 8 | m[m.size() - 1]);
  if (with_algo) out.algo = static_cast<SymAlgo>(m[0]);
  // `out` is filled even when the sum turns out wrong, so a caller that goes on after false has to
  // replace it.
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
        // A bad checksum is treated like bad padding, and whatever split_payload stored is
        // overwritten.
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
        // The stored scalar is big-endian and may have lost leading zeros. Padding has to come
        // before the reversal: a 31-byte value then ends in a zero in native order, where its most
        // significant byte belongs.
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
      // Emptiness is tested first because back() needs an element, and the last test keeps the
      // size subtraction below from wrapping.
      if (m.empty() || m.back() == 0 || m.back() > 8 || m.back() > m.size())
        return fail(Errc::NoSessionKey, "invalid session key padding");
      size_t pad = m.back();
      // Each padding byte repeats the count; this undoes the padding in pk_encrypt_fields.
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
        // The length octet counted the cipher octet too, so `rest` holds it first and the wrapped
        // key after it.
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
    // An anonymous packet has length 0 here, or key ID 0 in version 3. The recipient then cannot
    // pick a key by name and has to try all that fit the algorithm.
    if (anonymous) {
      b.push_back(0);
    } else {
      // Counts the key version octet as well: 21 for a 20-byte fingerprint. session_key_candidates
      // drops that octet before comparing.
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
  // The chunk size is 2 to the power of this octet plus 6: 0 means 64 bytes, 16 means 4 MiB.
  uint8_t chunk_octet;
  Bytes salt;
};

Result<std::pair<Bytes, Bytes>> v2_keys(const V2Params& p, ByteView session_key) {
  size_t klen = crypto::key_size(p.cipher);
  size_t nlen = crypto::aead_nonce_size(p.aead);
  // Binding the parameters into the derivation makes a changed header lead to different keys.
  Bytes info{0xD2, 2, static_cast<uint8_t>(p.cipher), static_cast<uint8_t>(p.aead), p.chunk_octet};
  // The nonce is derived without its last 8 bytes, which the chunk index fills. AES-256 with OCB,
  // whose nonce has 15 bytes, needs 32 + 15 - 8 = 39 bytes: 32 for the key and 7 for the prefix.
  AV_TRY(Bytes okm, crypto::hkdf(HashAlgo::Sha256, session_key, p.salt, info, klen + nlen - 8));
  Bytes key(okm.begin(), okm.begin() + static_cast<long>(klen));
  Bytes iv(okm.begin() + static_cast<long>(klen), okm.end());
  return std::pair{key, iv};
}

// Prefix and index together make a full nonce. The index must not repeat under one key, which is
// why sealing and opening increment it for each chunk.
Bytes nonce_for(ByteView iv, uint64_t index) {
  Bytes n(iv.begin(), iv.end());
  put_u64(n, index);
  return n;
}

constexpr size_t kBuffer = 64 * 1024;

// A buffer of kBuffer bytes that each thread lends to one use at a time. A fresh one per
// message was cleared, and on a thread with an arena of its own its memory often went back
// to the system when freed and was faulted in again for the next message. A use while it
// is lent (none in practice) gets one of its own.
class LentBuffer {
 public:
  // Taking the buffer leaves the thread's own empty, so a nested use simply allocates another.
  // After the first use the size is already right and resize does nothing.
  LentBuffer() : buf_(std::move(kept())) { buf_.resize(kBuffer); }
  ~LentBuffer() { kept() = std::move(buf_); }
  LentBuffer(const LentBuffer&) = delete;
  LentBuffer& operator=(const LentBuffer&) = delete;
  // Holds leftovers of the previous use: read only what has been written since it was lent.
  Bytes& get() { return buf_; }

 private:
  static Bytes& kept() {
    thread_local Bytes b;
    return b;
  }
  Bytes buf_;
};

// Version 2 data: the content in AEAD chunks, each sealed once it is full, and a final tag
// over the total length.
class SeipdV2Writer : public Layer {
 public:
  SeipdV2Writer(Writer& out, const V2Params& p) : packet_(out, Tag::Seipd), p_(p) {}
  // Must come before the first write: it derives the keys and sends the header that the chunks
  // follow.
  Result<void> start(ByteView session_key) {
    AV_TRY(auto keys, v2_keys(p_, session_key));
    key_ = std::move(keys.first);
    iv_ = std::move(keys.second);
    // Authenticated with each chunk. The same five octets serve as derivation info in v2_keys, and
    // SeipdV2Source must build them identically.
    ad_ = {0xD2, 2, static_cast<uint8_t>(p_.cipher), static_cast<uint8_t>(p_.aead), p_.chunk_octet};
    chunk_ = size_t{1} << (p_.chunk_octet + 6);
    Bytes head{2, static_cast<uint8_t>(p_.cipher), static_cast<uint8_t>(p_.aead), p_.chunk_octet};
    put_bytes(head, p_.salt);
    return packet_.write(head);
  }
  Result<void> write(ByteView data) override {
    total_ += data.size();
    while (!data.empty()) {
      // Whole chunks are sealed straight from the caller's data without a copy, but only while
      // nothing is buffered, or bytes would overtake earlier ones. With chunks of 4096, a first
      // write of 5000 seals one and keeps 904.
      if (buf_.empty() && data.size() >= chunk_) {
        AV_CHECK(seal(data.first(chunk_)));
        data = data.subspan(chunk_);
        continue;
      }
      size_t n = std::min(chunk_ - buf_.size(), data.size());
      buf_.insert(buf_.end(), data.begin(), data.begin() + static_cast<long>(n));
      data = data.subspan(n);
      if (buf_.size() == chunk_) {
        AV_CHECK(seal(buf_));
        buf_.clear();
      }
    }
    return ok();
  }
  Result<void> finish() override {
    // Only the last chunk may be short. Empty content, or content that ends on a chunk boundary,
    // adds no chunk here.
    if (!buf_.empty()) AV_CHECK(seal(buf_));
    buf_.clear();
    Bytes final_ad = ad_;
    // The closing tag seals no content. It authenticates the total length under the next unused
    // index, so a message cut off at a chunk boundary does not verify.
    put_u64(final_ad, total_);
    AV_TRY(Bytes tag,
           crypto::aead_seal(p_.cipher, p_.aead, key_, nonce_for(iv_, index_), final_ad, {}));
    AV_CHECK(packet_.write(tag));
    return packet_.finish();
  }

 private:
  Result<void> seal(ByteView part) {
    AV_TRY(Bytes sealed,
           crypto::aead_seal(p_.cipher, p_.aead, key_, nonce_for(iv_, index_++), ad_, part));
    return packet_.write(sealed);
  }
  PacketWriter packet_;
  V2Params p_;
  Bytes key_, iv_, ad_, buf_;
  size_t chunk_ = 0;
  uint64_t index_ = 0, total_ = 0;
};

// Version 1 data: a random block with its last two octets repeated, the content and a
// modification detection code (SHA-1 over all of it), in CFB.
class SeipdV1Writer : public Layer {
 public:
  explicit SeipdV1Writer(Writer& out) : packet_(out, Tag::Seipd) {}
  Result<void> start(SymAlgo algo, ByteView key) {
    size_t bs = crypto::block_size(algo);
    // The IV is all zeros by design of the format; the random block written first is what makes
    // equal messages differ.
    AV_TRY(cfb_, crypto::CfbStream::make(algo, key, Bytes(bs, 0), true));
    AV_TRY(mdc_, crypto::Hasher::make(HashAlgo::Sha1));
    uint8_t version = 1;
    AV_CHECK(packet_.write(ByteView(&version, 1)));
    Bytes prefix = crypto::random_bytes(bs);
    // Appending does not move what is read next, so both lines copy from the original block. AES
    // gives 18 octets in all.
    prefix.push_back(prefix[bs - 2]);
    prefix.push_back(prefix[bs - 1]);
    // Goes through write so that the prefix is hashed as well as encrypted, as the detection code
    // requires.
    return write(prefix);
  }
  Result<void> write(ByteView data) override {
    while (!data.empty()) {
      ByteView part = data.first(std::min(data.size(), kBuffer));
      // The hash is over the plaintext, so it is fed from `part` and not from the encrypted
      // buffer.
      mdc_->update(part);
      buf_.resize(part.size());
      AV_CHECK(cfb_->update(part, buf_.data()));
      AV_CHECK(packet_.write(buf_));
      data = data.subspan(part.size());
    }
    return ok();
  }
  Result<void> finish() override {
    // Header of the modification detection packet: 0xD3 is its tag, 0x14 the length 20 of a SHA-1
    // hash. These two octets are hashed as well, so they go in before the hash is finished.
    Bytes tail{0xD3, 0x14};
    mdc_->update(tail);
    put_bytes(tail, mdc_->finish());
    buf_.resize(tail.size());
    AV_CHECK(cfb_->update(tail, buf_.data()));
    AV_CHECK(packet_.write(buf_));
    return packet_.finish();
  }

 private:
  PacketWriter packet_;
  std::optional<crypto::CfbStream> cfb_;
  std::optional<crypto::Hasher> mdc_;
  Bytes buf_;
};

// The plaintext of version 1 data, released up to the last 22 bytes (the modification
// detection code packet), which are checked when the data ends.
class SeipdV1Source : public Source {
 public:
  explicit SeipdV1Source(Source& body) : body_(body) {}
  Result<void> start(SymAlgo algo, ByteView key) {
    size_t bs = crypto::block_size(algo);
    if (!bs) return unsupported(fmt::format("unsupported cipher {}", int(algo)));
    // A version 4 password packet can yield octets of any length under a wrong password. This
    // error lets the caller go on to its next candidate.
    if (key.size() != crypto::key_size(algo))
      return fail(Errc::IntegrityFailure, "session key does not fit the cipher");
    AV_TRY(cfb_, crypto::CfbStream::make(algo, key, Bytes(bs, 0), false));
    AV_TRY(mdc_, crypto::Hasher::make(HashAlgo::Sha1));
    // Random block plus its two repeated octets; read hashes them and does not release them.
    prefix_ = bs + 2;
    return ok();
  }
  Result<size_t> read(std::span<uint8_t> out) override {
    // Afterwards there is either at least one byte that may be released or the input has ended.
    // The 22 bytes at the end of what is buffered are held back because they may be the detection
    // code.
    while (pend_.size() - pos_ <= prefix_ + 22 && !end_)
      AV_CHECK(fill());
    size_t avail = pend_.size() - pos_;
    if (prefix_) {
      // The first time, prefix and detection code must both be present; this guarantees that
      // exactly 22 bytes remain when the end is reached.
      if (avail < prefix_ + 22) return malformed("encrypted data too short");
      mdc_->update(ByteView(pend_).subspan(pos_, prefix_));
      pos_ += prefix_;
      avail -= prefix_;
      prefix_ = 0;
    }
    if (avail > 22) {
      size_t n = std::min(out.size(), avail - 22);
      std::memcpy(out.data(), pend_.data() + pos_, n);
      // Hashes what is handed out, in the same order, so that at the end the hash covers prefix
      // and content.
      mdc_->update(ByteView(pend_).subspan(pos_, n));
      pos_ += n;
      return n;
    }
    if (!checked_) {
      ByteView tail = ByteView(pend_).subspan(pos_);
      mdc_->update(tail.first(2));
      Bytes mdc = mdc_->finish();
      // Lets later reads at the end return 0 without finishing the hasher a second time.
      checked_ = true;
      if (!(tail[0] == 0xD3 && tail[1] == 0x14) || !crypto::equal_ct(mdc, tail.subspan(2)))
        return fail(Errc::IntegrityFailure, "modification detected (MDC mismatch)");
    }
    return size_t{0};
  }

 private:
  Result<void> fill() {
    // Released bytes are dropped before more are read, which keeps the buffer near kBuffer
    // whatever the size of the message.
    if (pos_ > 0) {
      pend_.erase(pend_.begin(), pend_.begin() + static_cast<long>(pos_));
      pos_ = 0;
    }
    size_t old = pend_.size();
    pend_.resize(old + kBuffer);
    AV_TRY(size_t n, body_.read(std::span(pend_).subspan(old)));
    AV_CHECK(cfb_->update(ByteView(pend_).subspan(old, n), pend_.data() + old));  // in place
    pend_.resize(old + n);
    // A short read is not the end; only a read of nothing is.
    end_ = n == 0;
    return ok();
  }

  Source& body_;
  std::optional<crypto::CfbStream> cfb_;
  std::optional<crypto::Hasher> mdc_;
  Bytes pend_;
  size_t pos_ = 0;
  size_t prefix_ = 0;
  bool end_ = false;
  bool checked_ = false;
};

// The header of version 2 data, checked before any session key is tried.
Result<V2Params> read_seipd_v2_header(Source& body) {
  uint8_t h[3];
  AV_CHECK(read_exact(body, h));
  V2Params p;
  p.cipher = static_cast<SymAlgo>(h[0]);
  p.aead = static_cast<AeadAlgo>(h[1]);
  p.chunk_octet = h[2];
  // Caps a chunk at 4 MiB (2 to the power of 22), and so the memory that one chunk of a received
  // message can ask for.
  if (p.chunk_octet > 16) return malformed("invalid AEAD chunk size");
  if (crypto::key_size(p.cipher) == 0)
    return unsupported(fmt::format("unsupported cipher {}", h[0]));
  if (p.aead != AeadAlgo::Ocb && p.aead != AeadAlgo::Gcm && p.aead != AeadAlgo::Eax)
    return unsupported(fmt::format("unsupported AEAD algorithm {}", h[1]));
  p.salt.resize(32);
  AV_CHECK(read_exact(body, p.salt));
  return p;
}

// The plaintext of version 2 data, chunk by chunk; a chunk is known to be the last when
// only the final tag follows it.
class SeipdV2Source : public Source {
 public:
  SeipdV2Source(Source& body, const V2Params& p) : body_(body), p_(p) {}
  Result<void> start(ByteView session_key) {
    // Like the size test of version 1: a key of the wrong size is treated as one that does not
    // fit.
    if (crypto::key_size(p_.cipher) != session_key.size())
      return fail(Errc::IntegrityFailure, "session key does not fit the cipher");
    AV_TRY(auto keys, v2_keys(p_, session_key));
    key_ = std::move(keys.first);
    iv_ = std::move(keys.second);
    ad_ = {0xD2, 2, static_cast<uint8_t>(p_.cipher), static_cast<uint8_t>(p_.aead), p_.chunk_octet};
    chunk_ = size_t{1} << (p_.chunk_octet + 6);
    return ok();
  }
  Result<size_t> read(std::span<uint8_t> out) override {
    // A loop, because the last call to next_chunk may check the final tag alone and yield no
    // plaintext.
    while (plain_pos_ == plain_.size()) {
      if (done_) return size_t{0};
      AV_CHECK(next_chunk());
    }
    size_t n = std::min(out.size(), plain_.size() - plain_pos_);
    std::memcpy(out.data(), plain_.data() + plain_pos_, n);
    plain_pos_ += n;
    return n;
  }

 private:
  Result<void> next_chunk() {
    // One chunk, its tag and the final tag: 4128 bytes for chunks of 4096. Only with that much
    // buffered is it certain that a full chunk is not the closing tag in part.
    size_t want = chunk_ + 16 + 16;
    while (enc_.size() < want && !end_) {
      size_t old = enc_.size();
      enc_.resize(want);
      AV_TRY(size_t n, body_.read(std::span(enc_).subspan(old)));
      enc_.resize(old + n);
      end_ = n == 0;
    }
    // Emptied before opening, so that a chunk that fails leaves nothing for read to hand out.
    plain_.clear();
    plain_pos_ = 0;
    // If just 16 bytes remain after this, they are the final tag, and the next call takes the
    // other branch with an empty `last`.
    if (enc_.size() == want) {
      AV_TRY(plain_, crypto::aead_open(p_.cipher, p_.aead, key_, nonce_for(iv_, index_++), ad_,
                                       ByteView(enc_).first(chunk_ + 16)));
      enc_.erase(enc_.begin(), enc_.begin() + static_cast<long>(chunk_ + 16));
    } else {
      if (enc_.size() < 16) return malformed("encrypted data too short");
      // The closing 16 bytes belong to the final tag; what stands before them is the last chunk
      // with its own tag.
      ByteView last = ByteView(enc_).first(enc_.size() - 16);
      if (!last.empty()) {
        AV_TRY(plain_,
               crypto::aead_open(p_.cipher, p_.aead, key_, nonce_for(iv_, index_++), ad_, last));
      }
      Bytes final_ad = ad_;
      // total_ does not yet include this chunk, hence the sum. The tag is checked before the
      // function returns, so the last chunk's text is held back until the length has been
      // confirmed.
      put_u64(final_ad, total_ + plain_.size());
      AV_CHECK(crypto::aead_open(p_.cipher, p_.aead, key_, nonce_for(iv_, index_), final_ad,
                                 ByteView(enc_).last(16)));
      done_ = true;
    }
    total_ += plain_.size();
    return ok();
  }

  Source& body_;
  V2Params p_;
  Bytes key_, iv_, ad_, enc_, plain_;
  size_t chunk_ = 0, plain_pos_ = 0;
  uint64_t index_ = 0, total_ = 0;
  bool end_ = false, done_ = false;
};

// ---- symmetric session key packets ----

Result<Bytes> skesk_v6(ByteView session_key, std::string_view password, SymAlgo cipher,
                       AeadAlgo aead) {
  Bytes s2k{1, static_cast<uint8_t>(HashAlgo::Sha256)};
  put_bytes(s2k, crypto::random_bytes(8));
  size_t klen = crypto::key_size(cipher);
  AV_TRY(Bytes ikm, s2k_derive(s2k, password, klen));
  // Used twice, as derivation info and as authenticated data; skesk_decrypt must build the same
  // four octets.
  Bytes info{0xC3, 6, static_cast<uint8_t>(cipher), static_cast<uint8_t>(aead)};
  AV_TRY(Bytes kek, crypto::hkdf(HashAlgo::Sha256, ikm, {}, info, klen));
  Bytes iv = crypto::random_bytes(crypto::aead_nonce_size(aead));
  AV_TRY(Bytes enc, crypto::aead_seal(cipher, aead, kek, iv, info, session_key));
  // The second octet counts what precedes the encrypted key: cipher, AEAD and specifier length,
  // then specifier and IV. With OCB that is 3 + 10 + 15 = 28.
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
  // Empty in a version 4 packet when the key derived from the password is itself the session key.
  Bytes encrypted;
};

// Lengths include the type octet. Type 4 is measured although s2k_derive refuses it, so that such
// packets still parse and inspect_message can report their type.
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
    // Looks ahead at the specifier without moving r, since its length depends on its first octet.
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
    // The IV has no length of its own: it is what the counted fields hold beyond the specifier.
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
    // Applies to both version 4 forms below, as neither contains anything to test the password
    // against.
    sk.unchecked = true;
    if (s.encrypted.empty()) {
      sk.algo = s.cipher;
      sk.key = std::move(k);
      return sk;
    }
    // A zero IV belongs to this packet format.
    Bytes iv(crypto::block_size(s.cipher), 0);
    AV_TRY(Bytes d, crypto::cfb(s.cipher, k, iv, s.encrypted, false));
    // The cipher octet and at least one byte of key. Whether the key suits that cipher is checked
    // when the data is opened.
    if (d.size() < 2) return malformed("invalid symmetric session key");
    sk.algo = static_cast<SymAlgo>(d[0]);
    sk.key.assign(d.begin() + 1, d.end());
    return sk;
  }
  Bytes info{0xC3, 6, static_cast<uint8_t>(s.cipher), static_cast<uint8_t>(s.aead)};
  AV_TRY(Bytes kek, crypto::hkdf(HashAlgo::Sha256, k, {}, info, klen));
  // Here a wrong password is noticed at once, by the tag. The cipher stays unset and is filled in
  // by session_key_candidates.
  AV_TRY(sk.key, crypto::aead_open(s.cipher, s.aead, kek, s.iv, info, s.encrypted));
  return sk;
}

// ---- inner message ----

// Literal data, signed when there is a signer (one-pass signature, literal data,
// signature), compressed when asked, written into `out` as it is read from `in`.
Result<void> write_content(Source& in, Writer& out, const EncryptOptions& o, int64_t now) {
  // The first piece of a large input decides whether compressing is worth it: pictures,
  // archives and encrypted files do not shrink, and deflating them only costs time.
  LentBuffer lent;
  Bytes& buf = lent.get();
  size_t have = 0;
  // A source may return less than asked for, so reading goes on until the buffer is full or the
  // input ends.
  while (have < buf.size()) {
    AV_TRY(size_t n, in.read(std::span(buf).subspan(have)));
    if (n == 0) break;
    have += n;
  }
  // Input shorter than the buffer is compressed without a trial when compression is asked for;
  // longer input is judged by its first 64 KiB.
  bool compress = o.compress && (have < kBuffer || compresses(ByteView(buf).first(have)));
  std::unique_ptr<Layer> z;
  Writer* w = &out;
  if (compress) {
    AV_TRY(z, deflate_layer(out));
    w = z.get();
  }
  const KeyMaterial* sk = nullptr;
  std::optional<crypto::Hasher> h;
  if (o.signer) {
    AV_TRY(sk, o.signer->signing_key(now));
    // Version, signature type, hash and key algorithm, then the key ID and a final 1 that says no
    // further one-pass packet follows. It goes before the data so that a reader knows which hash
    // to run while streaming.
    Bytes ops{3, static_cast<uint8_t>(SigType::Binary), static_cast<uint8_t>(o.hash),
              static_cast<uint8_t>(sk->algo)};
    put_u64(ops, sk->key_id.value);
    ops.push_back(1);
    Bytes packet;
    write_packet(packet, Tag::OnePassSignature, ops);
    AV_CHECK(w->write(packet));
    AV_TRY(h, crypto::Hasher::make(o.hash));
  }
  PacketWriter literal(*w, Tag::Literal);
  // Binary format and an empty file name, followed by the date. This header is not given to the
  // hasher: the signature covers the content alone.
  Bytes head{'b', 0};
  put_u32(head, static_cast<uint32_t>(now));
  AV_CHECK(literal.write(head));
  // Starts with the piece already read for the compression test, then reuses the same buffer for
  // the rest. Restarting from `in` would lose that piece.
  for (size_t n = have; n > 0;) {
    ByteView part = ByteView(buf).first(n);
    if (h) h->update(part);
    AV_CHECK(literal.write(part));
    AV_TRY(n, in.read(buf));
  }
  // The literal packet has to be closed before the signature packet is written into the same
  // stream.
  AV_CHECK(literal.finish());
  if (sk) {
    AV_TRY(Signature sig,
           make_signature_hashed(*sk, SigType::Binary, o.hash, now, {}, std::move(*h)));
    Bytes packet;
    write_packet(packet, Tag::Signature, sig.serialize());
    AV_CHECK(w->write(packet));
  }
  // Comes last because the signature too lies inside the compressed data. The encrypting writer
  // around it is finished by write_encrypted.
  if (z) AV_CHECK(z->finish());
  return ok();
}

Result<void> write_encrypted(Source& in, Writer& out, ByteView session_key, const EncryptOptions& o,
                             bool v2, int64_t now) {
  if (v2) {
    SeipdV2Writer enc(out,
                      V2Params{o.cipher, o.aead, o.chunk_size_octet, crypto::random_bytes(32)});
    AV_CHECK(enc.start(session_key));
    AV_CHECK(write_content(in, enc, o, now));
    return enc.finish();
  }
  SeipdV1Writer enc(out);
  AV_CHECK(enc.start(o.cipher, session_key));
  AV_CHECK(write_content(in, enc, o, now));
  return enc.finish();
}

// Line endings made CRLF on the way, as text signatures hash them (see canonical_text).
class TextCanon {
 public:
  void feed(ByteView in, Bytes& out) {
    out.clear();
    for (uint8_t b : in) {
      // A CR is held back until the next byte shows whether it belongs to a CRLF, even if that
      // byte arrives in the next call: "a\r" then "\nb" gives "a" then "\r\nb", one line ending
      // and not two. A lone CR becomes CRLF as well.
      if (cr_) {
        out.push_back('\r');
        out.push_back('\n');
        cr_ = false;
        if (b == '\n') continue;
      }
      if (b == '\r') {
        cr_ = true;
      } else if (b == '\n') {
        out.push_back('\r');
        out.push_back('\n');
      } else {
        out.push_back(b);
      }
    }
  }
  // Needed once after the last piece, or a CR at the very end would be missing from the hash.
  void end(Bytes& out) {
    out.clear();
    if (cr_) out = {'\r', '\n'};
    cr_ = false;
  }

 private:
  bool cr_ = false;
};

struct InnerState {
  InnerState(const Limits& l, std::optional<uint64_t> size) : limits(l), received(size) {}
  // A reference: the Limits object has to outlive the state.
  const Limits& limits;
  std::optional<uint64_t> received;  // size of the message as it came, when known
  size_t decompressed = 0;
  size_t compression_layers = 0;
  size_t packets = 0;
  size_t signature_bytes = 0;
  bool have_literal = false;
  // The digests the signatures seen so far need: hash algorithm, text or binary.
  std::vector<std::pair<HashAlgo, bool>> wanted;

  // The smaller of the fixed limit and allowance + ratio * received, less what has been
  // decompressed already. An allowance of 1000, a ratio of 100 and 50 bytes received give 6000. An
  // unknown size leaves the fixed limit alone.
  size_t decompression_budget() const {
    size_t bound = limits.max_decompressed;
    if (received) {
      const uint64_t max = std::numeric_limits<uint64_t>::max();
      // At least 1, as it is also the divisor in the overflow test below.
      uint64_t ratio = std::max<uint64_t>(limits.max_expansion_ratio, 1);
      uint64_t b = *received > (max - limits.expansion_allowance) / ratio
                       ? max
                       : limits.expansion_allowance + ratio * *received;
      bound = static_cast<size_t>(std::min<uint64_t>(b, bound));
    }
    // Stops at zero instead of wrapping when the budget is used up.
    return bound - std::min(bound, decompressed);
  }
  void want(HashAlgo h, SigType t) {
    std::pair<HashAlgo, bool> w{h, t == SigType::Text};
    // Kept free of duplicates, so that several signatures of one kind share a single hash run over
    // the data.
    if (std::find(wanted.begin(), wanted.end(), w) == wanted.end()) wanted.push_back(w);
  }
};

// Bounds on what is kept of a streamed message besides its data: any one signature or
// session key packet, all signatures together, all session key packets together.
constexpr size_t kMaxSmallPacket = size_t{1} << 20;
constexpr size_t kMaxSignatureBytes = size_t{4} << 20;
constexpr size_t kMaxSessionKeyBytes = size_t{4} << 20;

Result<void> read_literal(BodySource& body, InnerState& st, Message& msg, Writer& out) {
  uint8_t h[2];
  AV_CHECK(read_exact(body, h));
  msg.format = h[0];
  msg.filename.resize(h[1]);
  AV_CHECK(read_exact(body, std::span(reinterpret_cast<uint8_t*>(msg.filename.data()), h[1])));
  uint8_t d[4];
  AV_CHECK(read_exact(body, d));
  msg.date = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
  auto digests = std::make_shared<DataDigests>();
  // Signatures that were not announced before the literal data can get no entry, because the data
  // passes only once. Algorithms without a hasher are left out too.
  for (auto [algo, text] : st.wanted) {
    auto hasher = crypto::Hasher::make(algo);
    if (hasher) digests->entries.push_back({algo, text, std::move(*hasher)});
  }
  // One converter for each entry, as each carries its own pending CR. The `text` buffer can be
  // shared because it is consumed straight away.
  std::vector<TextCanon> canon(digests->entries.size());
  Bytes buf(kBuffer), text;
  while (true) {
    AV_TRY(size_t n, body.read(buf));
    if (n == 0) break;
    ByteView part = ByteView(buf).first(n);
    AV_CHECK(out.write(part));
    for (size_t i = 0; i < digests->entries.size(); ++i) {
      auto& e = digests->entries[i];
      if (e.text) {
        canon[i].feed(part, text);
        e.hasher.update(text);
      } else {
        e.hasher.update(part);
      }
    }
  }
  for (size_t i = 0; i < digests->entries.size(); ++i) {
    // Flushes a CR still held at the end of the data; binary entries have nothing pending.
    if (!digests->entries[i].text) continue;
    canon[i].end(text);
    digests->entries[i].hasher.update(text);
  }
  msg.digests = std::move(digests);
  return ok();
}

// The packets of a (decrypted) message, read as they come: the literal data goes to `out`,
// hashed on the way for the signatures around it.
Result<void> read_inner(Source& in, size_t depth, InnerState& st, Message& msg, Writer& out) {
  if (depth > st.limits.max_depth) return fail(Errc::TooLarge, "message nesting too deep");
  while (true) {
    AV_TRY(auto head, read_packet_head(in));
    // For an encrypted source, reading until there is no further packet also brings its closing
    // integrity check to run.
    if (!head) break;
    // Counted across all nesting levels, since the state is shared with the recursive calls.
    if (++st.packets > st.limits.max_packets) return fail(Errc::TooLarge, "too many packets");
    BodySource body(in, *head);
    switch (head->kind()) {
      case Tag::Marker:
      case Tag::Padding:
        AV_CHECK(body.skip());
        break;
      case Tag::OnePassSignature: {
        AV_TRY(Bytes ops, body.read_all(kMaxSmallPacket));
        // Octet 1 is the signature type and octet 2 the hash. Other versions are passed over
        // without an error and merely prepare no digest.
        if (ops.size() >= 3 && ops[0] == 3)
          st.want(static_cast<HashAlgo>(ops[2]), static_cast<SigType>(ops[1]));
        break;
      }
      case Tag::Signature: {
        AV_TRY(Bytes b, body.read_all(kMaxSmallPacket));
        st.signature_bytes += b.size();
        if (st.signature_bytes > kMaxSignatureBytes)
          return fail(Errc::TooLarge, "too many signatures");
        auto sig = Signature::parse(b);
        if (!sig) break;  // unreadable ones never verify
        // A signature in front of the data also needs a digest prepared; behind the data it is too
        // late to start one.
        if (!st.have_literal) st.want(sig->hash_algo, sig->type);
        msg.signatures.push_back(std::move(*sig));
        break;
      }
      case Tag::Literal: {
        if (st.have_literal) return malformed("more than one literal data packet");
        st.have_literal = true;
        AV_CHECK(read_literal(body, st, msg, out));
        break;
      }
      case Tag::Compressed: {
        msg.compressed = true;
        // Counts the layers open at the moment, not all those seen: two compressed packets side by
        // side count as one.
        if (st.compression_layers >= st.limits.max_compression_layers)
          return fail(Errc::TooLarge, "nested compressed data is refused");
        size_t produced = 0;
        AV_TRY(auto inner, inflate_source(body, st.decompression_budget(), produced));
        ++st.compression_layers;
        // The result is kept back until the counters are settled, so that the output counts
        // against the budget and the layer is closed on failure as well.
        auto r = read_inner(*inner, depth + 1, st, msg, out);
        st.decompressed += produced;
        --st.compression_layers;
        AV_CHECK(r);
        // Moves past whatever the decompressor left of this packet, so that the next header is
        // read from the right place.
        AV_CHECK(body.skip());
        break;
      }
      case Tag::Pkesk:
      case Tag::Skesk:
      case Tag::Seipd:
      case Tag::Sed:
      case Tag::Aead:
        return unsupported("encrypted data inside a message is not supported");
      default:
        return malformed(fmt::format("unexpected packet type {} in a message", head->tag));
    }
  }
  // Tested only at the outermost level, because the literal data may lie in an inner layer.
  // open_data starts at depth 1 and makes this test itself.
  if (depth == 0 && !st.have_literal) return malformed("the message has no literal data");
  return ok();
}

// Whether the signature verifies with the key material over the message's literal data.
bool data_verifies(const Signature& s, const KeyMaterial& k, ByteView data) {
  Bytes canonical;
  // Text signatures cover the data with CRLF line endings, so the conversion has to come before
  // hashing.
  if (s.type == SigType::Text) canonical = canonical_text(data);
  ByteView d = s.type == SigType::Text ? ByteView(canonical) : data;
  auto r = check_signature(s, k, [&](const Feed& f) { f(d); });
  // An error while checking counts as not verified.
  return r && *r;
}

// Whether the signature verifies with the key material over the literal data: from the
// digests taken while it was read when there is one for the signature, else over the data.
bool sig_verifies(const Signature& s, const KeyMaterial& k, const Message& m) {
  // Other signature types, such as certifications of keys, say nothing about data and must not
  // pass as a signature over it.
  if (s.type != SigType::Binary && s.type != SigType::Text) return false;
  // Skips the costly public-key operation for keys the signature does not name.
  if (!s.is_issued_by(k)) return false;
  if (m.digests) {
    for (const auto& e : m.digests->entries) {
      if (e.algo != s.hash_algo || e.text != (s.type == SigType::Text)) continue;
      // Finishing a hasher uses it up, so the stored one is cloned and stays available for other
      // keys and signatures.
      auto h = e.hasher.clone();
      if (!h) return false;
      auto r = check_signature_hashed(s, k, std::move(*h));
      return r && *r;
    }
  }
  // Works on the data held in the message, which the in-memory overloads of decrypt and
  // read_message fill in.
  return data_verifies(s, k, m.data);
}

// Same signature shape as the overload for Message, so that data_signature_valid can take either
// one.
bool sig_verifies(const Signature& s, const KeyMaterial& k, ByteView data) {
  if (s.type != SigType::Binary && s.type != SigType::Text) return false;
  if (!s.is_issued_by(k)) return false;
  return data_verifies(s, k, data);
}

template <class Data>
bool data_signature_valid(const Signature& s, const PublicKey& key, const Data& data, int64_t now) {
  int64_t created = s.created();
  // No creation time means not valid. Clocks may differ by up to 300 seconds: with now = 1000, a
  // signature made at 1300 passes and one made at 1301 does not.
  if (created == 0 || created > now + 300) return false;
  // The expiration is relative to the creation time: created at 1000 with 500 seconds, it is no
  // longer valid from 1500 on.
  if (auto e = s.expiration(); e && created + *e <= now) return false;
  if (!hash_acceptable(s.hash_algo, s.type, created)) return false;
  // A critical part that is not understood may restrict the signature, so it cannot be ignored.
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
  // The salt follows the type and hash octets; type 0 has none.
  ByteView salt = type == 0 ? ByteView{} : specifier.subspan(2, 8);
  uint64_t count = 0;
  if (type == 3) {
    uint8_t c = specifier[10];
    // The low four bits are the mantissa and the high four the exponent: 0x60 gives (16 + 0) << (6
    // + 6) = 65536 octets.
    count = uint64_t{16 + (c & 15u)} << ((c >> 4) + 6);
  }
  Bytes out;
  for (size_t pass = 0; out.size() < key_len; ++pass) {
    AV_TRY(crypto::Hasher hs, crypto::Hasher::make(h));
    // Each further pass starts with one more zero byte, so that its output differs from the
    // previous one. A 32-byte key from a 20-byte hash takes two passes, cut from 40 bytes to 32.
    Bytes zeros(pass, 0);
    hs.update(zeros);
    Bytes sp(salt.begin(), salt.end());
    put_bytes(sp, as_bytes(password));
    if (type == 3) {
      // Salt and password go in at least once in full, even when the count is smaller than their
      // length.
      uint64_t total = std::max<uint64_t>(count, sp.size());
      // The count is in octets, not in rounds. With 20 bytes of salt and password, a count of
      // 65536 hashes 3276 full copies and then the first 16 bytes. The salt makes sp at least 8
      // bytes long, so the loop ends.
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

namespace {

// The public-key session key packets of a new message, and its session key.
Result<Bytes> pkesk_packets(const std::vector<PublicKey>& recipients, const EncryptOptions& o,
                            int64_t now, ByteView session_key) {
  if (recipients.empty()) return fail(Errc::NoUsableKey, "no recipients");
  Bytes out;
  size_t used = 0;
  for (const auto& r : recipients) {
    auto sub = r.encryption_subkey(now);
    // An unusable recipient is either passed over or fails the whole encryption, depending on the
    // option; the error then names the key.
    if (!sub && o.skip_unusable_recipients) continue;
    if (!sub)
      return fail(std::move(sub.error()).context(fmt::format("key {}", r.fingerprint().hex())));
    ++used;
    std::optional<SymAlgo> algo;
    // Version 3 packets have to carry the cipher, as version 1 data does not name it.
    if (!o.seipd_v2) algo = o.cipher;
    AV_TRY_CTX(Bytes fields, pk_encrypt_fields(**sub, algo, session_key),
               fmt::format("key {}", r.fingerprint().hex()));
    write_packet(out, Tag::Pkesk, pkesk_packet(**sub, o.seipd_v2, o.anonymous_recipients, fields));
  }
  // Even with skipping allowed, a message that nobody could open is not produced.
  if (!used) return fail(Errc::NoUsableKey, "no recipient key has a usable encryption subkey");
  return out;
}

Result<Bytes> new_session_key(const EncryptOptions& o) {
  size_t klen = crypto::key_size(o.cipher);
  // A key size of 0 means the cipher is unknown.
  if (!klen) return unsupported("unsupported cipher");
  return crypto::random_bytes(klen);
}

}  // namespace

Result<void> encrypt(Source& in, Writer& out, const std::vector<PublicKey>& recipients,
                     const EncryptOptions& o) {
  int64_t now = now_or(o.now);
  AV_TRY(Bytes session_key, new_session_key(o));
  // Built completely before anything is written, so that a recipient that fails leaves `out`
  // untouched.
  AV_TRY(Bytes packets, pkesk_packets(recipients, o, now, session_key));
  AV_CHECK(out.write(packets));
  return write_encrypted(in, out, session_key, o, o.seipd_v2, now);
}

Result<void> encrypt_with_password(Source& in, Writer& out, std::string_view password,
                                   const EncryptOptions& o) {
  int64_t now = now_or(o.now);
  AV_TRY(Bytes session_key, new_session_key(o));
  AV_TRY(Bytes skesk, skesk_v6(session_key, password, o.cipher, o.aead));
  Bytes packet;
  write_packet(packet, Tag::Skesk, skesk);
  AV_CHECK(out.write(packet));
  // Version 2 data is used here whatever o.seipd_v2 says.
  return write_encrypted(in, out, session_key, o, true, now);
}

Result<void> encrypt_with_password_v4(Source& in, Writer& out, std::string_view password,
                                      const EncryptOptions& o) {
  int64_t now = now_or(o.now);
  size_t klen = crypto::key_size(o.cipher);
  if (!klen) return unsupported("unsupported cipher");
  // Iterated and salted, SHA-256, 8 salt bytes, 4 MiB hashed: what every reader of the
  // older format knows. The derived key is the session key (no encrypted session key).
  Bytes s2k{3, static_cast<uint8_t>(HashAlgo::Sha256)};
  put_bytes(s2k, crypto::random_bytes(8));
  s2k.push_back(kPasswordV4CountOctet);
  AV_TRY(Bytes session_key, s2k_derive(s2k, password, klen));
  // The body ends with the specifier. That nothing follows it tells skesk_decrypt to use the
  // derived key directly.
  Bytes body{4, static_cast<uint8_t>(o.cipher)};
  put_bytes(body, s2k);
  Bytes packet;
  write_packet(packet, Tag::Skesk, body);
  AV_CHECK(out.write(packet));
  // Version 1 data, for the readers that know only the older format.
  return write_encrypted(in, out, session_key, o, false, now);
}

namespace {

// An encryption from memory into memory, on the streamed one.
template <class Encrypt>
Result<Bytes> in_memory(ByteView plain, const EncryptOptions& o, Encrypt&& encrypt_stream) {
  MemorySource in(plain);
  Bytes out;
  // Without compression the output is little larger than the input, so one reservation avoids
  // repeated growth: 1 MiB of input reserves 1 MiB + 16 KiB + 4 KiB. It is an estimate and not a
  // limit.
  if (!o.compress) out.reserve(plain.size() + plain.size() / 64 + 4096);
  BytesWriter w(out);
  AV_CHECK(encrypt_stream(in, w));
  return out;
}

}  // namespace

Result<Bytes> encrypt(ByteView plain, const std::vector<PublicKey>& recipients,
                      const EncryptOptions& o) {
  return in_memory(plain, o,
                   [&](Source& in, Writer& out) { return encrypt(in, out, recipients, o); });
}

Result<Bytes> encrypt_with_password(ByteView plain, std::string_view password,
                                    const EncryptOptions& o) {
  return in_memory(plain, o, [&](Source& in, Writer& out) {
    return encrypt_with_password(in, out, password, o);
  });
}

Result<Bytes> encrypt_with_password_v4(ByteView plain, std::string_view password,
                                       const EncryptOptions& o) {
  return in_memory(plain, o, [&](Source& in, Writer& out) {
    return encrypt_with_password_v4(in, out, password, o);
  });
}

// Looks only at the outer packets: no key or password is needed, and nothing is decrypted or
// verified.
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
        // 0xFF stands for a packet that could not be read, so the list keeps one entry for each
        // password packet.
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
  // session_key_candidates drops these without a word; other errors are collected to explain why
  // nothing could be opened.
  return e.is(Errc::IntegrityFailure) || e.is(Errc::NoSessionKey);
}

}  // namespace

namespace {

// The packets in front of the encrypted data, and the header of that packet.
struct Outer {
  std::vector<Bytes> pkesks, skesks;
  // Kept so that the caller can open the body itself: read_outer returns with the input standing
  // right behind this header.
  PacketHead data;
};

Result<Outer> read_outer(Source& in, const Limits& limits) {
  Outer o;
  size_t kept = 0;
  while (true) {
    AV_TRY(auto head, read_packet_head(in));
    // Running out of packets before any encrypted data means that this is another kind of message.
    if (!head) return fail(Errc::NotEncrypted, "the message is not encrypted");
    BodySource body(in, *head);
    switch (head->kind()) {
      case Tag::Pkesk:
      case Tag::Skesk: {
        // Applies to both kinds together and is tested before the body is read, so that a packet
        // beyond the limit is not stored.
        if (o.pkesks.size() + o.skesks.size() >= limits.max_session_key_packets)
          return fail(Errc::TooLarge, "too many session key packets");
        AV_TRY(Bytes b, body.read_all(kMaxSmallPacket));
        kept += b.size();
        if (kept > kMaxSessionKeyBytes)
          return fail(Errc::TooLarge, "session key packets too large");
        (head->kind() == Tag::Pkesk ? o.pkesks : o.skesks).push_back(std::move(b));
        break;
      }
      case Tag::Marker:
      case Tag::Padding:
        AV_CHECK(body.skip());
        break;
      case Tag::Sed:
        return fail(Errc::Unsupported,
                    "symmetrically encrypted data without integrity protection is refused");
      case Tag::Aead:
        return fail(Errc::Unsupported,
                    "the non-standard AEAD encrypted data packet (type 20) is not supported");
      case Tag::Seipd:
        o.data = *head;
        return o;
      default:
        return fail(Errc::NotEncrypted, "the message is not encrypted");
    }
  }
}

std::vector<SessionKey> session_key_candidates(const Outer& outer,
                                               const std::vector<SecretKey>& keys,
                                               const std::vector<std::string>& passwords,
                                               const Limits& limits,
                                               std::vector<std::string>& errors) {
  // Keys from public-key packets come before those from passwords, and decrypt tries them in this
  // order.
  std::vector<SessionKey> candidates;
  // The pointers lead into `keys`, which therefore has to stay unchanged during the search.
  std::vector<const KeyMaterial*> decryption_keys;
  if (!outer.pkesks.empty())
    for (const auto& key : keys)
      for (const KeyMaterial* km : key.decryption_keys())
        decryption_keys.push_back(km);
  for (const Bytes& body : outer.pkesks) {
    Reader r(body);
    auto v = r.u8();
    // Packets that are cut short are passed over, as another one may still fit.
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
      // The first octet is the key version and is dropped before comparing. A length of 0 leaves
      // want_fp empty, so each key with a matching algorithm is tried.
      if (*n > 1) want_fp = Fingerprint{Bytes(f->begin() + 1, f->end())};
    } else {
      errors.push_back(fmt::format("unsupported session key packet version {}", *v));
      continue;
    }
    auto algo = r.u8();
    if (!algo) continue;
    ByteView fields = r.rest();
    for (const KeyMaterial* km : decryption_keys) {
      // The packet's algorithm must be the key's, with one exception: a general RSA key also
      // accepts packets marked for encryption only.
      if (static_cast<uint8_t>(km->algo) != *algo &&
          !(km->algo == PkAlgo::Rsa && *algo == static_cast<uint8_t>(PkAlgo::RsaEncrypt)))
        continue;
      // The wildcard ID names no key, so it excludes none.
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
  // Counts over all password packets together, because each try runs a deliberately slow key
  // derivation.
  size_t tries = 0;
  for (const Bytes& body : outer.skesks) {
    if (tries >= limits.max_password_tries) break;
    auto s = parse_skesk(body);
    if (!s) {
      errors.push_back(s.error().to_string());
      continue;
    }
    for (const auto& pw : passwords) {
      if (tries++ >= limits.max_password_tries) break;
      auto sk = skesk_decrypt(*s, pw);
      if (sk) {
        // A version 6 packet names the cipher that protects the session key, not that of the data.
        // It serves as the data cipher where the data does not name one.
        if (s->version == 6 && !sk->algo) sk->algo = s->cipher;
        candidates.push_back(std::move(*sk));
      } else if (!fits_not(sk.error())) {
        errors.push_back(sk.error().to_string());
      }
    }
  }
  return candidates;
}

// The data's version octet and, for version 2, its header: what is wrong with them is told
// before any key is tried, so that a failure with a key always belongs to the key.
struct DataHeader {
  uint8_t version = 0;
  std::optional<V2Params> v2;
};

Result<DataHeader> read_data_header(Source& body) {
  DataHeader h;
  // A read of nothing has to be told apart from a version octet, because h.version starts at 0.
  AV_TRY(size_t got, body.read(std::span(&h.version, 1)));
  if (got == 0) return malformed("empty encrypted data packet");
  if (h.version != 1 && h.version != 2)
    return unsupported(fmt::format("unsupported encrypted data version {}", h.version));
  if (h.version == 2) {
    AV_TRY(h.v2, read_seipd_v2_header(body));
  }
  return h;
}

// Reads what is left of a source, for its check at the end.
Result<void> drain(Source& in) {
  uint8_t buf[16384];
  while (true) {
    AV_TRY(size_t n, in.read(buf));
    if (n == 0) return ok();
  }
}

// Decrypts the data with one candidate key and reads the message inside.
Result<void> open_data(Source& body, const DataHeader& h, const SessionKey& c, InnerState& st,
                       Message& msg, Writer& out) {
  // Only one of the two is built. Both are declared out here so that `plain` stays valid while the
  // message is read.
  std::optional<SeipdV1Source> v1;
  std::optional<SeipdV2Source> v2;
  Source* plain = nullptr;
  if (h.version == 1) {
    if (!c.algo) return fail(Errc::NoSessionKey, "the session key names no cipher");
    AV_CHECK(v1.emplace(body).start(*c.algo, c.key));
    plain = &*v1;
  } else {
    AV_CHECK(v2.emplace(body, *h.v2).start(c.key));
    plain = &*v2;
  }
  auto r = read_inner(*plain, 1, st, msg, out);
  if (!r) {
    // Data that does not parse may have been changed: the check at its end tells.
    if (!r.error().is(Errc::IntegrityFailure)) AV_CHECK(drain(*plain));
    // Reached with an integrity failure at hand, or after the rest of the data raised no error of
    // its own; either way the first error is the one to report.
    return r;
  }
  if (!st.have_literal) return malformed("the message has no literal data");
  return ok();
}

}  // namespace

Result<Message> decrypt(Source& in, Writer& out, const std::vector<SecretKey>& keys,
                        const std::vector<std::string>& passwords, const Limits& limits) {
  std::optional<uint64_t> received = in.size();
  AV_TRY(Outer outer, read_outer(in, limits));
  BodySource first_body(in, outer.data);
  // Also leaves first_body just behind the data header, where the first try begins.
  AV_TRY(DataHeader header, read_data_header(first_body));

  std::vector<std::string> errors;
  std::vector<SessionKey> candidates =
      session_key_candidates(outer, keys, passwords, limits, errors);
  constexpr std::string_view kNoFit = "no key or password fits the message";
  if (candidates.empty()) {
    std::string why = outer.pkesks.empty() && outer.skesks.empty()
                          ? "the message has no session key packet"
                      : errors.empty() ? std::string(kNoFit)
                                       : fmt::format("{}: {}", kNoFit, errors.front());
    return fail(Errc::NoSessionKey, why);
  }
  // Every candidate is tried: a wrong password before the right one must not end the
  // search. A failure counts only for keys something vouches for (a public-key packet or
  // an AEAD-protected password packet); with the others it just means they do not fit.
  // Each try after the first reads the input again from the start.
  std::optional<Error> vouched_failure;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const SessionKey& c = candidates[i];
    // Declared outside the branch because `body` points into it for the whole try.
    std::optional<BodySource> again;
    BodySource* body = &first_body;
    if (i > 0) {
      // An input that cannot be rewound, or an output that cannot be restarted, ends the search
      // after the first try; the failure seen until then is reported below.
      if (!in.rewind() || !out.restart()) break;
      // Read again just to bring the input back to the data; the candidates found the first time
      // are still used.
      AV_TRY(Outer o, read_outer(in, limits));
      body = &again.emplace(in, o.data);
      AV_CHECK(read_data_header(*body));
    }
    Message msg;
    msg.encrypted = true;
    msg.seipd_version = header.version;
    // Message and state are new for each try, so that signatures and used-up limits of a failed
    // one do not carry over.
    InnerState st{limits, received};
    auto r = open_data(*body, header, c, st, msg, out);
    if (r) {
      // Nothing but session key, marker and padding packets may follow the data.
      while (true) {
        AV_TRY(auto head, read_packet_head(in));
        // The only successful way out: the data was read to its checked end and nothing unexpected
        // followed.
        if (!head) return msg;
        if (head->kind() == Tag::Seipd) return malformed("more than one encrypted data packet");
        if (head->kind() != Tag::Marker && head->kind() != Tag::Padding &&
            head->kind() != Tag::Pkesk && head->kind() != Tag::Skesk)
          return malformed(
              fmt::format("unexpected packet type {} after the encrypted data", head->tag));
        AV_CHECK(BodySource(in, *head).skip());
      }
    }
    // The first failure of this kind is kept, and a later candidate can still succeed.
    if (!c.unchecked && !vouched_failure) vouched_failure = std::move(r.error());
  }
  if (vouched_failure) return std::unexpected(std::move(*vouched_failure));
  return fail(Errc::NoSessionKey, std::string(kNoFit));
}

Result<Message> decrypt(ByteView message, const std::vector<SecretKey>& keys,
                        const std::vector<std::string>& passwords, const Limits& limits) {
  MemorySource in(message);
  Bytes data;
  data.reserve(message.size());
  BytesWriter out(data);
  // On failure this returns before the data is handed over, so plaintext that failed its check
  // does not reach the caller.
  AV_TRY(Message m, decrypt(in, out, keys, passwords, limits));
  m.data = std::move(data);
  return m;
}

Result<Message> read_message(Source& in, Writer& out, const Limits& limits) {
  Message msg;
  InnerState st{limits, in.size()};
  // Depth 0 makes read_inner itself insist on literal data.
  AV_CHECK(read_inner(in, 0, st, msg, out));
  return msg;
}

Result<Message> read_message(ByteView message, const Limits& limits) {
  MemorySource in(message);
  Bytes data;
  BytesWriter out(data);
  AV_TRY(Message m, read_message(in, out, limits));
  m.data = std::move(data);
  return m;
}

// These are the issuers that the signatures name, without any of them being verified. Each is
// listed once, in order of first appearance.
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
    if (data_signature_valid(s, key, *this, now)) return true;
  return false;
}

// Returns the fingerprints of the keys with at least one valid signature, in the order of `keys`;
// an empty list means that none verified.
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
  // The signature covers the converted text, so data that differs only in its line endings still
  // verifies.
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
    // Signatures that cannot be read are dropped, so that one in an unknown format does not spoil
    // the others.
    if (s) sigs.push_back(std::move(*s));
  }
  // Tested before the empty case, so that packets without a usable signature are reported as
  // unsupported and not as missing. Input of marker packets alone ends here as well.
  if (sigs.empty() && !packets.empty()) return unsupported("no readable signature");
  if (packets.empty()) return malformed("no signature packet");
  std::vector<Fingerprint> out;
  for (const auto& k : keys) {
    for (const auto& s : sigs) {
      if (data_signature_valid(s, k, data, now)) {
        Fingerprint f = k.fingerprint();
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
        // One valid signature is enough for a key; the rest need no check.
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
