/*
 * Takes the first OpenPGP packet of a raw key and hashes it into a fingerprint. from_bytes finds
 * the packet's bounds and copies its body, key_fingerprint hashes that body behind a short prefix,
 * and key_fingerprint_hex turns the digest into text. The version read from the body picks both
 * prefix and digest.
 */
#include "sql/migrations/old_key.hpp"

#include <openssl/evp.h>

#include "base/text.hpp"

namespace avelin::migrations {

std::optional<SignedPublicKey> SignedPublicKey::from_bytes(std::span<const uint8_t> b) {
  if (b.empty() || (b[0] & 0x80) == 0) return std::nullopt;
  size_t pos = 1;
  int tag = 0;
  size_t len = 0;
  if (b[0] & 0x40) {  // new packet format
    tag = b[0] & 0x3f;
    if (pos >= b.size()) return std::nullopt;
    uint8_t l0 = b[pos++];
    if (l0 < 192) {
      len = l0;
    } else if (l0 < 224) {
      if (pos >= b.size()) return std::nullopt;
      // Two-byte length: 193 followed by 5 gives (1 << 8) + 5 + 192 = 453.
      len = ((size_t(l0) - 192) << 8) + b[pos++] + 192;
    } else if (l0 == 255) {
      if (pos + 4 > b.size()) return std::nullopt;
      len = (size_t(b[pos]) << 24) | (size_t(b[pos + 1]) << 16) | (size_t(b[pos + 2]) << 8) |
            b[pos + 3];
      pos += 4;
    } else {
      return std::nullopt;  // partial lengths never frame a key packet
    }
  } else {
    tag = (b[0] >> 2) & 0x0f;
    int lt = b[0] & 3;
    // Type 3 gives no length, so n = 0 refuses it. A first byte of 0x99 is tag 6 with type 1, a
    // two-byte length.
    size_t n = lt == 0 ? 1 : lt == 1 ? 2 : lt == 2 ? 4 : 0;
    if (n == 0 || pos + n > b.size()) return std::nullopt;
    for (size_t i = 0; i < n; ++i)
      len = (len << 8) | b[pos + i];
    pos += n;
  }
  // Guards the read of b[pos] and the copy below; bytes after the packet are ignored.
  if (tag != 6 || len < 6 || pos + len > b.size()) return std::nullopt;
  SignedPublicKey key;
  key.version = b[pos];
  if (key.version != 4 && key.version != 6) return std::nullopt;
  key.packet_body.assign(b.begin() + pos, b.begin() + pos + len);
  return key;
}

std::vector<uint8_t> key_fingerprint(const SignedPublicKey& key) {
  std::vector<uint8_t> prefix;
  size_t n = key.packet_body.size();
  const EVP_MD* md = nullptr;
  if (key.version == 6) {
    prefix = {0x9b, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    md = EVP_sha256();
  } else {
    // A body of 269 bytes gives 0x99 0x01 0x0d.
    prefix = {0x99, uint8_t(n >> 8), uint8_t(n)};
    md = EVP_sha1();
  }
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int out_len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  EVP_DigestUpdate(ctx, key.packet_body.data(), n);
  EVP_DigestFinal_ex(ctx, out.data(), &out_len);
  EVP_MD_CTX_free(ctx);
  out.resize(out_len);
  return out;
}

std::string key_fingerprint_hex(const SignedPublicKey& key) {
  auto fp = key_fingerprint(key);
  return text::hex_upper(std::string_view(reinterpret_cast<const char*>(fp.data()), fp.size()));
}

}  // namespace avelin::migrations
