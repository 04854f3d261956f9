// The device's push token, encrypted to the push service's key and stored as a private
// annotation of the inbox on servers that notify the push service; heartbeat
// notifications elsewhere.
#include <boost/asio/awaitable.hpp>
#include <mutex>

#include "async/task_fwd.hpp"
#include "base/base64.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "log/log.hpp"
#include "pgp/message.hpp"
#include "scheduler/server_state.hpp"

namespace avelin {

namespace {
// Shorter tokens are filled up to this length, so all tokens of up to 512 bytes give a plaintext
// of one size and their own length does not show.
constexpr size_t kPaddedTokenLen = 512;
// Applies to the whole text sent, prefix included: after the 8 characters of "openpgp:" there is
// room for 4088 base64 characters, which is a message of 3066 bytes.
constexpr size_t kMaxEncryptedTokenLen = 4096;

// Guards the one key of the process; the setter and the getter both hold it, and the getter
// returns a copy made under the lock.
std::mutex key_mu;
std::string& key_setting() {
  static std::string key;
  return key;
}
}  // namespace

void set_push_service_key(std::string armored) {
  std::lock_guard l(key_mu);
  key_setting() = std::move(armored);
}
std::string push_service_key() {
  std::lock_guard l(key_mu);
  return key_setting();
}

Result<std::string> encrypt_device_token(std::string_view token) {
  const std::string armored = push_service_key();
  if (armored.empty()) return fail("No push service key is set");
  AV_TRY(auto key, dearmor_data(armored));
  if (key.cert().subkeys.empty()) return fail("No encryption subkey found");
  std::string padded(token);
  // The condition keeps resize from cutting a longer token: 100 bytes gain 412 spaces, 600 bytes
  // stay 600.
  if (padded.size() < kPaddedTokenLen) padded.resize(kPaddedTokenLen, ' ');
  pgp::EncryptOptions opts;
  opts.seipd_v2 = true;
  opts.cipher = pgp::SymAlgo::Aes128;
  opts.aead = pgp::AeadAlgo::Ocb;
  // In OpenPGP an octet c means chunks of 2^(c+6) bytes, so 7 gives 8192 and a padded token of 512
  // bytes fits in one chunk.
  opts.chunk_size_octet = 7;
  const std::vector<pgp::PublicKey> recipients{key};
  const auto* data = reinterpret_cast<const uint8_t*>(padded.data());
  AV_TRY(auto message, pgp::encrypt(pgp::ByteView(data, padded.size()), recipients, opts));
  return "openpgp:" +
         base64::encode(std::string_view(reinterpret_cast<const char*>(message.data()),
                                         message.size()));
}

PushState get_push_state(const Context& ctx) {
  if (ctx.is_push_subscribed()) return PushState::Connected;
  if (ctx.push_subscriber().heartbeat_subscribed()) return PushState::Heartbeat;
  return PushState::NotConnected;
}

std::string_view push_state_name(PushState s) {
  switch (s) {
    case PushState::Connected:
      return "Connected";
    case PushState::Heartbeat:
      return "Heartbeat";
    case PushState::NotConnected:
      break;
  }
  return "NotConnected";
}

// Ends with success but without setting the subscribed flag when there is no token, when the
// server lacks a capability or when the encrypted text is too long.
async::Task<void> register_token(Context& ctx, Session& session) {
  if (ctx.is_push_subscribed()) co_return ok();
  const auto token = ctx.push_subscriber().device_token();
  if (!token) co_return ok();

  const auto& caps = session.capabilities();
  if (!caps.can_metadata || !caps.can_push) {
    // Heartbeat notifications need nothing from the server.
    if (!ctx.push_subscriber().heartbeat_subscribed())
      ctx.push_subscriber().set_heartbeat_subscribed(true);
    co_return ok();
  }

  AV_CO_TRY(auto stored_encrypted, ctx.get_config(Config::EncryptedDeviceToken));
  std::optional<std::string> stored_token;
  if (stored_encrypted) {
    AV_CO_TRY(auto t, ctx.get_config(Config::DeviceToken));
    stored_token = std::move(t);
  }
  std::optional<std::string> to_send;
  // A missing plain token compares unequal as an empty optional, so it leads to a new encryption
  // as a changed token does.
  if (!stored_encrypted || stored_token != *token) {
    auto encrypted = context(encrypt_device_token(*token), "Failed to encrypt device token");
    AV_CO_CHECK(encrypted);
    AV_CO_CHECK(ctx.set_config(Config::DeviceToken, *token));
    AV_CO_CHECK(ctx.set_config(Config::EncryptedDeviceToken, *encrypted));
    // The oversized text is already stored, so the next call with the same token takes the branch
    // below, finds it too long and ends without encrypting or warning again.
    if (encrypted->size() > kMaxEncryptedTokenLen) {
      log_warn(ctx, "Device token is too long for LITERAL-, ignoring.");
    } else {
      to_send = std::move(*encrypted);
    }
  } else if (stored_encrypted->size() <= kMaxEncryptedTokenLen) {
    to_send = std::move(*stored_encrypted);
  }
  if (!to_send) co_return ok();

  AV_CO_TRY(auto inbox,
            ctx.get_transport_config(session.transport_id(), Config::ConfiguredInboxFolder));
  if (!inbox) co_return fail("INBOX is not configured");
  // The folder name goes through the command builder's quoting: a name the server gave us
  // must not be able to change the command.
  const std::vector<imap_proto::MetadataEntry> entries{{"/private/devicetoken", *to_send}};
  auto storing = session.inner().set_metadata(*inbox, entries);
  auto stored = co_await std::move(storing);
  if (!stored) co_return fail(std::move(stored.error()).context("SETMETADATA command failed"));
  // Set only after the server accepted the annotation; a failed command leaves the flag as it was,
  // and the next call can send the stored text again.
  ctx.push_subscribed().store(true, std::memory_order_relaxed);
  co_return ok();
}

}  // namespace avelin
