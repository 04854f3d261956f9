/*
 * Puts OpenSSL's EVP interface behind the primitives that OpenPGP needs: hashing, CFB and AEAD
 * encryption, key wrap, HKDF, key agreement, signatures and RSA. Keys, points and numbers arrive
 * as plain byte views and are turned into OpenSSL objects here; keys expected to recur go through
 * a process-wide cache of parsed keys guarded by a mutex, the others are parsed for one call.
 * Fallible functions return a Result, and the verify functions separate false (the signature does
 * not match) from an error (the key or the operation could not be set up). Hasher and CfbStream
 * hold a running context between calls, so their input must be fed in order.
 */
#include "pgp/crypto.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace avelin::pgp::crypto {

namespace {

// Takes the earliest entry of OpenSSL's per-thread error queue and empties the rest, so that a
// leftover entry cannot turn up in the message of a later, unrelated failure on the same thread.
// With an empty queue the message is just the given text.
std::unexpected<Error> ossl_fail(std::string_view what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  char buf[256] = {0};
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  return fail(Errc::Crypto, e ? fmt::format("{}: {}", what, buf) : std::string(what));
}

// One deleter with an overload for each OpenSSL type, so that Ptr<T> picks the matching free
// function at compile time. A new type used with Ptr needs its overload here.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
  // The clearing variant wipes the number before releasing it, because RSA private exponents and
  // EC secret scalars pass through this type.
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(DSA_SIG* p) const { DSA_SIG_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Reads big-endian unsigned bytes. The caller owns the result and must either put it into a Ptr or
// hand it to a function that takes ownership, such as ECDSA_SIG_set0.
BIGNUM* bn(ByteView v) {
  return BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
}

// Writes big-endian bytes, padded with zeros on the left up to len. The value 0x01ff with len 4
// gives 00 00 01 ff; with len 0 it gives 01 ff, so leading zeros are dropped and the value zero
// gives an empty result.
Bytes bn_bytes(const BIGNUM* b, size_t len = 0) {
  size_t n = static_cast<size_t>(BN_num_bytes(b));
  Bytes out(std::max(n, len));
  BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
  return out;
}

// A key from parameters ("RSA", "EC", "DSA").
Result<Ptr<EVP_PKEY>> from_params(const char* type, OSSL_PARAM_BLD* bld, bool secret) {
  // The builder stores only pointers to pushed numbers and strings and copies their contents in
  // this call. Whatever a caller pushed must therefore stay alive until here.
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return ossl_fail("parameter build failed");
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return ossl_fail("key context failed");
  EVP_PKEY* key = nullptr;
  // The selection tells OpenSSL which parts to import: with EVP_PKEY_PUBLIC_KEY the key is usable
  // for public operations only, so secret must be true whenever a private value was pushed.
  if (EVP_PKEY_fromdata(ctx.get(), &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) <= 0)
    return ossl_fail("invalid key parameters");
  return Ptr<EVP_PKEY>(key);
}

Result<Ptr<EVP_PKEY>> rsa_key(ByteView n, ByteView e, std::optional<ByteView> d) {
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  // bn_d is declared out here, not inside the branch below, because the builder still points to
  // the number when from_params reads it.
  Ptr<BIGNUM> bn_n(bn(n)), bn_e(bn(e)), bn_d;
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get());
  if (d) {
    bn_d.reset(bn(*d));
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get());
  }
  return from_params("RSA", bld.get(), d.has_value());
}

using SharedKey = std::shared_ptr<EVP_PKEY>;

// Parsed keys by a digest of their kind and bytes. The same few keys take part in every
// message (the own ones, each recipient's and sender's), and OpenSSL's parse of a key
// costs about as much as the operation: a secret X25519 or EdDSA key gets its public half
// computed, an EC point is checked to lie on its curve. Keys are shared read-only between
// threads, which OpenSSL allows. Only the digest is kept beside the parsed key, not the
// bytes; the cache starts over when full.
class KeyCache {
 public:
  // Looks the key up by digest and calls make only on a miss. The caller shares ownership of the
  // result, so the key stays valid even if the cache is emptied meanwhile. A failed make is
  // returned and not stored, so the same bad bytes are parsed again next time.
  template <class Make>
  Result<SharedKey> get(std::string_view kind, std::initializer_list<ByteView> parts, Make&& make) {
    std::string id = digest_of(kind, parts);
    {
      std::lock_guard lock(mutex_);
      if (auto it = keys_.find(id); it != keys_.end()) return it->second;
    }
    // Parsing runs without the lock so that a slow key does not hold up other threads. Two threads
    // may then parse the same key at once, which costs time but does no harm.
    Result<Ptr<EVP_PKEY>> made = make();
    if (!made) return std::unexpected(std::move(made).error());
    SharedKey key(made->release(), EVP_PKEY_free);
    std::lock_guard lock(mutex_);
    // Emptying the map drops only the cache's own references; callers that still hold a key keep
    // it alive.
    if (keys_.size() >= kMaxKeys) keys_.clear();
    // If another thread stored the same id first, emplace leaves that entry in place and this
    // caller goes on with its own equal copy.
    keys_.emplace(std::move(id), key);
    return key;
  }

 private:
  static constexpr size_t kMaxKeys = 256;
  // Hashes the kind and then each part with its length. The parts "ab","c" and "a","bc" hold the
  // same bytes but feed the lengths 2,1 and 1,2, so they get different ids. The lengths go in with
  // the machine's own byte order, which is enough because ids are only compared within one
  // process.
  static std::string digest_of(std::string_view kind, std::initializer_list<ByteView> parts) {
    Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), kind.data(), kind.size());
    for (ByteView part : parts) {
      // Lengths first, so that parts cannot shift into each other.
      uint64_t n = part.size();
      EVP_DigestUpdate(ctx.get(), &n, sizeof n);
      EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    }
    // The buffer has room for the largest digest and is cut to the length that OpenSSL reports, 32
    // bytes for SHA-256.
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    out.resize(len);
    return out;
  }
  std::mutex mutex_;
  std::unordered_map<std::string, SharedKey> keys_;
};

