/*
 * Keeps quota results and metadata per transport under separate locks. Quotas are copied in and
 * out, whereas each metadata record sits in a shared slot with its own lock, so the map's lock is
 * held only to find the slot.
 */
#include "context/server_records.hpp"

namespace avelin {

std::optional<QuotaInfo> ServerRecords::quota(uint32_t transport_id) const {
  std::shared_lock l(quota_mu_);
  auto it = quota_.find(transport_id);
  if (it == quota_.end()) return std::nullopt;
  return it->second;
}

std::map<uint32_t, QuotaInfo> ServerRecords::all_quotas() const {
  std::shared_lock l(quota_mu_);
  return quota_;
}

void ServerRecords::set_quota(uint32_t transport_id, QuotaInfo info) {
  std::unique_lock l(quota_mu_);
  quota_.insert_or_assign(transport_id, std::move(info));
}

std::shared_ptr<ServerRecords::MetadataSlot> ServerRecords::metadata_slot(uint32_t transport_id) {
  std::lock_guard l(metadata_mu_);
  // The first call for an id inserts a null pointer, filled at once; later calls give the same
  // slot.
  auto& slot = metadata_[transport_id];
  if (!slot) slot = std::make_shared<MetadataSlot>();
  return slot;
}

std::optional<ServerMetadata> ServerRecords::metadata(uint32_t transport_id) const {
  std::shared_ptr<MetadataSlot> slot;
  {
    std::lock_guard l(metadata_mu_);
    auto it = metadata_.find(transport_id);
    if (it == metadata_.end()) return std::nullopt;
    slot = it->second;
  }
  // Does not wait: a slot locked for an update reads as none. `held` lives until the returned copy
  // is made.
  auto held = slot->lock.try_lock();
  if (!held) return std::nullopt;
  return slot->value;
}

}  // namespace avelin
