/*
 * Encodes and decodes keys and keeps the account's own pairs in the keypairs table, where the
 * config value key_id names the current one. Blobs read from the table pass through small caches
 * of decoded keys, and the fingerprint and the list of secret keys are remembered per account
 * under mutexes. Functions that return a task create a pair when none is stored, while the `_opt`
 * ones return none. Generation runs under an asynchronous lock and looks at the table again, so
 * callers that race end up with one pair. Storing a pair also drops the remembered list of secret
 * keys.
 */
#include "e2ee/key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>

#include "async/runtime.hpp"
#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/own_key_state.hpp"
#include "events/events.hpp"
#include "log/log.hpp"
#include "sql/sql.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

using Bytes = std::vector<uint8_t>;

// The current pair's row, selected by the configuration row itself (not the cache): the
// text value compares equal to the integer id, and a missing row matches nothing.
constexpr std::string_view kCurrentPublic =
    "SELECT public_key FROM keypairs WHERE id=(SELECT value FROM config WHERE keyname='key_id')";
constexpr std::string_view kCurrentSecret =
    "SELECT private_key FROM keypairs WHERE id=(SELECT value FROM config WHERE keyname='key_id')";
constexpr std::string_view kCurrentPair =
    "SELECT public_key, private_key FROM keypairs "
    "WHERE id=(SELECT value FROM config WHERE keyname='key_id')";
// The comparison is 1 for the current row and 0 for the others, so descending order puts the
// current key first: with ids 1, 2, 3 and key_id 2, row 2 leads. The order of the rest is not
// fixed.
constexpr std::string_view kAllPublic =
    "SELECT public_key FROM keypairs "
    "ORDER BY id=(SELECT value FROM config WHERE keyname='key_id') DESC";
constexpr std::string_view kAllSecret =
    "SELECT private_key FROM keypairs "
    "ORDER BY id=(SELECT value FROM config WHERE keyname='key_id') DESC";

Result<std::vector<Bytes>> query_blobs(const Context& ctx, std::string_view sql) {
  return ctx.sql.query_list(sql, {}, [](const Row& r) { return r.get<Bytes>(0); });
}

// None means that no current row exists. A row that does not decode is an error instead, so a
// damaged key does not lead self_keypair to generate a new one.
Result<std::optional<KeyPair>> load_self_keypair(const Context& ctx) {
  // Both halves come from one statement, so they belong to the same row even if key_id changes
  // between two reads.
  AV_TRY(auto row, ctx.sql.query_optional_row(kCurrentPair, {},
                                              [](const Row& r) -> Result<std::pair<Bytes, Bytes>> {
                                                AV_TRY(auto pub, r.get<Bytes>(0));
                                                AV_TRY(auto sec, r.get<Bytes>(1));
                                                return std::pair{std::move(pub), std::move(sec)};
                                              }));
  if (!row) return std::nullopt;
  AV_TRY(auto pub, public_key_from_bytes(row->first));
  AV_TRY(auto sec, decoded_secret_key(ctx, row->second));
  return KeyPair{std::move(pub), std::move(sec)};
}

std::string fill_fingerprint_cache(const Context& ctx, const PublicKey& key) {
  auto& state = own_key_state(ctx);
  std::lock_guard lock(state.mu);
  // Test and store happen under one lock; if two callers computed the value, the first stored one
  // is kept and returned to both.
  if (!state.fingerprint) state.fingerprint = key_fingerprint(key).hex();
  return *state.fingerprint;
}

std::optional<std::string> cached_fingerprint(const Context& ctx) {
  auto& state = own_key_state(ctx);
  std::lock_guard lock(state.mu);
  return state.fingerprint;
}

}  // namespace

OwnKeyState& own_key_state(const Context& ctx) {
  return ctx.own_key_state();
}

// Takes decoded_mu itself, so the caller must not hold it.
void forget_secret_keyring(OwnKeyState& state) {
  std::lock_guard lock(state.decoded_mu);
  state.secret_keyring.reset();
  // The new number tells a self_secret_keyring call that is still reading the table not to store
  // its older list.
  ++state.keyring_generation;
}