KeyCache& key_cache() {
  static KeyCache* cache = new KeyCache;  // lives to the end: used from any thread
  return *cache;
}

// Builds a key from a public point, a secret scalar or both. The secret decides whether the result
// is imported as a key pair or as a public key.
Result<Ptr<EVP_PKEY>> ec_key(std::string_view group, std::optional<ByteView> point,
                             std::optional<ByteView> secret) {
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  // The copy gives OpenSSL a terminated string, which a string_view does not promise, and it has
  // to live until from_params has read the builder.
  std::string g(group);
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, g.c_str(), 0);
  if (point)
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(),
                                     point->size());
  Ptr<BIGNUM> priv;
  if (secret) {
    priv.reset(bn(*secret));
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
  }
  return from_params("EC", bld.get(), secret.has_value());
}

// The kind keeps public and secret forms of one RSA key as separate entries, so a lookup without d
// cannot return a key that holds it, nor the other way round. The lambda captures by reference,
// which works because get runs it before returning.
Result<SharedKey> cached_rsa_key(ByteView n, ByteView e, std::optional<ByteView> d) {
  static const Bytes none;
  return key_cache().get(d ? "rsa secret" : "rsa public", {n, e, d.value_or(ByteView(none))},
                         [&] { return rsa_key(n, e, d); });
}

// The curve name is hashed as the first part, so equal point or scalar bytes on two curves make
// two entries. An absent point or secret counts as an empty part.
Result<SharedKey> cached_ec_key(std::string_view group, std::optional<ByteView> point,
                                std::optional<ByteView> secret) {
  static const Bytes none;
  ByteView g(reinterpret_cast<const uint8_t*>(group.data()), group.size());
  return key_cache().get(secret ? "ec secret" : "ec public",
                         {g, point.value_or(ByteView(none)), secret.value_or(ByteView(none))},
                         [&] { return ec_key(group, point, secret); });
}

// For the key types whose keys are bare byte strings: X25519, X448, Ed25519 and Ed448. The type
// number has to be part of the kind, because X25519 and Ed25519 keys are both 32 bytes and the
// same bytes mean different keys.
Result<SharedKey> cached_raw_key(int type, bool secret, ByteView bytes) {
  std::string kind = fmt::format("raw {} {}", type, secret ? "secret" : "public");
  return key_cache().get(kind, {bytes}, [&]() -> Result<Ptr<EVP_PKEY>> {
    Ptr<EVP_PKEY> k(secret ? EVP_PKEY_new_raw_private_key(type, nullptr, bytes.data(), bytes.size())
                           : EVP_PKEY_new_raw_public_key(type, nullptr, bytes.data(), bytes.size()));
    if (!k) return ossl_fail("invalid key");
    return k;
  });
}

// The OpenSSL name without its mode. The null result for other values is what fetch_cipher turns
// into an Unsupported error.
const char* cipher_base(SymAlgo a) {
  switch (a) {
    case SymAlgo::Aes128:
      return "AES-128";
    case SymAlgo::Aes192:
      return "AES-192";
    case SymAlgo::Aes256:
      return "AES-256";
    case SymAlgo::TripleDes:
      return "DES-EDE3";
    case SymAlgo::Cast5:
      return "CAST5";
    case SymAlgo::Camellia128:
      return "CAMELLIA-128";
    case SymAlgo::Camellia192:
      return "CAMELLIA-192";
    case SymAlgo::Camellia256:
      return "CAMELLIA-256";
    default:
      return nullptr;
  }
}

// Joins base and mode into a name such as AES-256-CFB and asks OpenSSL's loaded providers for it.
// A cipher known here can still be missing at run time: CAST5, for one, lives in OpenSSL's legacy
// provider.
Result<Ptr<EVP_CIPHER>> fetch_cipher(SymAlgo a, std::string_view mode) {
  const char* base = cipher_base(a);
  if (!base) return fail(Errc::Unsupported, fmt::format("unsupported cipher {}", int(a)));
  std::string name = fmt::format("{}-{}", base, mode);
  Ptr<EVP_CIPHER> c(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  if (!c) {
    // The failed fetch is reported with its own message, so its queue entries are dropped instead
    // of surfacing in a later ossl_fail.
    ERR_clear_error();
    return fail(Errc::Unsupported, fmt::format("cipher {} is not available", name));
  }
  return c;
}

}  // namespace

