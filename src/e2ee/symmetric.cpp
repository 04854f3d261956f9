/*
 * Encrypts to and decrypts from a passphrase in two layers: the plain functions do the OpenPGP
 * work on the calling thread, and the coroutines hand the same work to the blocking pool.
 */
#include "e2ee/symmetric.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "pgp/message.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

Result<std::string> symm_encrypt_body(std::string_view passphrase, std::span<const uint8_t> plain) {
  pgp::EncryptOptions o;
  o.cipher = pgp::SymAlgo::Aes128;
  o.now = unix_time_now();
  AV_TRY(auto msg, pgp::encrypt_with_password_v4(plain, passphrase, o));
  return pgp::armor(pgp::ArmorKind::Message, msg);
}

Result<std::vector<uint8_t>> symm_decrypt_body(std::string_view passphrase, std::string_view text) {
  auto data = pgp::dearmor_message(text);
  if (!data) {
    // NoArmor alone gets this fixed text, which the tests compare word for word; other errors keep
    // their own.
    if (data.error().is(pgp::Errc::NoArmor)) return fail("dearmor failed to retrieve armor type");
    return fail(std::move(data).error());
  }
  AV_TRY(auto msg, pgp::decrypt(*data, {}, {std::string(passphrase)}));
  return std::move(msg.data);
}

async::Task<std::string> symm_encrypt(std::string passphrase, std::vector<uint8_t> plain) {
  // The job owns both buffers, because symm_encrypt_body takes only views and reads them on the
  // blocking pool.
  auto job = [passphrase = std::move(passphrase), plain = std::move(plain)] {
    return symm_encrypt_body(passphrase, plain);
  };
  co_return co_await async::spawn_blocking(std::move(job));
}

async::Task<std::vector<uint8_t>> symm_decrypt(std::string passphrase, std::string text) {
  auto job = [passphrase = std::move(passphrase), text = std::move(text)] {
    return symm_decrypt_body(passphrase, text);
  };
  co_return co_await async::spawn_blocking(std::move(job));
}

}  // namespace avelin