// --- fingerprints and encodings ------------------------------------------------------------

std::string Fingerprint::hex() const {
  return text::hex_upper(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Separators are dropped before decoding, so "AB:CD ef" is read as "ABCDef" and gives three bytes.
// Input that is empty or has nothing but separators is an error; the number of bytes is not
// otherwise checked here.
Result<Fingerprint> Fingerprint::from_hex(std::string_view s) {
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == ':' || c == '\t' || c == '\n' || c == '\r') continue;
    digits.push_back(c);
  }
  auto raw = text::from_hex(digits);
  if (!raw || raw->empty()) return fail("invalid fingerprint: " + text::quoted(s));
  return Fingerprint{Bytes(raw->begin(), raw->end())};
}

Fingerprint key_fingerprint(const PublicKey& key) {
  return Fingerprint{key.fingerprint().bytes};
}
Fingerprint key_fingerprint(const SecretKey& key) {
  return Fingerprint{key.fingerprint().bytes};
}

Bytes key_to_bytes(const PublicKey& key) {
  return key.to_bytes();
}
Bytes key_to_bytes(const SecretKey& key) {
  return key.to_bytes();
}

namespace {

// Looks up a key by its exact encoded bytes in a list of at most N entries, most recently used
// first, and decodes it on a miss. A failed decode returns before the insertion, so errors are not
// remembered. The mutex must be the one that guards this cache, and the caller must not hold it.
template <class Key, size_t N, class Decode>
Result<Key> decoded(std::mutex& mu, DecodedKeys<Key, N>& cache, std::span<const uint8_t> bytes,
                    Decode decode) {
  {
    std::lock_guard lock(mu);
    auto& e = cache.entries;
    for (size_t i = 0; i < e.size(); ++i) {
      if (!std::ranges::equal(e[i].first, bytes)) continue;
      // Moves the hit to the front and shifts the ones before it back by one: with A, B, C and a
      // hit on C, the order becomes C, A, B.
      if (i) std::rotate(e.begin(), e.begin() + static_cast<ptrdiff_t>(i),
                         e.begin() + static_cast<ptrdiff_t>(i) + 1);
      return e.front().second;
    }
  }
  // Decoded outside the lock; two callers may both decode the same bytes, which is harmless.
  AV_TRY(Key key, decode(bytes));
  std::lock_guard lock(mu);
  auto& e = cache.entries;
  // The last entry, the one unused for longest, makes room before the insertion, so the list does
  // not grow past N. Two callers that decoded the same bytes can leave a double entry, which
  // merely takes up a place.
  if (e.size() >= N) e.pop_back();
  e.emplace(e.begin(), Bytes(bytes.begin(), bytes.end()), key);
  return key;
}

// Public keys are shared by every account of the process: mail brings the same keys again
// and again (an Autocrypt header in every message).
std::mutex public_keys_mu;
DecodedKeys<PublicKey, 64> public_keys;

}  // namespace

Result<PublicKey> public_key_from_bytes(std::span<const uint8_t> bytes) {
  return decoded(public_keys_mu, public_keys, bytes, [](std::span<const uint8_t> b) {
    return context(PublicKey::from_bytes(b), "failed to decode public key");
  });
}
Result<SecretKey> secret_key_from_bytes(std::span<const uint8_t> bytes) {
  return context(SecretKey::from_bytes(bytes), "failed to decode secret key");
}

// Decoded secret keys are kept in the account's own state, not in the list shared by the process.
// This locks decoded_mu, the mutex that also guards the secret keyring.
Result<SecretKey> decoded_secret_key(const Context& ctx, std::span<const uint8_t> bytes) {
  auto& state = own_key_state(ctx);
  return decoded(state.decoded_mu, state.secret_keys, bytes,
                 [](std::span<const uint8_t> b) { return secret_key_from_bytes(b); });
}

