#include "e2ee/pgp.hpp"

#include "pgp/message.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

pgp::EncryptOptions engine_options(const SecretKey& signer, bool compress) {
  pgp::EncryptOptions o;
  o.cipher = pgp::SymAlgo::Aes128;
  o.aead = pgp::AeadAlgo::Ocb;
  o.chunk_size_octet = 7;
  o.hash = pgp::HashAlgo::Sha256;
  o.compress = compress;
  o.signer = &signer;
  o.now = unix_time_now();
  return o;
}

}  // namespace

Result<std::string> encrypt_task_body(const std::vector<PublicKey>& keys,
                                      std::span<const uint8_t> plain, const SecretKey& secret,
                                      EncryptOptions options) {
  AV_TRY(auto signer, secret.unlock(""));
  auto o = engine_options(signer, options.compress);
  o.seipd_v2 = options.seipd_v2;
  o.anonymous_recipients = options.anonymous_recipients;
  o.skip_unusable_recipients = true;
  AV_TRY(auto msg, pgp::encrypt(plain, keys, o));
  return pgp::armor(pgp::ArmorKind::Message, msg);
}

Result<std::string> symmetric_encrypt_task_body(std::span<const uint8_t> plain,
                                                std::string_view shared_secret,
                                                const SecretKey& secret, bool compress) {
  AV_TRY(auto signer, secret.unlock(""));
  auto o = engine_options(signer, compress);
  o.seipd_v2 = true;
  AV_TRY(auto msg, pgp::encrypt_with_password(plain, shared_secret, o));
  return pgp::armor(pgp::ArmorKind::Message, msg);
}

Result<std::string> sign_detached(std::span<const uint8_t> data, const SecretKey& secret) {
  AV_TRY(auto signer, secret.unlock(""));
  AV_TRY(auto sig, pgp::sign_detached(data, signer, unix_time_now()));
  return pgp::armor(pgp::ArmorKind::Signature, sig);
}

}  // namespace avelin
