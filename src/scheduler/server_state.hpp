// What the inbox loop asks of the server once per iteration beside fetching: the storage
// quota, the server's metadata (ICE servers) and the push-token registration. Each keeps
// its record per transport, since every transport's loop talks to its own server.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "imap/imap.hpp"

namespace avelin {

class Context;

// --- storage quota ---

// Root name -> that root's resources in the server's order; ordered by root name.
using QuotaRoots = std::map<std::string, std::vector<imap_proto::QuotaResource>>;

struct QuotaInfo {
  Result<QuotaRoots> recent;  // the outcome of the last update
  std::chrono::system_clock::time_point modified;
};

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

// A realtime ICE server list as JSON text with the time it expires.
struct ServerMetadata {
  std::optional<std::string> comment;
  std::optional<std::string> admin;
  std::optional<std::string> relay_url;
  std::string ice_servers = "[]";  // JSON array of {"urls", "username", "credential"}
  int64_t ice_servers_expiration_timestamp = 0;
};

inline constexpr int64_t kIceRefreshMarginSecs = 43200;
inline constexpr int64_t kIceFallbackValiditySecs = 604800;

// --- the records of an account, per transport ---

class ServerRecords {
 public:
  std::optional<QuotaInfo> quota(uint32_t transport_id) const;
  // Every transport's record, by transport id.
  std::map<uint32_t, QuotaInfo> all_quotas() const;
  void set_quota(uint32_t transport_id, QuotaInfo info);

  // The metadata record of one transport with the lock that guards it across the
  // server exchange.
  struct MetadataSlot {
    async::Mutex lock;
    std::optional<ServerMetadata> value;
  };
  std::shared_ptr<MetadataSlot> metadata_slot(uint32_t transport_id);
  // A copy of the record, none while it is being updated or before the first update.
  std::optional<ServerMetadata> metadata(uint32_t transport_id) const;

 private:
  mutable std::shared_mutex quota_mu_;
  std::map<uint32_t, QuotaInfo> quota_;
  mutable std::mutex metadata_mu_;
  std::map<uint32_t, std::shared_ptr<MetadataSlot>> metadata_;
};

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
