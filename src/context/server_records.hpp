// What the inbox loop last learnt of each transport's server: the storage quota and the
// server's metadata. The context holds the records; the loops that fill them are in
// "scheduler/server_state.hpp".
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
#include "base/error.hpp"
#include "imap-proto/response.hpp"

namespace avelin {

// Root name -> that root's resources in the server's order; ordered by root name.
using QuotaRoots = std::map<std::string, std::vector<imap_proto::QuotaResource>>;

struct QuotaInfo {
  Result<QuotaRoots> recent;  // the outcome of the last update
  std::chrono::system_clock::time_point modified;
};

// A realtime ICE server list as JSON text with the time it expires.
struct ServerMetadata {
  std::optional<std::string> comment;
  std::optional<std::string> admin;
  std::optional<std::string> relay_url;
  std::string ice_servers = "[]";  // JSON array of {"urls", "username", "credential"}
  int64_t ice_servers_expiration_timestamp = 0;
};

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

}  // namespace avelin