// Ends the process if the generator fails, since callers get no error value and would otherwise
// use the zero-filled buffer as if it were random.
Bytes random_bytes(size_t n) {
  Bytes out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

// Digest length in bytes, or 0 for a value outside the listed algorithms.
size_t hash_size(HashAlgo a) {
  switch (a) {
    case HashAlgo::Md5:
      return 16;
    case HashAlgo::Sha1:
      return 20;
    case HashAlgo::Ripemd160:
      return 20;
    case HashAlgo::Sha256:
      return 32;
    case HashAlgo::Sha384:
      return 48;
    case HashAlgo::Sha512:
      return 64;
    case HashAlgo::Sha224:
      return 28;
    case HashAlgo::Sha3_256:
      return 32;
    case HashAlgo::Sha3_512:
      return 64;
  }
  return 0;
}

// The name used to fetch the digest from OpenSSL. Hasher::make relies on the empty result to
// recognise an unknown algorithm, so a new algorithm needs an entry here and in hash_size.
std::string_view hash_name(HashAlgo a) {
  switch (a) {
    case HashAlgo::Md5:
      return "MD5";
    case HashAlgo::Sha1:
      return "SHA1";
    case HashAlgo::Ripemd160:
      return "RIPEMD160";
    case HashAlgo::Sha256:
      return "SHA256";
    case HashAlgo::Sha384:
      return "SHA384";
    case HashAlgo::Sha512:
      return "SHA512";
    case HashAlgo::Sha224:
      return "SHA224";
    case HashAlgo::Sha3_256:
      return "SHA3-256";
    case HashAlgo::Sha3_512:
      return "SHA3-512";
  }
  return "";
}

struct Hasher::Impl {
  Ptr<EVP_MD_CTX> ctx;
};

// The move members and the destructor are defined after Impl because they need the complete type
// to destroy it. A moved-from Hasher has no Impl left and may only be assigned to or destroyed.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

// Finds the algorithm by name and starts a fresh context. The context keeps its own reference to
// the fetched digest, so md may be freed when this function returns.
Result<Hasher> Hasher::make(HashAlgo algo) {
  std::string name(hash_name(algo));
  if (name.empty())
    return fail(Errc::Unsupported, fmt::format("unsupported hash algorithm {}", int(algo)));
  Ptr<EVP_MD> md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
  if (!md) {
    ERR_clear_error();
    return fail(Errc::Unsupported, fmt::format("hash {} is not available", name));
  }
  Hasher h;
  h.impl_ = std::make_unique<Impl>();
  h.impl_->ctx.reset(EVP_MD_CTX_new());
  if (!h.impl_->ctx || EVP_DigestInit_ex(h.impl_->ctx.get(), md.get(), nullptr) != 1)
    return ossl_fail("digest init failed");
  return h;
}

void Hasher::update(ByteView d) {
  if (!d.empty()) EVP_DigestUpdate(impl_->ctx.get(), d.data(), d.size());
}

// Closes the running digest. Neither update nor a second finish may follow; to read an
// intermediate digest and go on hashing, call clone first and finish the copy.
Bytes Hasher::finish() {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len);
  out.resize(len);
  return out;
}

// Copies the running state, so that one shared prefix can be hashed once and then continued with
// different endings.
Result<Hasher> Hasher::clone() const {
  Hasher h;
  h.impl_ = std::make_unique<Impl>();
  h.impl_->ctx.reset(EVP_MD_CTX_new());
  if (!h.impl_->ctx || EVP_MD_CTX_copy_ex(h.impl_->ctx.get(), impl_->ctx.get()) != 1)
    return ossl_fail("digest copy failed");
  return h;
}

Result<Bytes> digest(HashAlgo algo, ByteView data) {
  AV_TRY(Hasher h, Hasher::make(algo));
  h.update(data);
  return h.finish();
}

// Key length in bytes, or 0 for Plain and unknown values. Callers compare real key lengths with
// it, and block_size uses the 0 to recognise an unknown cipher.
size_t key_size(SymAlgo a) {
  switch (a) {
    case SymAlgo::Aes128:
    case SymAlgo::Camellia128:
    case SymAlgo::Cast5:
      return 16;
    case SymAlgo::Aes192:
    case SymAlgo::Camellia192:
    // Triple DES takes three DES keys of 8 bytes each, parity bits included.
    case SymAlgo::TripleDes:
      return 24;
    case SymAlgo::Aes256:
    case SymAlgo::Camellia256:
      return 32;
    default:
      return 0;
  }
}

size_t block_size(SymAlgo a) {
  switch (a) {
    case SymAlgo::TripleDes:
    case SymAlgo::Cast5:
      return 8;
    case SymAlgo::Plain:
      return 0;
    default:
      // The ciphers not listed above have 16-byte blocks: Aes192 has key size 24, which is not
      // zero, so the answer is 16. An unknown value has key size 0 and so gets block size 0.
      return key_size(a) ? 16 : 0;
  }
}

// Encrypts or decrypts a whole buffer at once; CfbStream does the same in pieces. CFB needs no
// padding, so the output is as long as the input.
Result<Bytes> cfb(SymAlgo algo, ByteView key, ByteView iv, ByteView data, bool encrypt) {
  AV_TRY(auto c, fetch_cipher(algo, "CFB"));
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // The init call below takes bare pointers without lengths, so a short key or IV would be read
  // past its end if this check were dropped or moved after it.
  if (key.size() != key_size(algo) || iv.size() != block_size(algo))
    return fail(Errc::Crypto, "wrong key or IV size");
  if (EVP_CipherInit_ex2(ctx.get(), c.get(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1)
    return ossl_fail("cipher init failed");
  Bytes out(data.size() + 16);
  int len = 0, fin = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1)
    return ossl_fail("cipher failed");
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

struct CfbStream::Impl {
  Ptr<EVP_CIPHER_CTX> ctx;
};

CfbStream::CfbStream(CfbStream&&) noexcept = default;
CfbStream& CfbStream::operator=(CfbStream&&) noexcept = default;
CfbStream::~CfbStream() = default;

Result<CfbStream> CfbStream::make(SymAlgo algo, ByteView key, ByteView iv, bool encrypt) {
  AV_TRY(auto c, fetch_cipher(algo, "CFB"));
  if (key.size() != key_size(algo) || iv.size() != block_size(algo))
    return fail(Errc::Crypto, "wrong key or IV size");
  CfbStream s;
  s.impl_ = std::make_unique<Impl>();
  s.impl_->ctx.reset(EVP_CIPHER_CTX_new());
  if (!s.impl_->ctx || EVP_CipherInit_ex2(s.impl_->ctx.get(), c.get(), key.data(), iv.data(),
                                          encrypt ? 1 : 0, nullptr) != 1)
    return ossl_fail("cipher init failed");
  return s;
}

// Writes exactly in.size() bytes to out, which must have that much room. The context remembers its
// place within a block, so a message may be cut at any byte between calls.
Result<void> CfbStream::update(ByteView in, uint8_t* out) {
  while (!in.empty()) {
    // OpenSSL counts in int, so large input goes in pieces of at most 1 GiB. An input of 2.5 GiB
    // takes three rounds: 1, 1 and 0.5 GiB.
    size_t n = std::min<size_t>(in.size(), size_t{1} << 30);
    int len = 0;
    if (EVP_CipherUpdate(impl_->ctx.get(), out, &len, in.data(), static_cast<int>(n)) != 1 ||
        static_cast<size_t>(len) != n)
      return ossl_fail("cipher failed");
    in = in.subspan(n);
    out += n;
  }
  return ok();
}

// Nonce length in bytes for each mode, or 0 for an unknown one. The aead function holds GCM to
// exactly this value.
size_t aead_nonce_size(AeadAlgo a) {
  switch (a) {
    case AeadAlgo::Eax:
      return 16;
    case AeadAlgo::Ocb:
      return 15;
    case AeadAlgo::Gcm:
      return 12;
  }
  return 0;
}

namespace {

// OMAC with a tag block in front: CMAC(K, [t] || data).
Result<Bytes> omac(SymAlgo algo, ByteView key, uint8_t t, ByteView data) {
  Ptr<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
  if (!mac) return ossl_fail("CMAC unavailable");
  Ptr<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
  // The parameter array points into this string, so it has to outlive the init call. The name
  // would be built from a null base for an unknown cipher; eax rules that out by its block size
  // check before calling.
  std::string cipher = fmt::format("{}-CBC", cipher_base(algo));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0),
                         OSSL_PARAM_construct_end()};
  uint8_t block[16] = {0};
  // For t = 1 the prefix is fifteen zero bytes followed by 01. It fills exactly one block of a
  // 16-byte cipher, so this works only for ciphers of that block size.
  block[15] = t;
  Bytes out(16);
  size_t len = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), block, sizeof block) != 1 ||
      (!data.empty() && EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1) ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1)
    return ossl_fail("CMAC failed");
  return out;
}

