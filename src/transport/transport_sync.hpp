// Writing the transports that configuration found or that the user's other devices sent:
// the row of one transport, a received transports item and the primary switch a sync
// message carries. Sending the transports to the other devices is "configure/transports.hpp".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "transport/login_param.hpp"

namespace avelin {

class Context;

// Inserts or updates the row of the normalised address (its id stays); the first transport
// saved while no primary is set becomes the primary.
Result<void> save_transport(Context& ctx, const EnteredLoginParam& entered,
                            const ConfiguredLoginParamJson& configured, int64_t add_timestamp);
// Applies a received item: saves every listed transport, then applies the removals in one
// transaction; emits TransportsModified.
Result<void> apply_transports_sync(Context& ctx, const std::vector<TransportData>& transports,
                                   const std::vector<RemovedTransportData>& removed);
// Where a received sync message came from, as the incoming pipeline found it.
struct SyncOrigin {
  std::string from_addr;
  bool encrypted = false;
  // A valid signature by one of the user's own keys: the only proof that another device
  // of this account sent it (anybody can encrypt to us and write our address in From).
  bool signed_by_own_key = false;
};
// The primary switch carried by a sync message: true when the primary address was written.
// Nothing changes unless the message was encrypted and signed by an own key.
Result<bool> adopt_sync_sender_as_primary(Context& ctx, const SyncOrigin& origin);
// A received `Transports` item ({"transports": [...], "removed_transports": [...]}), read
// strictly and applied. Only for items of the user's own devices: the incoming pipeline
// hands on no others.
Result<void> apply_transports_sync_item(Context& ctx, std::string_view item_json);

}  // namespace avelin
