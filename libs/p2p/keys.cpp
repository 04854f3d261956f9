#include "p2p/keys.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/text.hpp"

namespace avelin::p2p {

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Pkey private_key(const std::array<uint8_t, 32>& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
              EVP_PKEY_free);
}

// The signing key as OpenSSL holds it, made once for the last few seeds: making it derives
// the public key again, which cost as much as the signature. Signing only reads the key, so
// threads share it. (Kept in SecretKey itself, it would make that vocabulary type one that
// g++ 12 can destroy twice as a temporary in a co_await.)
Pkey signing_key(const std::array<uint8_t, 32>& seed) {
  struct Kept {
    std::array<uint8_t, 32> seed;
    EVP_PKEY* key;
  };
  static std::mutex mu;
  static auto* kept = new std::deque<Kept>;  // left at exit with OpenSSL's own state
  std::lock_guard lk(mu);
  for (const auto& k : *kept)
    if (CRYPTO_memcmp(k.seed.data(), seed.data(), seed.size()) == 0 && EVP_PKEY_up_ref(k.key) == 1)
      return Pkey(k.key, EVP_PKEY_free);
  Pkey key = private_key(seed);
  if (!key || EVP_PKEY_up_ref(key.get()) != 1) return key;
  if (kept->size() == 8) {
    EVP_PKEY_free(kept->front().key);
    kept->pop_front();
  }
  kept->push_back({seed, key.get()});
  return key;
}

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The field prime p = 2^255 - 19, the curve's d = -121665 / 121666 and (p - 1) / 2, made
// once instead of for every key.
struct Field {
  Bn p{BN_new(), BN_free}, d{BN_new(), BN_free}, half{BN_new(), BN_free};
  Field() {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn t(BN_new(), BN_free);
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_set_word(t.get(), 121666);
    BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get());
    BN_set_word(d.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_sub(d.get(), p.get(), d.get());
    BN_rshift1(half.get(), p.get());
  }
};

// Whether 32 bytes decode to a point of Ed25519 (RFC 8032, 5.1.3): y below p, and
// x^2 = u / v = (y^2 - 1) / (d y^2 + 1) has a root (x = 0 only with the sign bit clear).
// v is never 0 (d is no square), so u / v is a square exactly when u v is one: no inverse.
bool decodes_to_point(std::span<const uint8_t> b) {
  static const Field f;
  auto bn = [] { return Bn(BN_new(), BN_free); };
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  uint8_t le[32];
  std::copy(b.begin(), b.end(), le);
  const bool sign = le[31] & 0x80;
  le[31] &= 0x7f;
  Bn y = bn(), t = bn(), u = bn(), v = bn(), one = bn();
  BN_lebin2bn(le, 32, y.get());
  BN_one(one.get());
  const BIGNUM* p = f.p.get();
  if (BN_cmp(y.get(), p) >= 0) return false;
  BN_mod_sqr(t.get(), y.get(), p, ctx.get());                  // y^2
  BN_mod_sub(u.get(), t.get(), one.get(), p, ctx.get());        // y^2 - 1
  BN_mod_mul(v.get(), f.d.get(), t.get(), p, ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p, ctx.get());        // d y^2 + 1
  if (BN_is_zero(u.get())) return !sign;                        // x = 0
  BN_mod_mul(t.get(), u.get(), v.get(), p, ctx.get());
  BN_mod_exp(t.get(), t.get(), f.half.get(), p, ctx.get());
  return BN_is_one(t.get());                                    // Euler's criterion
}

// Keys already found to be points, by this thread: a swarm's frames come from few origins,
// and each names its origin's key. A slot holds the last key of its kind that passed.
std::optional<std::array<uint8_t, 32>>& checked_slot(std::span<const uint8_t> b) {
  thread_local std::array<std::optional<std::array<uint8_t, 32>>, 64> slots;
  uint64_t h;
  std::memcpy(&h, b.data(), sizeof h);
  return slots[h % slots.size()];
}

// The y coordinates of Ed25519's eight points of small order (each with either sign of x).
// No key an endpoint makes is one of them, and a "signature" by one can be made without any
// secret: with y = 0 and a signature of zeros, one message in four passes.
constexpr std::array<std::array<uint8_t, 32>, 5> kSmallOrderY = {{
    {},                                                               // 0 (order 4)
    {1},                                                              // 1 (the neutral point)
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},  // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},  // order 8
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // p - 1 (order 2)
}};

// Encodings with y at or above p are refused before this is asked.
bool has_small_order(std::span<const uint8_t> b) {
  for (const auto& y : kSmallOrderY)
    if (std::equal(y.begin(), y.end() - 1, b.begin()) && y[31] == (b[31] & 0x7f)) return true;
  return false;
}

}  // namespace

Result<PeerId> PeerId::from_bytes(std::span<const uint8_t> b) {
  if (b.size() != 32) return fail("a peer id has 32 bytes, not " + std::to_string(b.size()));
  // OpenSSL takes any 32 bytes as a raw key; decoding the point now keeps ids that no
  // endpoint can have out of every table.
  auto& checked = checked_slot(b);
  if (!checked || !std::equal(b.begin(), b.end(), checked->begin())) {
    if (!decodes_to_point(b) || has_small_order(b)) return fail("not an Ed25519 public key");
    checked.emplace();
    std::copy(b.begin(), b.end(), checked->begin());
  }
  PeerId id;
  std::copy(b.begin(), b.end(), id.bytes.begin());
  return id;
}

Result<PeerId> PeerId::from_hex(std::string_view hex) {
  if (hex.size() != 64) return fail("a peer id has 64 hexadecimal digits");
  auto raw = text::from_hex(hex);
  if (!raw) return fail("a peer id has only hexadecimal digits");
  return from_bytes(std::span(reinterpret_cast<const uint8_t*>(raw->data()), raw->size()));
}

std::string PeerId::to_hex() const {
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

SecretKey SecretKey::generate() {
  std::array<uint8_t, 32> seed;
  if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
    throw std::runtime_error("no random bytes for a key");
  return SecretKey(seed);
}

SecretKey::SecretKey(const std::array<uint8_t, 32>& seed) : seed_(seed) {
  auto key = private_key(seed_);
  size_t len = public_.bytes.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_.bytes.data(), &len) != 1)
    throw std::runtime_error("cannot derive an Ed25519 public key");
}

std::array<uint8_t, 64> SecretKey::sign(std::span<const uint8_t> message) const {
  std::array<uint8_t, 64> sig{};
  auto key = signing_key(seed_);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  return sig;
}

bool verify_signature(const PeerId& id, std::span<const uint8_t> message,
                      std::span<const uint8_t> signature) {
  // OpenSSL checks signatures by keys of small order like any other.
  if (signature.size() != 64 || has_small_order(id.bytes)) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, id.bytes.data(), id.bytes.size()),
           EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace avelin::p2p