// EAX (Bellare, Rogaway, Wagner) from CMAC and CTR, as OpenSSL has no EAX mode.
Result<Bytes> eax(SymAlgo algo, ByteView key, ByteView nonce, ByteView ad, ByteView in,
                  bool encrypt) {
  // Sealed data is the ciphertext followed by a 16-byte tag. The tag is the XOR of three CMACs,
  // over nonce, associated data and ciphertext, whose prefixes 0, 1 and 2 keep the same bytes in
  // two roles from giving the same value.
  constexpr size_t kTag = 16;
  if (block_size(algo) != 16 || key.size() != key_size(algo))
    return fail(Errc::Crypto, "wrong EAX key size");
  if (!encrypt && in.size() < kTag) return fail(Errc::IntegrityFailure, "AEAD data too short");
  // When opening, the last 16 bytes are the tag: 40 bytes of input split into 24 of ciphertext and
  // 16 of tag. The length check above keeps this subtraction from wrapping round.
  ByteView body = encrypt ? in : in.first(in.size() - kTag);
  // The nonce may have any length, because its CMAC is a full block in every case. That block is
  // both the starting counter for CTR and one of the three terms of the tag.
  AV_TRY(Bytes n, omac(algo, key, 0, nonce));
  AV_TRY(Bytes h, omac(algo, key, 1, ad));
  AV_TRY(auto ctr, fetch_cipher(algo, "CTR"));
  auto run_ctr = [&](ByteView data) -> Result<Bytes> {
    Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(data.size() + 16);
    int len = 0, fin = 0;
    // CTR runs in the encrypt direction for both purposes, since decryption XORs the same key
    // stream.
    if (EVP_CipherInit_ex2(ctx.get(), ctr.get(), key.data(), n.data(), 1, nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1)
      return ossl_fail("CTR failed");
    out.resize(static_cast<size_t>(len + fin));
    return out;
  };
  if (encrypt) {
    AV_TRY(Bytes c, run_ctr(body));
    AV_TRY(Bytes cm, omac(algo, key, 2, c));
    // The CMAC over c was taken before this loop, so the tag covers only the ciphertext and not
    // itself.
    for (size_t i = 0; i < kTag; ++i)
      c.push_back(static_cast<uint8_t>(n[i] ^ h[i] ^ cm[i]));
    return c;
  }
  AV_TRY(Bytes cm, omac(algo, key, 2, body));
  Bytes tag(kTag);
  for (size_t i = 0; i < kTag; ++i)
    tag[i] = static_cast<uint8_t>(n[i] ^ h[i] ^ cm[i]);
  // The tag is checked before any decryption, so plaintext of an altered message is not even
  // computed.
  if (!equal_ct(tag, in.subspan(body.size())))
    return fail(Errc::IntegrityFailure, "AEAD authentication tag mismatch");
  return run_ctr(body);
}

}  // namespace

