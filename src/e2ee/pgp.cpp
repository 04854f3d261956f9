#include "e2ee/pgp.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "async/task_fwd.hpp"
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

async::Task<std::string> encrypt_for_recipients(std::vector<PublicKey> keyring,
                                                std::vector<uint8_t> plain, SecretKey secret,
                                                EncryptOptions options) {
  // Named, not a temporary of the co_await expression (g++ 12 may destroy those twice).
  auto job = [keyring = std::move(keyring), plain = std::move(plain), secret = std::move(secret),
              options] { return encrypt_task_body(keyring, plain, secret, options); };
  co_return co_await async::spawn_blocking(std::move(job));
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

async::Task<std::string> encrypt_with_shared_secret(std::vector<uint8_t> plain,
                                                    std::string shared_secret, SecretKey secret,
                                                    bool compress) {
  auto job = [plain = std::move(plain), shared_secret = std::move(shared_secret),
              secret = std::move(secret), compress] {
    return symmetric_encrypt_task_body(plain, shared_secret, secret, compress);
  };
  co_return co_await async::spawn_blocking(std::move(job));
}

Result<std::string> sign_detached(std::span<const uint8_t> data, const SecretKey& secret) {
  AV_TRY(auto signer, secret.unlock(""));
  AV_TRY(auto sig, pgp::sign_detached(data, signer, unix_time_now()));
  return pgp::armor(pgp::ArmorKind::Signature, sig);
}

}  // namespace avelin