// --- the own key pair store ----------------------------------------------------------------

Result<std::optional<PublicKey>> self_public_key_opt(const Context& ctx) {
  AV_TRY(auto blob, ctx.sql.query_value<Bytes>(kCurrentPublic));
  if (!blob) return std::nullopt;
  AV_TRY(auto key, public_key_from_bytes(*blob));
  return std::optional(std::move(key));
}

async::Task<PublicKey> self_public_key(Context& ctx) {
  AV_CO_TRY(auto key, self_public_key_opt(ctx));
  if (key) co_return std::move(*key);
  // A pair may have been stored since the lookup above; the generating function checks again under
  // its lock and then returns that one.
  AV_CO_TRY(auto pair, co_await self_keypair_or_generate(ctx));
  co_return std::move(pair.public_key);
}

async::Task<SecretKey> self_secret_key(Context& ctx) {
  AV_CO_TRY(auto blob, ctx.sql.query_value<Bytes>(kCurrentSecret));
  if (blob) co_return decoded_secret_key(ctx, *blob);
  AV_CO_TRY(auto pair, co_await self_keypair_or_generate(ctx));
  co_return std::move(pair.secret);
}

// A key that does not decode is logged and left out, so one bad row does not hide the others. The
// result can be shorter than `blobs`, and positions need not match.
std::vector<PublicKey> collect_public_keys(const Context& ctx, const std::vector<Bytes>& blobs) {
  std::vector<PublicKey> keys;
  keys.reserve(blobs.size());
  for (const auto& b : blobs) {
    auto key = log_err(ctx, public_key_from_bytes(b));
    if (key) keys.push_back(std::move(*key));
  }
  return keys;
}

async::Task<KeyPair> self_keypair(Context& ctx) {
  AV_CO_TRY(auto pair, load_self_keypair(ctx));
  if (pair) co_return std::move(*pair);
  co_return co_await self_keypair_or_generate(ctx);
}

Result<std::optional<KeyPair>> self_keypair_opt(const Context& ctx) {
  return load_self_keypair(ctx);
}

Result<std::vector<PublicKey>> self_public_keyring(const Context& ctx) {
  AV_TRY(auto blobs, query_blobs(ctx, kAllPublic));
  return collect_public_keys(ctx, blobs);
}

Result<std::vector<SecretKey>> self_secret_keyring(const Context& ctx) {
  auto& state = own_key_state(ctx);
  uint64_t generation;
  {
    std::lock_guard lock(state.decoded_mu);
    if (state.secret_keyring) return *state.secret_keyring;
    // The number is taken in the same locked section that found no list. The lock is then
    // released, because decoded_secret_key takes the same mutex and would otherwise deadlock.
    generation = state.keyring_generation;
  }
  AV_TRY(auto blobs, query_blobs(ctx, kAllSecret));
  std::vector<SecretKey> keys;
  for (const auto& b : blobs) {
    auto key = log_err(ctx, decoded_secret_key(ctx, b));
    if (key) keys.push_back(std::move(*key));
  }
  std::lock_guard lock(state.decoded_mu);
  // The list is remembered only if no pair was stored meanwhile. If the number was 4 at the start
  // and is 5 now, this caller still gets its list, but the next call reads the table again.
  if (generation == state.keyring_generation) state.secret_keyring = keys;
  return keys;
}

async::Task<std::string> self_fingerprint(Context& ctx) {
  if (auto fp = cached_fingerprint(ctx)) co_return std::move(*fp);
  AV_CO_TRY(auto key, co_await self_public_key(ctx));
  co_return fill_fingerprint_cache(ctx, key);
}

// Unlike self_fingerprint, this does not create a key: without a stored pair it returns none and
// leaves the cache empty.
Result<std::optional<std::string>> self_fingerprint_opt(const Context& ctx) {
  if (auto fp = cached_fingerprint(ctx)) return fp;
  AV_TRY(auto key, self_public_key_opt(ctx));
  if (!key) return std::nullopt;
  return fill_fingerprint_cache(ctx, *key);
}