namespace {
// Shared body of aead_seal and aead_open. OpenSSL fixes the order of steps: cipher, nonce length,
// for OCB the tag, then key and nonce, associated data, body, for GCM the expected tag, and the
// final call. Sealed data is ciphertext followed by a 16-byte tag.
Result<Bytes> aead(SymAlgo algo, AeadAlgo mode, ByteView key, ByteView nonce, ByteView ad,
                   ByteView in, bool encrypt) {
  if (mode == AeadAlgo::Eax) return eax(algo, key, nonce, ad, in, encrypt);
  if (mode != AeadAlgo::Ocb && mode != AeadAlgo::Gcm)
    return fail(Errc::Unsupported, fmt::format("unsupported AEAD algorithm {}", int(mode)));
  // OpenPGP uses 15-byte OCB nonces; shorter ones are allowed for the published vectors.
  bool nonce_ok = mode == AeadAlgo::Ocb ? nonce.size() >= 12 && nonce.size() <= 15
                                        : nonce.size() == aead_nonce_size(mode);
  if (!nonce_ok || key.size() != key_size(algo))
    return fail(Errc::Crypto, "wrong AEAD key or nonce size");
  AV_TRY(auto c, fetch_cipher(algo, mode == AeadAlgo::Ocb ? "OCB" : "GCM"));
  constexpr size_t kTag = 16;
  if (!encrypt && in.size() < kTag) return fail(Errc::IntegrityFailure, "AEAD data too short");
  ByteView body = encrypt ? in : in.first(in.size() - kTag);
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // Only the cipher is set here. Key and nonce follow later because the nonce length must be
  // changed first.
  if (EVP_CipherInit_ex2(ctx.get(), c.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1)
    return ossl_fail("AEAD init failed");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1)
    return ossl_fail("AEAD nonce length");
  // OCB mixes the tag length into its nonce setup, so the length has to be known before key and
  // nonce are set. Sealing passes null to set only the length; opening also hands over the
  // expected tag here.
  if (mode == AeadAlgo::Ocb &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag,
                          encrypt ? nullptr : const_cast<uint8_t*>(in.data() + body.size())) != 1)
    return ossl_fail("AEAD tag");
  // The -1 keeps the direction chosen in the first init call.
  if (EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nonce.data(), -1, nullptr) != 1)
    return ossl_fail("AEAD key");
  int len = 0;
  // A null output buffer tells OpenSSL that these bytes are associated data, which is
  // authenticated but yields no output. It has to come before the body.
  if (!ad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1)
    return ossl_fail("AEAD associated data");
  // The extra 16 bytes take the tag when sealing; when opening they are cut off at the end.
  Bytes out(body.size() + kTag);
  int outl = 0;
  if (!body.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &outl, body.data(),
                                        static_cast<int>(body.size())) != 1)
    return ossl_fail("AEAD update");
  // GCM compares tags only in the final call, so it is enough to supply the expected one just
  // before it.
  if (!encrypt && mode == AeadAlgo::Gcm &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag,
                          const_cast<uint8_t*>(in.data() + body.size())) != 1)
    return ossl_fail("AEAD tag");
  int fin = 0;
  // When opening, this is the step that checks the tag. Until it succeeds the bytes in out are
  // unauthenticated, and on failure they are dropped and not returned.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + outl, &fin) != 1) {
    ERR_clear_error();
    if (!encrypt) return fail(Errc::IntegrityFailure, "AEAD authentication tag mismatch");
    return ossl_fail("AEAD final");
  }
  // OCB can hold back an incomplete last block until the final call, so fin has to be counted both
  // for the length and for the place of the tag.
  size_t n = static_cast<size_t>(outl + fin);
  if (encrypt) {
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, out.data() + n) != 1)
      return ossl_fail("AEAD get tag");
    out.resize(n + kTag);
  } else {
    out.resize(n);
  }
  return out;
}
}  // namespace

// Returns the ciphertext with its tag appended, 16 bytes longer than the plaintext: 100 bytes
// become 116.
Result<Bytes> aead_seal(SymAlgo algo, AeadAlgo mode, ByteView key, ByteView nonce, ByteView ad,
                        ByteView plaintext) {
  return aead(algo, mode, key, nonce, ad, plaintext, true);
}
// Takes the output format of aead_seal. The key, nonce and associated data must be the same as
// when sealing; input shorter than a tag and a tag that does not match both give IntegrityFailure.
Result<Bytes> aead_open(SymAlgo algo, AeadAlgo mode, ByteView key, ByteView nonce, ByteView ad,
                        ByteView sealed) {
  return aead(algo, mode, key, nonce, ad, sealed, false);
}

// Derives len bytes from the input key material. HKDF can give at most 255 times the digest
// length, 8160 bytes for SHA-256; asking for more fails in the derive call.
Result<Bytes> hkdf(HashAlgo algo, ByteView ikm, ByteView salt, ByteView info, size_t len) {
  Ptr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return ossl_fail("HKDF unavailable");
  Ptr<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  std::string md(hash_name(algo));
  // Room for digest, key, salt and info plus the end marker. Another parameter needs a larger
  // array. The entries only point to the caller's bytes and to md, which must live until the
  // derive call.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md.data(), 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  const_cast<uint8_t*>(ikm.data()), ikm.size());
  // An empty salt is left out, and HKDF then uses its default, a block of zeros as long as the
  // digest.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<uint8_t*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  const_cast<uint8_t*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(len);
  if (EVP_KDF_derive(ctx.get(), out.data(), len, params) != 1) return ossl_fail("HKDF failed");
  return out;
}

namespace {
// Wrapping adds 8 bytes of integrity check: a 32-byte session key becomes 40 bytes, and unwrapping
// those gives 32 again. The input length must be a multiple of 8, otherwise the cipher call fails.
Result<Bytes> wrap(SymAlgo algo, ByteView kek, ByteView in, bool encrypt) {
  AV_TRY(auto c, fetch_cipher(algo, "WRAP"));
  if (kek.size() != key_size(algo)) return fail(Errc::Crypto, "wrong key-wrap key size");
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // The flag opts the context into key-wrap modes and has to be set before the init.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex2(ctx.get(), c.get(), kek.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1)
    return ossl_fail("key wrap init");
  Bytes out(in.size() + 16);
  int len = 0, fin = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
    ERR_clear_error();
    // A failed unwrap counts as an integrity failure, because a wrong key-encryption key or
    // altered data shows up as a failed check value. A failed wrap has no such meaning and is a
    // plain Crypto error.
    return fail(encrypt ? Errc::Crypto : Errc::IntegrityFailure,
                encrypt ? "key wrap failed" : "key unwrap failed");
  }
  out.resize(static_cast<size_t>(len + fin));
  return out;
}
}  // namespace

Result<Bytes> key_wrap(SymAlgo algo, ByteView kek, ByteView data) {
  return wrap(algo, kek, data, true);
}
Result<Bytes> key_unwrap(SymAlgo algo, ByteView kek, ByteView w) {
  return wrap(algo, kek, w, false);
}

// Computes the public half from the secret bytes. The key is parsed for this one call and not
// cached; a secret of the wrong length is refused when the key is created.
Result<Bytes> x_public(bool x448, ByteView secret) {
  Ptr<EVP_PKEY> k(EVP_PKEY_new_raw_private_key(x448 ? EVP_PKEY_X448 : EVP_PKEY_X25519, nullptr,
                                               secret.data(), secret.size()));
  if (!k) return ossl_fail("invalid X25519/X448 secret key");
  Bytes pub(x448 ? 56 : 32);
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) != 1) return ossl_fail("public key");
  return pub;
}

