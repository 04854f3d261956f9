/*
 * Decides which relay URL to use: the one metadata_relay_url names, or else a process-wide
 * fallback. The fallback and the trust context for tests are shared by all accounts, so their
 * accessors lock fallback_relay_mu and return copies.
 */
#include <mutex>

#include "async/task.hpp"
#include "context/metadata_relay.hpp"

namespace avelin {

namespace {
std::mutex fallback_relay_mu;
// The build's setting until a test sets another.
std::string& fallback_relay_setting() {
  static std::string s{AVELIN_P2P_RELAY_URL};
  return s;
}
// Null until a test sets one.
std::shared_ptr<boost::asio::ssl::context>& relay_trust_setting() {
  static std::shared_ptr<boost::asio::ssl::context> trust;
  return trust;
}
}  // namespace

std::optional<std::string> fallback_relay_url() {
  std::lock_guard lk(fallback_relay_mu);
  // An empty setting means there is no fallback.
  if (fallback_relay_setting().empty()) return std::nullopt;
  return fallback_relay_setting();
}

void set_fallback_relay_url(std::string url) {
  std::lock_guard lk(fallback_relay_mu);
  fallback_relay_setting() = std::move(url);
}

void set_relay_trust_for_tests(std::shared_ptr<boost::asio::ssl::context> trust) {
  std::lock_guard lk(fallback_relay_mu);
  relay_trust_setting() = std::move(trust);
}

std::shared_ptr<boost::asio::ssl::context> relay_trust_for_tests() {
  std::lock_guard lk(fallback_relay_mu);
  return relay_trust_setting();
}

async::Task<std::optional<std::string>> home_relay_url(Context& ctx) {
  auto reading = metadata_relay_url(ctx);
  // An error is passed on to the caller; the fallback is used only when the reading succeeds
  // without naming a relay.
  AV_CO_TRY(auto named, co_await std::move(reading));
  if (named) co_return named;
  co_return fallback_relay_url();
}

}  // namespace avelin
