// What the inbox loop asks of the server once per iteration beside fetching: the storage
// quota, the server's metadata (ICE servers) and the push-token registration. Each keeps
// its record per transport, since every transport's loop talks to its own server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "context/server_records.hpp"
#include "imap/imap.hpp"

namespace avelin {

class Context;

// --- storage quota ---

inline constexpr uint64_t kQuotaWarnFirst = 80;
inline constexpr uint64_t kQuotaWarnSecond = 95;
inline constexpr uint64_t kQuotaRearmAt = 75;
inline constexpr uint64_t kQuotaRefreshInboxSecs = 60;
inline constexpr uint64_t kQuotaRefreshBackgroundSecs = 43200;

// usage * 100 (saturating) / limit; 0 for a limit of 0.
uint64_t quota_percent(uint64_t usage, uint64_t limit);

struct HighestUsage {
  uint64_t percent = 0;
  std::string root;
  std::string resource;
};
// The highest usage of all roots (root name order, then the server's order; the later of
// equal ones); "no quota_resource found, this is unexpected" without any resource.
Result<HighestUsage> get_highest_usage(const QuotaRoots& roots);

// What a usage asks of the warning state `quota_exceeding` (the percentage last warned at,
// 0 when none is armed).
enum class QuotaWarning { None, Warn, Rearm };
QuotaWarning quota_warning_due(uint64_t highest, int64_t stored);

// --- server metadata ---

inline constexpr int64_t kIceRefreshMarginSecs = 43200;
inline constexpr int64_t kIceFallbackValiditySecs = 604800;

// True when the transport has no quota record yet or the record is at least `seconds` old.
bool quota_needs_update(const Context& ctx, uint32_t transport_id, uint64_t seconds);

// Asks the server for the quota of the watched folders and stores the record; warns the
// user through the device chat when the usage crosses the warning levels.
async::Task<void> update_recent_quota(Context& ctx, Session& session);

// Reads the server's metadata once per running context, then refreshes only its ICE servers.
async::Task<void> update_metadata(Context& ctx, Session& session);

// Registers the device's push token with the server once per running context.
async::Task<void> register_token(Context& ctx, Session& session);

// The device token encrypted to the push service's key: "openpgp:" and base64.
Result<std::string> encrypt_device_token(std::string_view token);
// The push service's ASCII-armoured public key; a deployment setting, empty until set.
void set_push_service_key(std::string armored);
std::string push_service_key();

enum class PushState { NotConnected = 0, Heartbeat = 1, Connected = 2 };
PushState get_push_state(const Context& ctx);
std::string_view push_state_name(PushState s);

}  // namespace avelin