namespace {
// Returns the raw shared secret, with no key derivation applied. The call with a null buffer only
// asks for the size; the second fills the buffer and reports the length in use.
Result<Bytes> derive(EVP_PKEY* own, EVP_PKEY* peer) {
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    return ossl_fail("key agreement failed");
  Bytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return ossl_fail("key agreement failed");
  out.resize(len);
  return out;
}
}  // namespace

namespace {
// An all-zero shared secret means a low-order peer point.
Result<Bytes> x_derive_keys(EVP_PKEY* own, EVP_PKEY* peer) {
  // Shared by both X25519/X448 agreements, so the check for a degenerate result applies on the
  // receiving and on the sending side. The loop looks at every byte instead of stopping at the
  // first that is not zero.
  AV_TRY(Bytes z, derive(own, peer));
  bool zero = true;
  for (uint8_t b : z)
    zero &= b == 0;
  if (zero) return fail(Errc::Crypto, "degenerate key agreement");
  return z;
}
}  // namespace

// The secret is the own key of a decryption (the same in every message): kept parsed. The
// peer's is the message's ephemeral one.
Result<Bytes> x_derive(bool x448, ByteView secret, ByteView peer_public) {
  int type = x448 ? EVP_PKEY_X448 : EVP_PKEY_X25519;
  auto own = cached_raw_key(type, true, secret);
  // The ephemeral key is parsed directly, since it changes with each message and would only fill
  // the cache until the lasting keys were thrown out with it.
  Ptr<EVP_PKEY> peer(
      EVP_PKEY_new_raw_public_key(type, nullptr, peer_public.data(), peer_public.size()));
  if (!own || !peer) return ossl_fail("invalid X25519/X448 key");
  return x_derive_keys(own->get(), peer.get());
}

// The sender's side of the agreement, the counterpart of x_derive. The recipient's key recurs and
// is cached; the ephemeral secret is freed on return, and only its public half and the shared
// secret leave this function.
Result<Agreement> x_agree_ephemeral(bool x448, ByteView peer_public) {
  int type = x448 ? EVP_PKEY_X448 : EVP_PKEY_X25519;
  auto peer = cached_raw_key(type, false, peer_public);
  if (!peer) return ossl_fail("invalid X25519/X448 key");
  Ptr<EVP_PKEY> eph(EVP_PKEY_Q_keygen(nullptr, nullptr, x448 ? "X448" : "X25519"));
  if (!eph) return ossl_fail("X25519/X448 key generation failed");
  Agreement out;
  out.ephemeral_public.resize(x448 ? 56 : 32);
  size_t len = out.ephemeral_public.size();
  if (EVP_PKEY_get_raw_public_key(eph.get(), out.ephemeral_public.data(), &len) != 1)
    return ossl_fail("public key");
  AV_TRY(out.shared, x_derive_keys(eph.get(), peer->get()));
  return out;
}

// The receiving side for the named EC curves. The own scalar comes from the cache, while the
// peer's point belongs to one message and is parsed each time.
Result<Bytes> ec_derive(std::string_view group, ByteView secret, ByteView peer_point) {
  AV_TRY(auto own, cached_ec_key(group, std::nullopt, secret));
  AV_TRY(auto peer, ec_key(group, peer_point, std::nullopt));
  return derive(own.get(), peer.get());
}

namespace {
// A fresh EC key and its public point.
Result<std::pair<Ptr<EVP_PKEY>, Bytes>> ec_new_key(std::string_view group) {
  // OpenSSL needs a terminated name, so the view is copied.
  std::string g(group);
  Ptr<EVP_PKEY> k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", g.c_str()));
  if (!k) return ossl_fail("EC key generation failed");
  size_t len = 0;
  // With a null buffer this call only reports how long the encoded point is; the next one writes
  // it.
  EVP_PKEY_get_octet_string_param(k.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len);
  Bytes point(len);
  if (EVP_PKEY_get_octet_string_param(k.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), len,
                                      &len) != 1)
    return ossl_fail("EC public key");
  return std::pair{std::move(k), std::move(point)};
}
}  // namespace

// The sending side for the named EC curves, the counterpart of ec_derive. Here it is the
// recipient's point that recurs and is cached.
Result<Agreement> ec_agree_ephemeral(std::string_view group, ByteView peer_point) {
  AV_TRY(auto peer, cached_ec_key(group, peer_point, std::nullopt));
  AV_TRY(auto eph, ec_new_key(group));
  Agreement out;
  // Only the encoded point is moved out. The key object in eph.first is still needed for the
  // agreement below.
  out.ephemeral_public = std::move(eph.second);
  AV_TRY(out.shared, derive(eph.first.get(), peer.get()));
  return out;
}

Result<EcKeyPair> ec_generate(std::string_view group) {
  AV_TRY(auto made, ec_new_key(group));
  auto& [k, point] = made;
  EcKeyPair out;
  out.point = std::move(point);
  // It must start as null, which makes OpenSSL allocate the number. This function then owns it and
  // has to free it.
  BIGNUM* priv = nullptr;
  if (EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1)
    return ossl_fail("EC secret");
  // The secret has no leading zeros, so a P-256 scalar whose top byte is zero comes out as 31
  // bytes. ec_key reads it back as a number, so the shorter form gives the same key.
  out.secret = bn_bytes(priv);
  BN_clear_free(priv);
  return out;
}