Result<void> save_self_keypair(Context& ctx, const KeyPair& pair) {
  // The configuration cache stays locked until it agrees with the `key_id` row written
  // here, so that no reader caches the old (missing) value meanwhile.
  [[maybe_unused]] sql::BlockingSection section;
  ConfigCacheWriter cache(ctx.sql);
  // Both inserts are in one transaction, so a failure leaves neither a pair without its key_id nor
  // a key_id without its pair.
  AV_TRY(int64_t id, ctx.sql.transaction([&](Connection& c) -> Result<int64_t> {
    Bytes pub = key_to_bytes(pair.public_key);
    Bytes sec = key_to_bytes(pair.secret);
    AV_CHECK_CTX(
        c.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)", {pub, sec}),
        "Failed to insert keypair");
    // This has to be read before the next insert, which would replace it with the row id of the
    // config row.
    int64_t new_id = c.last_insert_rowid();
    AV_CHECK(c.execute("INSERT INTO config (keyname, value) VALUES ('key_id', ?)",
                       {std::to_string(new_id)}));
    return new_id;
  }));
  // Done after the commit: if the list were dropped earlier, a reader could fetch the old rows
  // under the new number and keep them.
  forget_secret_keyring(own_key_state(ctx));
  ctx.emit_event(event::AccountsItemChanged{});
  // Reached only after a successful commit, so a failed transaction leaves the cached value as it
  // was.
  cache.set("key_id", std::to_string(id));
  return ok();
}

async::Task<void> ensure_self_key_exists(Context& ctx) {
  AV_CO_CHECK(co_await self_public_key(ctx));
  co_return ok();
}

// --- generation ----------------------------------------------------------------------------

Result<KeyPair> build_new_keypair(const EmailAddress& addr, int64_t now) {
  std::string user_id = "<" + addr.local + "@" + addr.domain + ">";
  // The engine builds the fixed parameters (Ed25519 primary key for certifying and
  // signing, Curve25519 subkey for encryption, the preferences) and self-signs.
  AV_TRY_CTX(auto secret, pgp::generate_key(user_id, now), "failed to generate the key");
  // Checked at the same `now` the key was made with, so the result does not depend on the system
  // clock and a time in the future works too.
  AV_CHECK_CTX(secret.verify(now), "invalid secret key generated");
  PublicKey pub = secret.public_key();
  AV_CHECK_CTX(pub.verify(now), "invalid public key generated");
  return KeyPair{std::move(pub), std::move(secret)};
}

async::Task<KeyPair> self_keypair_or_generate(Context& ctx) {
  AV_CO_TRY(auto addr_text, ctx.get_configured_addr());
  AV_CO_TRY(auto addr, EmailAddress::parse(addr_text));
  // Held until the function returns, across both the generation and the save. Released any
  // earlier, it would let a waiting caller find no stored pair and generate a second one.
  auto guard = co_await own_key_state(ctx).generating.lock();
  // A generation that ran while this one waited has stored its pair.
  AV_CO_TRY(auto existing, load_self_keypair(ctx));
  if (existing) co_return std::move(*existing);

  auto start = std::chrono::system_clock::now();
  log_info(ctx, "Generating keypair.");
  // Named, not a temporary of the co_await expression (g++ 12 may destroy those twice).
  auto job = [addr = std::move(addr)] { return build_new_keypair(addr, unix_time_now()); };
  // Key generation is blocking work, so it is handed to spawn_blocking while this coroutine waits.
  // The job owns its address and shares no data with the coroutine.
  AV_CO_TRY(auto pair, co_await async::spawn_blocking(std::move(job)));
  AV_CO_CHECK(save_self_keypair(ctx, pair));
  // The system clock can be set back during generation; the helper then gives zero instead of a
  // negative time.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(time_elapsed_or_zero(start));
  log_info(ctx, fmt::format("Keypair generated in {}s.", secs.count()));
  co_return std::move(pair);
}

}  // namespace avelin