Result<bool> ecdsa_verify(std::string_view group, ByteView point, ByteView digest, ByteView r,
                          ByteView s) {
  AV_TRY(auto key, cached_ec_key(group, point, std::nullopt));
  Ptr<ECDSA_SIG> sig(ECDSA_SIG_new());
  BIGNUM *br = bn(r), *bs = bn(s);
  // The signature object takes ownership of both numbers, so they must not be freed separately.
  ECDSA_SIG_set0(sig.get(), br, bs);
  unsigned char* der = nullptr;
  // OpenSSL verifies a DER-encoded signature, so r and s are encoded first. Given a null pointer,
  // the encoder allocates the buffer, which is released with OPENSSL_free below.
  int dlen = i2d_ECDSA_SIG(sig.get(), &der);
  if (dlen <= 0) return ossl_fail("ECDSA signature encoding");
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  int rc =
      EVP_PKEY_verify_init(ctx.get()) == 1
          ? EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(dlen), digest.data(), digest.size())
          : -1;
  OPENSSL_free(der);
  ERR_clear_error();
  // Only 1 means a valid signature. A mismatch (0), a negative error code and a failed init (-1)
  // all come out as false, not as an error.
  return rc == 1;
}

// Signs a digest that the caller has already computed. OpenSSL returns DER, which is taken apart
// into r and s.
Result<EcSignature> ecdsa_sign(std::string_view group, ByteView secret, ByteView digest) {
  AV_TRY(auto key, cached_ec_key(group, std::nullopt, secret));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t len = 0;
  if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1)
    return ossl_fail("ECDSA signing failed");
  Bytes der(len);
  // The first call gave only an upper bound; this one sets len to the real size, which varies
  // because DER drops leading zeros. The decoding below therefore reads len bytes, not the whole
  // buffer.
  if (EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()) != 1)
    return ossl_fail("ECDSA signing failed");
  const unsigned char* p = der.data();
  Ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!sig) return ossl_fail("ECDSA signature decoding");
  // Both numbers come out without leading zeros, so their length varies; a consumer must treat
  // them as numbers or pad them itself.
  return EcSignature{bn_bytes(ECDSA_SIG_get0_r(sig.get())), bn_bytes(ECDSA_SIG_get0_s(sig.get()))};
}

// The public key is 57 bytes for Ed448 and 32 for Ed25519. A seed of the wrong length fails when
// the key is created.
Result<Bytes> ed_public(bool ed448, ByteView seed) {
  Ptr<EVP_PKEY> k(EVP_PKEY_new_raw_private_key(ed448 ? EVP_PKEY_ED448 : EVP_PKEY_ED25519, nullptr,
                                               seed.data(), seed.size()));
  if (!k) return ossl_fail("invalid EdDSA secret key");
  Bytes pub(ed448 ? 57 : 32);
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) != 1) return ossl_fail("public key");
  return pub;
}

Result<Bytes> ed_sign(bool ed448, ByteView seed, ByteView msg) {
  auto k = cached_raw_key(ed448 ? EVP_PKEY_ED448 : EVP_PKEY_ED25519, true, seed);
  if (!k) return ossl_fail("invalid EdDSA secret key");
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  Bytes sig(ed448 ? 114 : 64);
  size_t len = sig.size();
  // No digest is named because EdDSA does its own hashing. It also needs the whole message at
  // once, hence the one-shot EVP_DigestSign in place of a series of updates.
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, k->get(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1)
    return ossl_fail("EdDSA signing failed");
  return sig;
}

// Returns an error only if the public key or the context cannot be set up. A signature of the
// wrong length or one that does not match gives false.
Result<bool> ed_verify(bool ed448, ByteView pub, ByteView msg, ByteView sig) {
  auto k = cached_raw_key(ed448 ? EVP_PKEY_ED448 : EVP_PKEY_ED25519, false, pub);
  if (!k) return ossl_fail("invalid EdDSA public key");
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, k->get(), nullptr) != 1)
    return ossl_fail("EdDSA verify init");
  int rc = EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size());
  ERR_clear_error();
  return rc == 1;
}

// PKCS#1 v1.5 padding takes at least 11 bytes, so m may have at most 245 bytes with a 256-byte
// modulus. The padding is random, so the same m encrypts differently each time. The output is as
// long as the modulus.
Result<Bytes> rsa_encrypt_pkcs1(ByteView n, ByteView e, ByteView m) {
  AV_TRY(auto key, cached_rsa_key(n, e, std::nullopt));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t len = 0;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m.data(), m.size()) != 1)
    return ossl_fail("RSA encryption failed");
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, m.data(), m.size()) != 1)
    return ossl_fail("RSA encryption failed");
  out.resize(len);
  return out;
}

// Does the bare RSA operation and leaves the padding in place; pkcs1_unpad_ct takes a block of
// this form. The result is as long as n, and n should have no leading zero bytes because its
// length stands for the modulus size.
Result<Bytes> rsa_decrypt_raw(ByteView n, ByteView e, ByteView d, ByteView c) {
  AV_TRY(auto key, cached_rsa_key(n, e, d));
  size_t k = n.size();
  if (c.size() > k) return fail(Errc::Malformed, "RSA ciphertext longer than the modulus");
  Bytes in(k, 0);
  // A ciphertext kept as a number loses its leading zeros, but unpadded RSA wants input of full
  // length. With a 256-byte modulus and 255 bytes of ciphertext, one zero byte stays in front.
  std::copy(c.begin(), c.end(), in.begin() + static_cast<long>(k - c.size()));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  Bytes out(k);
  size_t len = k;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size()) != 1)
    return ossl_fail("RSA decryption failed");
  // A shorter result is moved to the right end of the block, so that every byte keeps the position
  // that removing the padding relies on.
  if (len < k) {
    Bytes padded(k - len, 0);
    padded.insert(padded.end(), out.begin(), out.begin() + static_cast<long>(len));
    return padded;
  }
  return out;
}

namespace {
// Restores leading zeros on the left: 254 bytes with k = 256 get two zero bytes in front. A value
// of exactly k bytes is copied as it is.
Result<Bytes> pad_to(ByteView v, size_t k) {
  if (v.size() > k) return fail(Errc::Malformed, "value longer than the modulus");
  Bytes out(k - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}
Result<Ptr<EVP_MD>> fetch_md(HashAlgo h) {
  std::string name(hash_name(h));
  Ptr<EVP_MD> md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
  if (!md) {
    ERR_clear_error();
    return fail(Errc::Unsupported, fmt::format("hash {} is not available", name));
  }
  return md;
}
}  // namespace

Result<bool> rsa_verify(ByteView n, ByteView e, HashAlgo h, ByteView digest, ByteView sig) {
  AV_TRY(auto key, cached_rsa_key(n, e, std::nullopt));
  // OpenSSL rejects an RSA signature that is not as long as the modulus, so lost leading zeros are
  // put back. A signature longer than the modulus is a Malformed error, not false.
  AV_TRY(Bytes s, pad_to(sig, n.size()));
  AV_TRY(auto md, fetch_md(h));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) != 1)
    return ossl_fail("RSA verify init");
  int rc = EVP_PKEY_verify(ctx.get(), s.data(), s.size(), digest.data(), digest.size());
  ERR_clear_error();
  return rc == 1;
}

// Signs a finished digest with PKCS#1 v1.5 padding, naming the hash h in it. Its length must match
// h, otherwise the signing call fails.
Result<Bytes> rsa_sign(ByteView n, ByteView e, ByteView d, HashAlgo h, ByteView digest) {
  AV_TRY(auto key, cached_rsa_key(n, e, d));
  AV_TRY(auto md, fetch_md(h));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t len = 0;
  if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1)
    return ossl_fail("RSA signing failed");
  Bytes out(len);
  if (EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.data(), digest.size()) != 1)
    return ossl_fail("RSA signing failed");
  out.resize(len);
  return out;
}

// Builds the key from its four public numbers on every call; DSA keys do not go through the cache.
// As in ecdsa_verify, a signature that does not match gives false and only setup problems give an
// error.
Result<bool> dsa_verify(ByteView p, ByteView q, ByteView g, ByteView y, ByteView digest, ByteView r,
                        ByteView s) {
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  Ptr<BIGNUM> bp(bn(p)), bq(bn(q)), bg(bn(g)), by(bn(y));
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, bp.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, bq.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, bg.get());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, by.get());
  AV_TRY(auto key, from_params("DSA", bld.get(), false));
  Ptr<DSA_SIG> sig(DSA_SIG_new());
  // The new numbers belong to sig from here on and are freed with it.
  DSA_SIG_set0(sig.get(), bn(r), bn(s));
  unsigned char* der = nullptr;
  int dlen = i2d_DSA_SIG(sig.get(), &der);
  if (dlen <= 0) return ossl_fail("DSA signature encoding");
  // DSA uses the leftmost bits of the digest, as many as q has.
  size_t qbytes = q.size();
  ByteView dg = digest.size() > qbytes ? digest.first(qbytes) : digest;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  int rc = EVP_PKEY_verify_init(ctx.get()) == 1
               ? EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(dlen), dg.data(), dg.size())
               : -1;
  OPENSSL_free(der);
  ERR_clear_error();
  return rc == 1;
}

// Different lengths return at once, so only the contents are compared without an early exit. The
// length test must come first because CRYPTO_memcmp reads the same count from both sides.
bool equal_ct(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Removes PKCS#1 v1.5 encryption padding: 00 02, at least 8 nonzero bytes, 00, message. With bad
// padding the result is fallback_len random bytes and ok is false, so the caller gets a key-like
// value either way. It needs fallback_len to be no larger than em.
Bytes pkcs1_unpad_ct(ByteView em, size_t fallback_len, bool& ok) {
  // Masks are all-ones or zero; no branch depends on the decrypted bytes.
  size_t k = em.size();
  auto is_zero = [](size_t x) -> size_t {
    // The top bit of x | -x is set for every x except zero. Shifted down and flipped, it gives 1
    // for zero and 0 otherwise, and the subtraction spreads that to all bits: 0 gives all ones, 2
    // gives 0.
    return 0 - size_t(((x | (0 - x)) >> (sizeof(size_t) * 8 - 1)) ^ 1);
  };
  // The shortest valid block has 11 bytes: two fixed ones, eight of padding and the separator. The
  // length is public, so a plain comparison will do.
  size_t good = k >= 11 ? ~size_t{0} : 0;
  size_t first = k ? em[0] : 1, second = k > 1 ? em[1] : 0;
  good &= is_zero(first);
  good &= is_zero(second ^ 2);
  size_t zero_index = 0, looking = ~size_t{0};
  for (size_t i = 2; i < k; ++i) {
    size_t z = is_zero(em[i]);
    // While looking is all ones, the first zero byte adds its index; looking then drops to 0, so
    // zero bytes inside the message change nothing. The loop still runs to the end of the block.
    zero_index |= i & looking & z;
    looking &= ~z;
  }
  good &= ~looking;                      // a separator exists
  good &= 0 - size_t(zero_index >= 10);  // at least 8 padding bytes
  // In a 16-byte block with padding at 2 to 9 and the separator at index 10, the message has 16 -
  // 10 - 1 = 5 bytes and starts at off = 11.
  size_t msg_len_real = k - zero_index - 1;
  // Selects by mask: the real length if good is all ones, fallback_len if it is 0.
  size_t msg_len = (msg_len_real & good) | (fallback_len & ~good);
  if (msg_len > k) msg_len = fallback_len;
  // Drawn on every call, also for valid padding, so that both outcomes do this work.
  Bytes fake = random_bytes(msg_len);
  Bytes out(msg_len);
  size_t off = k - msg_len;
  for (size_t i = 0; i < msg_len; ++i) {
    uint8_t m = static_cast<uint8_t>(good & 0xFF);
    // The mask m takes each byte from em if the padding was valid and from fake if not; both are
    // read in either case.
    out[i] = static_cast<uint8_t>((em[off + i] & m) | (fake[i] & ~m));
  }
  ok = good != 0;
  return out;
}

}  // namespace avelin::pgp::crypto
